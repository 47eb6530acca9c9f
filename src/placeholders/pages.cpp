#include "placeholders/pages.h"

#include "common.h"
#include "common/closing.h"
#include "common/connect.h"
#include "common/formatter/id_formatter.h"
#include "models/native_model.h"
#include "placeholders/placeholder_log.h"
#include "platform/window_host_api.h"
#include "utils/multi_window_manager.h"

#include <QHBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vm {

PlaceholderPage::PlaceholderPage(const QString &name, Json params, QWidget *parent)
    : QWidget(parent), _params(std::move(params))
{
    setObjectName(name);
    logPlaceholder(name, _params);
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(name, this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    // A connection window's page answers the main window's calls; until the real page does, the
    // questions get a "no" (a reply that is not a bool would fail the main window's request).
    if (name.endsWith(QLatin1String("TabPage"))) {
        static const char *const kMethods[] = {"new_file_transfer", "new_port_forward", "new_terminal",
                                               "active_session", "active_display_session", "rebuild",
                                               "get_remote_list", "get_cached_session_data", "set_fullscreen",
                                               "restore_terminal_sessions"};
        for (const char *m : kMethods) {
            const QString method = QString::fromLatin1(m);
            VelmoranMultiWindowManager::instance().setConnectionMethodHandler(method, [name, method](int from, Json arg) {
                return connectionWindowMethodPlaceholder(name, from, method, std::move(arg));
            });
        }
    }
}

DesktopHomePage::DesktopHomePage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("DesktopHomePage"));
    auto *layout = new QVBoxLayout(this);
    auto *name = new QLabel(appName(), this);
    name->setObjectName(QStringLiteral("appName"));
    QFont f = name->font();
    f.setPointSizeF(f.pointSizeF() * 1.6);
    name->setFont(f);
    layout->addWidget(name);
    auto *row = new QHBoxLayout();
    _idEdit = new QLineEdit(this);
    _idEdit->setObjectName(QStringLiteral("remoteId"));
    _idEdit->setPlaceholderText(translate(QStringLiteral("Enter Remote ID")));
    IDTextInputFormatter::attach(_idEdit);
    auto *button = new QPushButton(translate(QStringLiteral("Connect")), this);
    button->setObjectName(QStringLiteral("connectButton"));
    _connectButton = button;
    row->addWidget(_idEdit, 1);
    row->addWidget(button);
    layout->addLayout(row);
    layout->addStretch(1);
    auto go = [this] { vm::connect(this, _idEdit->text()); };
    QObject::connect(button, &QPushButton::clicked, this, go);
    QObject::connect(_idEdit, &QLineEdit::returnPressed, this, go);
}

void DesktopHomePage::changeEvent(QEvent *e)
{
    // A language change (a window rebuild) shows the texts in the new language.
    if (e->type() == QEvent::LanguageChange) {
        _idEdit->setPlaceholderText(translate(QStringLiteral("Enter Remote ID")));
        _connectButton->setText(translate(QStringLiteral("Connect")));
    }
    QWidget::changeEvent(e);
}

NativeUiHandler &NativeUiHandler::instance()
{
    static NativeUiHandler self;
    return self;
}

QCoro::Task<void> NativeUiHandler::onEvent(Json event)
{
    logPlaceholder(QStringLiteral("NativeUiHandler.onEvent"), event);
    co_return;
}

QCoro::Task<Json> connectionWindowMethodPlaceholder(QString logPrefix, int from, QString method, Json arg)
{
    logPlaceholder(logPrefix + " call " + method + " with args " +
                   QString::fromStdString(maskedForLog(arg).dump()) + " from window " + QString::number(from));
    if (method == QLatin1String("rebuild"))
        reloadCurrentWindow();
    if (method == QLatin1String("active_session") || method == QLatin1String("active_display_session"))
        co_return Json(false);
    co_return Json();
}

} // namespace vm
