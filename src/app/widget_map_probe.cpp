#include "app/widget_map_probe.h"

#include "bridge/bridge_runtime.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>

namespace vm {

namespace {
QString textOf(const QWidget *w)
{
    if (auto *l = qobject_cast<const QLabel *>(w))
        return l->text();
    if (auto *b = qobject_cast<const QAbstractButton *>(w))
        return b->text();
    if (auto *e = qobject_cast<const QLineEdit *>(w))
        return e->echoMode() == QLineEdit::Normal ? e->text() : QString(); // never a password
    if (auto *c = qobject_cast<const QComboBox *>(w))
        return c->currentText();
    return {};
}

void writeMap(const QString &path)
{
    Json all = Json::array();
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        QList<QWidget *> widgets = top->findChildren<QWidget *>();
        widgets.prepend(top);
        for (QWidget *w : widgets) {
            const auto *label = qobject_cast<const QLabel *>(w);
            if ((w->objectName().isEmpty() && !(label && !label->text().isEmpty())) || !w->isVisible())
                continue;
            const QPoint at = w->mapTo(top, QPoint(0, 0));
            Json item = {{"name", w->objectName().toStdString()}, {"window", top->winId()},
                         {"x", at.x()}, {"y", at.y()}, {"w", w->width()}, {"h", w->height()},
                         {"enabled", w->isEnabled()}, {"text", textOf(w).toStdString()}};
            if (auto *b = qobject_cast<QAbstractButton *>(w))
                item["checked"] = b->isChecked();
            // A drop-down, or a named control made around one: whether its list is open.
            auto *c = qobject_cast<QComboBox *>(w);
            if (!c)
                c = w->findChild<QComboBox *>(QString(), Qt::FindDirectChildrenOnly);
            if (c)
                item["open"] = c->view() && c->view()->isVisible();
            // A list: how many rows it holds and where its first one lies once laid out (a row
            // drawn by the view has no widget of its own to find).
            if (auto *v = qobject_cast<QAbstractItemView *>(w); v && v->model() && !c) {
                item["rows"] = v->model()->rowCount(v->rootIndex());
                const QRect first = v->visualRect(v->model()->index(0, 0, v->rootIndex()));
                if (first.isValid() && !first.isEmpty()) {
                    const QPoint f = v->viewport()->mapTo(top, first.topLeft());
                    item["first"] = {{"x", f.x()}, {"y", f.y()}, {"w", first.width()}, {"h", first.height()}};
                }
            }
            // Where typed keys go now: the widget holds the keyboard focus of the active window.
            if (QWidget *f = QApplication::focusWidget(); f && (f == w || w->isAncestorOf(f)))
                item["focus"] = true;
            all.push_back(std::move(item));
        }
    }
    QSaveFile f(path);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(QByteArray::fromStdString(all.dump()));
        f.commit();
    }
}
} // namespace

void installWidgetMapProbe()
{
    QString path = qEnvironmentVariable("VELMORAN_WIDGET_MAP");
    if (path.isEmpty())
        return;
    // One file per window process: "<file>-<pid>".
    path += QStringLiteral("-") + QString::number(QCoreApplication::applicationPid());
    auto *timer = new QTimer(qApp);
    timer->setInterval(200);
    QObject::connect(timer, &QTimer::timeout, qApp, [path] { writeMap(path); });
    timer->start();
}

} // namespace vm
