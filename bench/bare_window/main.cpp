// The baseline of the start-up benchmark: a bare Qt window that ends after its first paint.
#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

class Window : public QLabel {
public:
    using QLabel::QLabel;

    // "--stay": the window stays open, idle (the baseline of idle benchmarks).
    bool stay = false;

protected:
    void paintEvent(QPaintEvent *e) override
    {
        QLabel::paintEvent(e);
        if (stay)
            return;
        QTimer::singleShot(0, [] {
            std::fflush(nullptr);
            _exit(0);
        });
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Window w(QStringLiteral("bare"));
    w.stay = app.arguments().contains(QStringLiteral("--stay"));
    w.resize(1280, 720);
    w.show();
    return app.exec();
}
