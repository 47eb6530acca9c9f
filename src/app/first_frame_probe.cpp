#include "app/first_frame_probe.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

namespace vm {

namespace {
class FirstFrameProbe : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Paint) {
            auto *w = qobject_cast<QWidget *>(o);
            QWidget *top = w ? w->window() : nullptr;
            if (top && top->isVisible() && top->windowOpacity() > 0.99) {
                // Quit right after this paint has reached the screen.
                QMetaObject::invokeMethod(qApp, [] {
                    std::fflush(nullptr);
                    _exit(0);
                }, Qt::QueuedConnection);
            }
        }
        return false;
    }
};
} // namespace

void installFirstFrameProbe()
{
    if (qEnvironmentVariableIsSet("VELMORAN_EXIT_AFTER_FIRST_FRAME"))
        qApp->installEventFilter(new FirstFrameProbe(qApp));
}

} // namespace vm
