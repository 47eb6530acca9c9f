#include "consts.h"
#include "models/native_model.h"

#include <QApplication>
#include <QLabel>
#include <QLoggingCategory>
#include <QTimer>

// Minimal start-up: the common start-up of the main window, then a placeholder window.
static QCoro::Task<void> start(QLabel *label)
{
    try {
        co_await vm::platformFFI().init(QStringLiteral("main"));
        label->setText(QStringLiteral("Velmoran"));
    } catch (const std::exception &e) {
        qCritical().noquote() << e.what();
        QCoreApplication::exit(1);
        co_return;
    }
    label->resize(800, 600);
    label->show();
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    kBootArgs = app.arguments().mid(1);
    currentDesktopType = DesktopType::main;
    QLabel label;
    QTimer::singleShot(0, [&] { start(&label); });
    return app.exec();
}
