// The second-launch relay: the folder of its socket must be private to the user, also in a
// shared temporary folder (no XDG_RUNTIME_DIR); a socket left by a killed main window is replaced.
#include "app/link_relay.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <cstring>
#include <atomic>
#include <thread>
#include <unistd.h>

class TestLinkRelay : public QObject {
    Q_OBJECT

private slots:
    void folderMustBePrivate_data()
    {
        QTest::addColumn<QString>("prepared"); // "", "open", "link"
        QTest::addColumn<bool>("served");
        QTest::newRow("made here") << "" << true;
        QTest::newRow("already there, open to others") << "open" << false;
        QTest::newRow("a link to another folder") << "link" << false;
        // A main window that was killed left its socket behind: the next one serves in its place.
        QTest::newRow("socket left by a killed main window") << "stale" << true;
        // A runtime folder whose socket path would not fit a socket's address: both launches
        // go to the same private folder in the temporary folder instead.
        QTest::newRow("runtime folder too long") << "long runtime" << true;
    }
    void folderMustBePrivate()
    {
        QFETCH(QString, prepared);
        QFETCH(bool, served);
        QTemporaryDir tmp;
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
        if (prepared == "long runtime") {
            const QString deep = tmp.path() + QLatin1Char('/') + QString(90, QLatin1Char('r'));
            QVERIFY(QDir().mkpath(deep));
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(deep));
            // The log says why the relay is not in the runtime folder.
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("the runtime folder .*r{90} is too long for a socket's address; using .*velmoran-links-")));
        }
        auto unsetRuntime = qScopeGuard([] { qunsetenv("XDG_RUNTIME_DIR"); });
        const QString folder = tmp.path() + QStringLiteral("/velmoran-links-%1").arg(::getuid());
        if (prepared == "open") {
            QVERIFY(::mkdir(QFile::encodeName(folder).constData(), 0777) == 0);
            ::chmod(QFile::encodeName(folder).constData(), 0777);
        } else if (prepared == "link") {
            QDir(tmp.path()).mkdir("elsewhere");
            ::chmod(QFile::encodeName(tmp.path() + "/elsewhere").constData(), 0700);
            QVERIFY(QFile::link(tmp.path() + "/elsewhere", folder));
        } else if (prepared == "stale") {
            QVERIFY(::mkdir(QFile::encodeName(folder).constData(), 0700) == 0);
            // Bound and closed without removing: what a killed listener leaves.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            QVERIFY(fd >= 0);
            sockaddr_un addr {};
            addr.sun_family = AF_UNIX;
            const QByteArray name = QFile::encodeName(folder + "/main.sock");
            QVERIFY(size_t(name.size()) < sizeof(addr.sun_path));
            std::memcpy(addr.sun_path, name.constData(), size_t(name.size()));
            QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
            ::close(fd);
            QVERIFY(QFileInfo::exists(folder + "/main.sock"));
        }
        QCOMPARE(vm::linkRelayPath(), folder + "/main.sock");

        QStringList received;
        QCOMPARE(vm::startLinkRelay([&](QStringList a) { received = a; }), served);
        std::atomic<bool> sent{false};
        // The sender waits for the answer, which this thread's loop gives.
        std::thread sender([&] { sent = vm::sendToRunningMain({"--connect", "123"}); });
        auto joined = qScopeGuard([&] { sender.join(); }); // also when a check below fails
        QTRY_VERIFY_WITH_TIMEOUT(sent || !served, 5000);
        joined.dismiss();
        sender.join();
        QCOMPARE(sent.load(), served);
        if (served) {
            QCOMPARE(received, QStringList({"--connect", "123"}));
            struct stat st {};
            QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &st), 0);
            QCOMPARE(int(st.st_mode & 0777), 0700);
        } else {
            QVERIFY(received.isEmpty());
        }
    }
};

QTEST_MAIN(TestLinkRelay)
#include "tst_link_relay.moc"
