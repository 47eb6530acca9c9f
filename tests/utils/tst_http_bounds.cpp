// A reply from an account server is bounded on both roads (through the core and direct): a
// server that drips its body a byte at a time never holds a request past its total time, and a
// body past the size bound ends the request instead of filling the memory. The server here is a
// raw socket that answers as a hostile one would.
#include "models/native_model.h"
#include "support/test_support.h"
#include "utils/http_service.h"
#include "utils/wait_for.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

using namespace vm;

namespace {
// Answers every request as `mode` says: "drip" (a byte each 250 ms of a 1000-byte body),
// "huge" (16 MB with its length), "huge, no length" (16 MB, then the connection ends).
class HostileServer : public QObject {
public:
    QString mode;
    bool listen() { return _server.listen(QHostAddress::LocalHost); }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()); }
    HostileServer()
    {
        QObject::connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = _server.nextPendingConnection())
                serve(s);
        });
    }

private:
    static constexpr qint64 kHuge = 16ll << 20;
    void serve(QTcpSocket *s)
    {
        auto seen = std::make_shared<QByteArray>();
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, seen] {
            *seen += s->readAll();
            if (!seen->contains("\r\n\r\n") || seen->startsWith("done"))
                return;
            *seen = "done";
            if (mode == QLatin1String("drip")) {
                s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n");
                auto *t = new QTimer(s);
                QObject::connect(t, &QTimer::timeout, s, [s] { s->write(" "); });
                t->start(250);
                return;
            }
            s->write(mode == QLatin1String("huge") ? "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                                                         + QByteArray::number(kHuge) + "\r\n\r\n"
                                                   : QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n"));
            auto sent = std::make_shared<qint64>(0);
            auto more = [s, sent, close = mode != QLatin1String("huge")] {
                while (s->bytesToWrite() < (1 << 20) && *sent < kHuge) {
                    s->write(QByteArray(64 * 1024, 'x'));
                    *sent += 64 * 1024;
                }
                if (*sent >= kHuge && close && s->bytesToWrite() == 0)
                    s->disconnectFromHost();
            };
            QObject::connect(s, &QTcpSocket::bytesWritten, s, more);
            more();
        });
    }
    QTcpServer _server;
};
} // namespace

class TstHttpBounds : public QObject {
    Q_OBJECT
    HostileServer server;

private slots:
    void initTestCase()
    {
        QVERIFY(server.listen());
        vm::waitFor(platformFFI().init(QStringLiteral("main")));
        HttpService::totalTimeout = std::chrono::milliseconds(3000);
        HttpService::maxReplyBytes = qint64(1) << 20;
        HttpService::pollInterval = std::chrono::milliseconds(20);
    }

    void repliesAreBounded_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("error");
        for (const char *road : {"core", "direct"})
            QTest::addRow("%s, a byte each 250 ms", road) << road << "drip" << HttpService::replyTooLongText();
        QTest::newRow("direct, 16 MB said in advance") << "direct" << "huge" << HttpService::replyTooLargeText();
    }
    void repliesAreBounded()
    {
        QFETCH(QString, road);
        QFETCH(QString, mode);
        QFETCH(QString, error);
        vm::waitFor(bind().mainSetLocalOption(QStringLiteral("enable-fluxen-http-on-krune"),
                                              road == QLatin1String("direct") ? QStringLiteral("N") : QString()));
        server.mode = mode;
        QElapsedTimer t;
        t.start();
        QString failure;
        try {
            const HttpReply r = vm::waitFor(http::get(QUrl(server.base() + QStringLiteral("/api/ab"))));
            failure = QStringLiteral("a reply of %1 bytes").arg(r.bodyBytes.size());
        } catch (const HttpError &e) {
            failure = QString::fromUtf8(e.what());
        }
        QCOMPARE(failure, error);
        // Within the total time and a little over, whatever the server does.
        QVERIFY2(t.elapsed() < HttpService::totalTimeout.count() + 5000, QByteArray::number(t.elapsed()).constData());
    }
};

QTEST_MAIN(TstHttpBounds)
#include "tst_http_bounds.moc"
