// The idle benchmarks' baseline: a plain Qt window doing what the idle window it stands beside
// does, and nothing else: as many core calls through the same bridge, in the same pattern (a
// burst of calls each awaited before the next, twice a second, as the service model's 500 ms
// tick makes them), and as many labels whose text changes once a second, each with one core
// call (the connection manager's connection times, translated). Stays open until killed.
//
// bench_bare_idle <application type> <bursts a second> <calls a burst> <labels changing each second>
#include "models/native_model.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 5) {
        std::fprintf(stderr, "usage: bench_bare_idle <application type> <bursts a second> <calls a burst> <labels>\n");
        return 2;
    }
    const QString appType = QString::fromLocal8Bit(argv[1]);
    const double burstsPerSecond = std::atof(argv[2]);
    const int perBurst = std::atoi(argv[3]);
    const int labels = std::atoi(argv[4]);
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    QList<QLabel *> shown;
    for (int i = 0; i < labels; ++i) {
        shown << new QLabel(QStringLiteral("00:00:00"), &window);
        column->addWidget(shown.last());
    }
    column->addStretch(1);
    window.resize(1280, 720);
    window.show();
    QElapsedTimer since;
    since.start();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &window, [&] {
        const qint64 s = since.elapsed() / 1000;
        for (QLabel *l : shown) {
            QString word;
            try {
                word = vm::bind().translate(QStringLiteral("Connected"), QString());
            } catch (const std::exception &) {
            }
            l->setText(word + QStringLiteral(" %1:%2:%3")
                                  .arg(s / 3600, 2, 10, QLatin1Char('0'))
                                  .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                                  .arg(s % 60, 2, 10, QLatin1Char('0')));
        }
    });
    QTimer calls;
    QObject::connect(&calls, &QTimer::timeout, &window, [perBurst] {
        [](int n) -> QCoro::Task<void> {
            for (int i = 0; i < n; ++i) {
                try {
                    co_await vm::bind().mainGetOption(QStringLiteral("stop-service"));
                } catch (const std::exception &) {
                }
            }
        }(perBurst);
    });
    QTimer::singleShot(0, &window, [&calls, &tick, appType, burstsPerSecond] {
        [](QTimer *calls, QTimer *tick, QString appType, double perSecond) -> QCoro::Task<void> {
            try {
                co_await vm::platformFFI().init(appType);
            } catch (const std::exception &e) {
                std::fprintf(stderr, "bench_bare_idle: no core: %s\n", e.what());
                QCoreApplication::exit(1);
                co_return;
            }
            tick->start(1000);
            if (perSecond > 0)
                calls->start(int(1000 / perSecond));
        }(&calls, &tick, appType, burstsPerSecond);
    });
    return app.exec();
}
