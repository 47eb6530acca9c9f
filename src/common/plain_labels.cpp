// Labels show the characters they are given. Qt reads a label's text as markup when it looks like
// markup (Qt::AutoText), and most of our labels show texts from the core, a server, a peer, a
// plugin or a stored file: an "<img>" in such a text would load a local file, a "<h1>" would
// shout, and a plain "(<domain>:<port>)" would lose its words. So every label still on AutoText
// when it is first polished (before it is sized or shown) becomes Qt::PlainText. A label that
// wants links or styling says Qt::RichText itself and builds its HTML from escaped parts.
//
// It is installed for every application object of a process that links the front end, so the
// program, its tests and its benchmarks all follow the same rule.
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>

namespace {

class PlainLabels final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() != QEvent::Polish)
            return false;
        auto *l = qobject_cast<QLabel *>(o);
        // Qt's own tool tip label keeps its reading: tool tips escape outside texts where they
        // are set (plainTextToolTip).
        if (l && l->textFormat() == Qt::AutoText && !l->inherits("QTipLabel"))
            l->setTextFormat(Qt::PlainText);
        return false;
    }
};

void installPlainLabels()
{
    if (auto *app = QCoreApplication::instance())
        app->installEventFilter(new PlainLabels(app));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installPlainLabels)
