// The file-transfer window of the real program on a private X display, over the stand-in's real
// peer folders, used with the pointer and the keyboard as a person would: receiving a folder or a
// file from a Linux and a Windows peer and sending a folder to one (the exact send arguments, the
// copy compared with cmp, empty folders included), three conflicting files answered once for the
// batch, a write failing half-way and resumed in the next window, forged peer names and a local
// name a Windows peer cannot hold, a folder deleted with "apply to all", a peer too slow to answer
// a listing, and a second launch for a peer whose tab is already shown.
#include "support/e2e_support.h"
#include "support/widget_map.h"
#include "support/x11_driver.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;
using testsupport::WidgetInfo;
using testsupport::WidgetMap;
using testsupport::XWindow;

namespace {

/// One pane of the window: where it lies, to tell its controls from the other pane's.
struct Pane {
    qint64 pid = 0;
    QRect rect;
};

QByteArray randomBytes(int n, quint32 seed)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator g(seed);
    for (int i = 0; i < n; ++i)
        b[i] = char(g.bounded(256));
    return b;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

/// `cmp -s a b` answered 0: the two files hold the same bytes.
bool cmpEqual(const QString &a, const QString &b)
{
    return QProcess::execute(QStringLiteral("cmp"), {"-s", a, b}) == 0;
}

/// Every entry below `dir` by its relative path ("sub/" for a folder), sorted.
QStringList treeOf(const QString &dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString rel = QDir(dir).relativeFilePath(it.filePath());
        out << (it.fileInfo().isDir() ? rel + QLatin1Char('/') : rel);
    }
    out.sort();
    return out;
}

} // namespace

class TestE2eX11Files : public QObject {
    Q_OBJECT

    testsupport::X11Display _x;
    std::unique_ptr<testsupport::ProgramRun> _run;
    std::vector<std::unique_ptr<QProcess>> _more; // later launches of the same run
    WidgetMap _map;
    QByteArray _out; // what the program printed so far

    QString root() const { return _run->dir.path(); }
    /// Where this machine's home and the peers' folders lie, beside nothing else.
    QString filesDir() const { return root() + QStringLiteral("/files"); }
    QString localDir() const { return filesDir() + QStringLiteral("/local"); }
    /// The real folder behind a peer's files.
    QString peerRoot(const QString &peer) const { return filesDir() + QStringLiteral("/peer-") + peer; }

    /// The world every case starts from: this machine's home and a Linux and a Windows peer.
    Json baseWorld() const
    {
        Json w = Json::object();
        w["home_dir"] = localDir().toStdString();
        w["peers"]["lin"] = Json {{"platform", "Linux"}, {"version", "1.4.0"}, {"username", "u"},
                                  {"files_root", peerRoot("lin").toStdString()}};
        w["peers"]["win"] = Json {{"platform", "Windows"}, {"version", "1.4.0"}, {"username", "w"},
                                  {"files_root", peerRoot("win").toStdString()}};
        return w;
    }
    /// A fresh run's folders: this machine's home and both peers' homes exist, empty.
    void prepare()
    {
        _run = std::make_unique<testsupport::ProgramRun>();
        testsupport::prepareRun(*_run, false);
        _out.clear();
        QDir().mkpath(localDir());
        QDir().mkpath(peerRoot("lin") + QStringLiteral("/home/u"));
        QDir().mkpath(peerRoot("win") + QStringLiteral("/C/Users/w"));
        _map.setBase(root() + QStringLiteral("/widgets"));
        _run->env.insert("VELMORAN_WIDGET_MAP", _map.base());
        // The file model's log says why a read failed.
        _run->env.insert("QT_LOGGING_RULES", "velmoran.file_model.debug=true");
        _x.applyTo(*_run);
    }
    void writeWorld(const Json &world)
    {
        const QString path = root() + QStringLiteral("/world.json");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(world.dump()));
        f.close();
        _run->env.insert("VELMORAN_SIM_WORLD", path);
        _run->proc.setProcessEnvironment(_run->env);
    }

    void launch(const QStringList &args)
    {
        if (_run->proc.state() == QProcess::NotRunning) {
            output(); // kept from the launch before, if any
            _run->proc.start(testsupport::programPath(), args);
            return;
        }
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(_run->env);
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(testsupport::programPath(), args);
        _more.push_back(std::move(p));
    }
    QByteArray output()
    {
        if (_run->proc.isOpen())
            _out += _run->proc.readAll();
        for (auto &p : _more)
            _out += p->readAll();
        return _out;
    }
    QList<qint64> windowProcesses() const
    {
        QList<qint64> out = testsupport::windowChildrenOf(_run->proc.processId());
        for (const auto &p : _more)
            out += testsupport::windowChildrenOf(p->processId());
        return out;
    }

    /// The window of a launch for `peer` with both panes showing their first folder: the local
    /// pane this machine's home, the remote one the peer's (`remoteCrumb`, its last component).
    struct Window {
        qint64 pid = 0;
        XWindow win = 0;
        Pane local, remote;
    };
    // `ms` bounds each step (the process, its window, the panes, each pane's first folder): a
    // window starting under the sanitizers beside four busy processes per core takes a while
    // before it lists anything. A step that runs out says which it was.
    Window openWindow(const QString &peer, const QString &remoteCrumb, int ms = 60000)
    {
        const QList<qint64> before = windowProcesses();
        launch({"--file-transfer", peer});
        Window w;
        testsupport::X11Display::waitFor([&] {
            for (qint64 k : windowProcesses())
                if (!before.contains(k))
                    w.pid = k;
            return w.pid != 0;
        }, ms);
        if (!w.pid) {
            qWarning("no window process for %s within %d ms", qPrintable(peer), ms);
            return w;
        }
        w.win = _x.waitWindowOf(w.pid, ms);
        if (!w.win) {
            qWarning("window process %lld showed no window within %d ms", w.pid, ms);
            return w;
        }
        const WidgetInfo l = _map.waitFind(w.pid, QStringLiteral("vmLocalPane"), false, {}, ms);
        const WidgetInfo r = _map.waitFind(w.pid, QStringLiteral("vmRemotePane"), false, {}, ms);
        if (l.is_null() || r.is_null()) {
            qWarning("window %lld listed no %s pane within %d ms", w.pid, l.is_null() ? "local" : "remote", ms);
            w.win = 0;
            return w;
        }
        w.local = {w.pid, WidgetMap::rect(l)};
        w.remote = {w.pid, WidgetMap::rect(r)};
        if (!waitCrumb(w.local, QFileInfo(localDir()).fileName(), ms) || !waitCrumb(w.remote, remoteCrumb, ms))
            w.win = 0;
        return w;
    }
    /// The pane's breadcrumb ends with `last`: its folder is shown.
    bool lastCrumbIs(const Pane &p, const QString &last) const
    {
        const QList<WidgetInfo> crumbs = _map.findAll(p.pid, QStringLiteral("vmCrumb"), false, p.rect);
        if (crumbs.isEmpty())
            return false;
        // The row may be scrolled; the rightmost crumb is the folder's own.
        const WidgetInfo *right = &crumbs.first();
        for (const WidgetInfo &c : crumbs)
            if (c.value("x", 0) > right->value("x", 0))
                right = &c;
        return QString::fromStdString(right->value("text", "")).trimmed() == last;
    }
    bool waitCrumb(const Pane &p, const QString &last, int ms = 15000) const
    {
        const bool ok = testsupport::X11Display::waitFor([&] { return lastCrumbIs(p, last); }, ms);
        if (!ok) {
            QStringList seen;
            for (const WidgetInfo &c : _map.findAll(p.pid, QStringLiteral("vmCrumb"), false, p.rect))
                seen << QString::fromStdString(c.value("text", ""));
            qWarning().noquote() << "the pane never showed the folder" << last << "in" << ms << "ms; its crumbs:"
                                 << seen.join(QStringLiteral(" / "));
        }
        return ok;
    }
    /// Does `act` and waits for the pane to show the folder `last`. On a loaded machine the
    /// peer's listing can come after the read's two seconds, and the pane then stays where it
    /// was, as it would for a person, who would do the same again: so does this, while the
    /// folder is not shown and `ms` has not passed.
    bool openAndWait(const Pane &p, const std::function<bool()> &act, const QString &last, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (!act())
                return false;
            if (testsupport::X11Display::waitFor([&] { return lastCrumbIs(p, last); },
                                                 int(std::min<qint64>(10000, ms - t.elapsed()))))
                return true;
        }
        qWarning().noquote() << "the pane never showed the folder" << last;
        return false;
    }
    WidgetInfo in(const Pane &p, const char *name) const { return _map.waitFind(p.pid, QString::fromLatin1(name), false, p.rect); }
    bool clickIn(const Pane &p, const char *name)
    {
        const WidgetInfo w = in(p, name);
        return !w.is_null() && WidgetMap::click(_x, w);
    }
    /// A click on the list's row `row` (rows are 30 pixels high), holding `modifier` if given.
    bool clickRow(const Pane &p, int row, const QString &modifier = {}, int clicks = 1)
    {
        const WidgetInfo list = in(p, "vmFileList");
        if (list.is_null())
            return false;
        const QRect r = WidgetMap::rect(list);
        if (!_x.hover(WidgetMap::window(list), QPoint(r.x() + 40, r.y() + row * 30 + 15)))
            return false;
        QTest::qWait(150);
        if (!modifier.isEmpty())
            _x.xdotool({"keydown", modifier});
        const bool ok = _x.xdotool({"click", "--repeat", QString::number(clicks), "--delay", "60", "1"}).has_value();
        if (!modifier.isEmpty())
            _x.xdotool({"keyup", modifier});
        QTest::qWait(100);
        return ok;
    }
    /// "Select All" from the pane's More menu.
    bool selectAll(const Pane &p)
    {
        if (!clickIn(p, "vmMore"))
            return false;
        const WidgetInfo entry = _map.waitFind(p.pid, QStringLiteral("Select All"), true);
        return !entry.is_null() && WidgetMap::click(_x, entry);
    }
    /// The shown dialog button `name` of the window (the dialogs lie over the page).
    WidgetInfo dialogButton(qint64 pid, const char *name) const { return _map.find(pid, QString::fromLatin1(name)); }
    /// Ticks the dialog's "apply to all" box.
    bool tickApplyToAll(qint64 pid)
    {
        const WidgetInfo box = _map.waitFind(pid, QStringLiteral("vmApplyToAll"));
        if (box.is_null() || !WidgetMap::click(_x, box, QPoint(8, box.value("h", 16) / 2)))
            return false;
        return testsupport::X11Display::waitFor([&] { return _map.find(pid, QStringLiteral("vmApplyToAll")).value("checked", false); }, 5000);
    }
    /// The job list's status texts, top to bottom.
    QStringList jobStatuses(qint64 pid) const
    {
        QList<WidgetInfo> all = _map.findAll(pid, QStringLiteral("vmJobStatus"));
        std::sort(all.begin(), all.end(), [](const WidgetInfo &a, const WidgetInfo &b) { return a.value("y", 0) < b.value("y", 0); });
        QStringList out;
        for (const WidgetInfo &w : all)
            out << QString::fromStdString(w.value("text", ""));
        return out;
    }
    bool waitStatuses(qint64 pid, int n, const QString &prefix, int ms = 20000) const
    {
        const bool ok = testsupport::X11Display::waitFor([&] {
            const QStringList s = jobStatuses(pid);
            return s.size() == n && std::all_of(s.begin(), s.end(), [&](const QString &t) { return t.startsWith(prefix); });
        }, ms);
        if (!ok)
            qWarning().noquote() << "job rows:" << jobStatuses(pid);
        return ok;
    }
    /// The stand-in's state of its file jobs (the first job's bytes so far), and its process.
    int64_t jobBytes(qint64 *service = nullptr) const
    {
        QString out;
        testsupport::simctl(*_run, {"state"}, &out);
        const Json st = Json::parse(out.toStdString(), nullptr, false);
        if (!st.is_object())
            return -1;
        if (service)
            *service = st.value("pid", int64_t(0));
        const Json jobs = st.value("fileJobs", Json::array());
        return jobs.is_array() && !jobs.empty() ? jobs[0].value("bytes", int64_t(0)) : -1;
    }
    QList<Json> calls(const char *fn) const { return testsupport::callsOf(*_run, fn); }
    QList<Json> argsOf(const char *fn) const
    {
        QList<Json> out;
        for (const Json &c : calls(fn))
            out << c["args"];
        return out;
    }

private slots:
    void initTestCase()
    {
        VM_START_X11_CASE(_x);
    }
    void cleanup()
    {
        if (_run && QTest::currentTestFailed())
            qInfo().noquote() << QString::fromUtf8(output()).right(8000);
        for (auto &p : _more) {
            const QList<qint64> kids = testsupport::windowChildrenOf(p->processId());
            p->kill();
            p->waitForFinished(3000);
            for (qint64 k : kids)
                ::kill(pid_t(k), SIGKILL);
        }
        _more.clear();
        testsupport::finishX11Case(_x, _run);
    }
    void cleanupTestCase() { _x.stop(); }

    // One item from one side to the other by the pane's Send or Receive: the one send names it
    // exactly by the source's rules and the target by the destination's; the copy is the same
    // tree, empty folders included.
    void transfer_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("upload");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("remoteCrumb");
        QTest::newRow("folder from a Linux peer") << "lin" << false << "tree" << "/home/u/tree" << "@local/tree" << "u";
        QTest::newRow("file from a Windows peer") << "win" << false << "report.bin" << "C:\\Users\\w\\report.bin"
                                                  << "@local/report.bin" << "w";
        QTest::newRow("folder to a Windows peer") << "win" << true << "tree" << "@local/tree" << "C:\\Users\\w\\tree" << "w";
    }
    void transfer()
    {
        QFETCH(QString, peer);
        QFETCH(bool, upload);
        QFETCH(QString, item);
        QFETCH(QString, path);
        QFETCH(QString, to);
        QFETCH(QString, remoteCrumb);
        prepare();
        writeWorld(baseWorld());
        const QString peerHome = peerRoot(peer) + (peer == "win" ? QStringLiteral("/C/Users/w") : QStringLiteral("/home/u"));
        const QString src = (upload ? localDir() : peerHome) + QLatin1Char('/') + item;
        const QString dst = (upload ? peerHome : localDir()) + QLatin1Char('/') + item;
        const bool isDir = !item.contains(QLatin1Char('.'));
        const QByteArray oddName = QByteArray("caf\xe9 \xff.txt"); // Latin-1 bytes: not UTF-8
        if (isDir) {
            writeFile(src + QStringLiteral("/a.txt"), "alpha\n");
            writeFile(src + QStringLiteral("/sub/b.bin"), randomBytes(300000, 7));
            QDir().mkpath(src + QStringLiteral("/empty"));
            QDir().mkpath(src + QStringLiteral("/sub/deep-empty"));
            // A name that is not UTF-8 (written by the plain system call: QString cannot hold it),
            // a link to a file inside the tree and one to a file outside it.
            const QByteArray odd = QFile::encodeName(src) + "/" + oddName;
            const int fd = ::open(odd.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            QVERIFY(fd >= 0);
            QVERIFY(::write(fd, "odd bytes\n", 10) == 10);
            ::close(fd);
            writeFile(filesDir() + QStringLiteral("/outside.txt"), "not to be sent\n");
            QVERIFY(QFile::link(QStringLiteral("a.txt"), src + QStringLiteral("/in-link")));
            QVERIFY(QFile::link(filesDir() + QStringLiteral("/outside.txt"), src + QStringLiteral("/out-link")));
        } else {
            writeFile(src, randomBytes(250000, 11));
        }
        path.replace(QStringLiteral("@local"), localDir());
        to.replace(QStringLiteral("@local"), localDir());

        const Window w = openWindow(peer, remoteCrumb);
        QVERIFY(w.win);
        const Pane &from = upload ? w.local : w.remote;
        QVERIFY(clickRow(from, 0));
        QVERIFY(clickIn(from, "vmSendButton"));
        QVERIFY(waitStatuses(w.pid, 1, QStringLiteral("Finished")));
        const QList<Json> sends = argsOf("session_send_files");
        QCOMPARE(sends.size(), 1);
        const Json &a = sends.first();
        QCOMPARE(QString::fromStdString(a.value("path", "")), path);
        QCOMPARE(QString::fromStdString(a.value("to", "")), to);
        QCOMPARE(a.value("isRemote", !upload), !upload);
        QCOMPARE(a.value("isDir", !isDir), isDir);
        if (isDir) {
            // The same tree byte for byte (diff follows the link inside, which arrives as the
            // file it names); the link out of the tree is left out.
            QProcess diff;
            diff.setProcessChannelMode(QProcess::MergedChannels);
            diff.start(QStringLiteral("diff"), {"-r", "-x", "out-link", src, dst});
            QVERIFY(diff.waitForFinished(30000));
            QVERIFY2(diff.exitCode() == 0, diff.readAll().constData());
            struct stat st {};
            QVERIFY(::lstat(QFile::encodeName(dst + QStringLiteral("/in-link")).constData(), &st) == 0 && S_ISREG(st.st_mode));
            QVERIFY(::lstat(QFile::encodeName(dst + QStringLiteral("/out-link")).constData(), &st) != 0);
            QVERIFY(::lstat((QFile::encodeName(dst) + "/" + oddName).constData(), &st) == 0 && S_ISREG(st.st_mode));
            QVERIFY(QDir(dst + QStringLiteral("/empty")).exists());
            // The folder with the odd name opens in the source pane, listing its other entries.
            QVERIFY(openAndWait(from, [&] { return clickRow(from, 0, {}, 2); }, item, 30000));
        } else {
            QVERIFY(cmpEqual(src, dst));
        }
    }

    // The location bar under real clicks and keys: search, type, Clear, then a click on the empty
    // part of the breadcrumb opens the path field on the folder (not on the typed search text),
    // and a path typed there with Enter opens that folder.
    void pathFieldOpensOnTheFolder()
    {
        prepare();
        writeWorld(baseWorld());
        QDir().mkpath(peerRoot("lin") + QStringLiteral("/home/u/Docs"));
        const Window w = openWindow(QStringLiteral("lin"), QStringLiteral("u"));
        QVERIFY(w.win);
        // The field is in the map while it is shown.
        auto field = [&] {
            const WidgetInfo f = _map.find(w.pid, QStringLiteral("vmLocationField"), false, w.remote.rect);
            return f.is_object() ? f : WidgetInfo::object();
        };
        auto fieldFocused = [&] { return testsupport::X11Display::waitFor([&] { return field().value("focus", false); }, 10000); };
        QVERIFY(clickIn(w.remote, "vmSearch"));
        QVERIFY2(fieldFocused(), "the search field never took the keyboard");
        _x.xdotool({"type", "--delay", "40", "cle"});
        QVERIFY(testsupport::X11Display::waitFor([&] { return field().value("text", "") == "cle"; }, 10000));
        QVERIFY(clickIn(w.remote, "vmSearchClear"));
        QVERIFY(waitCrumb(w.remote, QStringLiteral("u")));
        // Right of the last crumb, inside the bar: the empty part a person clicks.
        const WidgetInfo bar = in(w.remote, "vmLocationBar");
        QVERIFY(!bar.is_null());
        int right = 0;
        for (const WidgetInfo &c : _map.findAll(w.pid, QStringLiteral("vmCrumb"), false, w.remote.rect))
            right = std::max(right, c.value("x", 0) + c.value("w", 0));
        const QRect barRect = WidgetMap::rect(bar);
        QVERIFY2(right + 30 < barRect.right(), "the crumbs fill the bar");
        QVERIFY(WidgetMap::click(_x, bar, QPoint(right + 20 - barRect.x(), barRect.height() / 2)));
        QVERIFY2(testsupport::X11Display::waitFor([&] { return field().value("text", "") == "/home/u"; }, 10000),
                 field().dump().c_str());
        QVERIFY(fieldFocused());
        _x.key(w.win, QStringLiteral("ctrl+a"));
        _x.xdotool({"type", "--delay", "40", "/home/u/Docs"});
        QVERIFY2(testsupport::X11Display::waitFor([&] { return field().value("text", "") == "/home/u/Docs"; }, 10000),
                 field().dump().c_str());
        _x.key(w.win, QStringLiteral("Return"));
        QVERIFY(testsupport::X11Display::waitFor([&] {
            return !calls("session_read_remote_dir").isEmpty() &&
                   calls("session_read_remote_dir").last()["args"].value("path", "") == "/home/u/Docs";
        }, 15000));
        QVERIFY(testsupport::X11Display::waitFor([&] { return field().value("text", "") == "/home/u/Docs"; }, 10000));
    }

    // Three files that exist here already, received at once: one question for the batch with
    // "apply to all" ticked; OK overwrites all three, Skip keeps them, Cancel ends the batch.
    void conflicts_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("tick");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QString>("status");
        QTest::newRow("OK for all") << "vmDialogOk" << true << QByteArray("new bytes") << "Finished, 1/1 files";
        QTest::newRow("Skip for all") << "vmDialogSkip" << true << QByteArray("old") << "Skipped, 1/1 files";
        QTest::newRow("Cancel") << "vmDialogCancel" << false << QByteArray("old") << "";
    }
    void conflicts()
    {
        QFETCH(QString, button);
        QFETCH(bool, tick);
        QFETCH(QByteArray, after);
        QFETCH(QString, status);
        prepare();
        writeWorld(baseWorld());
        const QStringList names {"c1.txt", "c2.txt", "c3.txt"};
        for (const QString &n : names) {
            writeFile(peerRoot("lin") + QStringLiteral("/home/u/") + n, "new bytes");
            writeFile(localDir() + QLatin1Char('/') + n, "old");
        }
        const Window w = openWindow(QStringLiteral("lin"), QStringLiteral("u"));
        QVERIFY(w.win);
        QVERIFY(clickRow(w.remote, 0));
        QVERIFY(clickRow(w.remote, 2, QStringLiteral("shift")));
        QVERIFY(clickIn(w.remote, "vmSendButton"));
        QVERIFY(!_map.waitFind(w.pid, button).is_null());
        if (tick)
            QVERIFY(tickApplyToAll(w.pid));
        QVERIFY(WidgetMap::click(_x, dialogButton(w.pid, qPrintable(button))));
        // The three jobs end without a second question (a job asking would wait for it).
        const QList<Json> sends = argsOf("session_send_files");
        QCOMPARE(sends.size(), 3);
        QSet<qint64> ids;
        for (const Json &s : sends)
            ids << s.value("actId", qint64(-1));
        if (button == QLatin1String("vmDialogCancel")) {
            QVERIFY(testsupport::X11Display::waitFor([&] {
                QSet<qint64> cancelled;
                for (const Json &c : argsOf("session_cancel_job"))
                    cancelled << c.value("actId", qint64(-1));
                return cancelled == ids;
            }, 10000));
            QVERIFY(argsOf("session_set_confirm_override_file").isEmpty());
        } else {
            QVERIFY(testsupport::X11Display::waitFor([&] { return argsOf("session_set_confirm_override_file").size() >= 3; }, 10000));
            QSet<qint64> answered;
            for (const Json &c : argsOf("session_set_confirm_override_file")) {
                answered << c.value("actId", qint64(-1));
                QCOMPARE(c.value("needOverride", false), button == QLatin1String("vmDialogOk"));
                QCOMPARE(c.value("remember", false), true);
                QCOMPARE(c.value("fileNum", -1), 0);
            }
            QCOMPARE(answered, ids);
            QVERIFY(waitStatuses(w.pid, 3, status));
        }
        QVERIFY(testsupport::X11Display::waitFor([&] { return dialogButton(w.pid, qPrintable(button)).is_null(); }, 3000));
        QTest::qWait(500);
        QVERIFY(dialogButton(w.pid, qPrintable(button)).is_null());
        QCOMPARE(argsOf("session_set_confirm_override_file").size(), button == QLatin1String("vmDialogCancel") ? 0 : 3);
        for (const QString &n : names)
            QCOMPARE(readFile(localDir() + QLatin1Char('/') + n), after);
        // Nothing else was left in the folder (no partial file).
        QCOMPARE(treeOf(localDir()), names);
    }

    // A write that fails half-way: the row reads "Error" and the target is not there; the next
    // window for the peer lists the job paused, and Resume completes an equal copy.
    void failedWriteResumes_data()
    {
        QTest::addColumn<bool>("oldTarget");
        QTest::newRow("no target") << false;
        QTest::newRow("an old target, overwritten") << true;
    }
    void failedWriteResumes()
    {
        QFETCH(bool, oldTarget);
        prepare();
        writeWorld(baseWorld());
        const QString src = peerRoot("lin") + QStringLiteral("/home/u/big.bin");
        const QString dst = localDir() + QStringLiteral("/big.bin");
        writeFile(src, randomBytes(400000, 23));
        if (oldTarget)
            writeFile(dst, "old");
        Window w = openWindow(QStringLiteral("lin"), QStringLiteral("u"));
        QVERIFY(w.win);
        QCOMPARE(testsupport::simctl(*_run, {"fs-fail", "write", "big.bin", "Input/output error", "150000"}), 0);
        QVERIFY(clickRow(w.remote, 0));
        QVERIFY(clickIn(w.remote, "vmSendButton"));
        if (oldTarget) {
            QVERIFY(!_map.waitFind(w.pid, QStringLiteral("vmDialogOk")).is_null());
            QVERIFY(WidgetMap::click(_x, dialogButton(w.pid, "vmDialogOk")));
        }
        QVERIFY(waitStatuses(w.pid, 1, QStringLiteral("Error")));
        // The target as it was; the bytes so far wait aside for the resume.
        QCOMPARE(readFile(dst), oldTarget ? QByteArray("old") : QByteArray("<missing>"));
        // Closed by its own button; the next window for the peer.
        QVERIFY(_x.click(w.win, testsupport::windowCloseButton(_x.geometry(w.win))));
        QVERIFY(testsupport::X11Display::waitFor([&] { return !_x.isViewable(w.win) || testsupport::processGone(w.pid); }, 15000));
        w = openWindow(QStringLiteral("lin"), QStringLiteral("u"));
        QVERIFY(w.win);
        const WidgetInfo resume = _map.waitFind(w.pid, QStringLiteral("vmJobResume"));
        QVERIFY(!resume.is_null());
        QCOMPARE(jobStatuses(w.pid).size(), 1);
        QVERIFY(WidgetMap::click(_x, resume));
        // The old target still stands, so the resumed job asks again.
        if (oldTarget) {
            QVERIFY(!_map.waitFind(w.pid, QStringLiteral("vmDialogOk")).is_null());
            QVERIFY(WidgetMap::click(_x, dialogButton(w.pid, "vmDialogOk")));
        }
        QVERIFY(waitStatuses(w.pid, 1, QStringLiteral("Finished")));
        QVERIFY(cmpEqual(src, dst));
        QCOMPARE(treeOf(localDir()), QStringList {"big.bin"});
        // The job came back as the one sent before, and Resume started that one.
        const QList<Json> added = argsOf("session_add_job");
        QCOMPARE(added.size(), 1);
        QCOMPARE(QString::fromStdString(added[0].value("path", "")), QStringLiteral("/home/u/big.bin"));
        QCOMPARE(QString::fromStdString(added[0].value("to", "")), dst);
        QCOMPARE(added[0].value("isRemote", false), true);
        const QList<Json> resumed = argsOf("session_resume_job");
        QCOMPARE(resumed.size(), 1);
        QCOMPARE(resumed[0].value("actId", qint64(-2)), added[0].value("actId", qint64(-1)));
    }

    // A file written to while it is received: the copy does not take its place, and the row
    // (its text and its tooltip) says the file changed during the transfer.
    void changedWhileSent()
    {
        prepare();
        Json world = baseWorld();
        world["peers"]["lin"]["bytes_per_second"] = 400000;
        writeWorld(world);
        const QString src = peerRoot("lin") + QStringLiteral("/home/u/growing.bin");
        const QString dst = localDir() + QStringLiteral("/growing.bin");
        writeFile(src, randomBytes(1600000, 31));
        const Window w = openWindow(QStringLiteral("lin"), QStringLiteral("u"));
        QVERIFY(w.win);
        QVERIFY(clickRow(w.remote, 0));
        QVERIFY(clickIn(w.remote, "vmSendButton"));
        // Some bytes have gone; then the file grows.
        QVERIFY(testsupport::X11Display::waitFor([&] { return jobBytes() > 0; }, 15000));
        {
            QFile f(src);
            QVERIFY(f.open(QIODevice::Append));
            f.write("more bytes at the end");
        }
        const QString want = QStringLiteral("Error: The file changed during the transfer: growing.bin");
        QVERIFY(waitStatuses(w.pid, 1, want));
        QCOMPARE(readFile(dst), QByteArray("<missing>"));
        // No partial copy is left beside it either.
        QCOMPARE(treeOf(localDir()), QStringList());
    }

    // The service killed mid-download: the next window for the peer offers the job again, and
    // Resume completes an equal copy with no partial file left over.
    void serviceKilledMidDownload()
    {
        prepare();
        Json world = baseWorld();
        world["peers"]["lin"]["bytes_per_second"] = 500000;
        writeWorld(world);
        const QString src = peerRoot("lin") + QStringLiteral("/home/u/big.bin");
        const QString dst = localDir() + QStringLiteral("/big.bin");
        writeFile(src, randomBytes(3000000, 41));
        Window w = openWindow(QStringLiteral("lin"), QStringLiteral("u"));
        QVERIFY(w.win);
        QVERIFY(clickRow(w.remote, 0));
        QVERIFY(clickIn(w.remote, "vmSendButton"));
        qint64 service = 0;
        QVERIFY(testsupport::X11Display::waitFor([&] { return jobBytes(&service) > 600000 && service > 0; }, 20000));
        QCOMPARE(::kill(pid_t(service), SIGKILL), 0);
        QVERIFY(testsupport::X11Display::waitFor([&] { return testsupport::processGone(service); }, 10000));
        // The window of the lost connection goes; the next one starts a new service.
        ::kill(pid_t(w.pid), SIGKILL);
        QVERIFY(testsupport::X11Display::waitFor([&] { return testsupport::processGone(w.pid); }, 10000));
        w = openWindow(QStringLiteral("lin"), QStringLiteral("u"));
        QVERIFY(w.win);
        const WidgetInfo resume = _map.waitFind(w.pid, QStringLiteral("vmJobResume"));
        QVERIFY2(!resume.is_null(), "the killed job was not offered again");
        QCOMPARE(jobStatuses(w.pid).size(), 1);
        QVERIFY(WidgetMap::click(_x, resume));
        QVERIFY(waitStatuses(w.pid, 1, QStringLiteral("Finished"), 30000));
        QVERIFY(cmpEqual(src, dst));
        // Resumed from the bytes already there, and nothing hidden left in the folder.
        QCOMPARE(treeOf(localDir()), QStringList {"big.bin"});
        const QList<Json> added = argsOf("session_add_job");
        QCOMPARE(added.size(), 1);
        QCOMPARE(QString::fromStdString(added[0].value("path", "")), QStringLiteral("/home/u/big.bin"));
    }

    // Ten thousand small files selected and sent at once: every one arrives equal, the job list
    // keeps only the cards in view, and the window answers while they go.
    void tenThousandFiles()
    {
        prepare();
        // Ten thousand jobs' worth of debug lines would only measure how fast this test reads them.
        _run->env.insert("QT_LOGGING_RULES", "velmoran.file_model.debug=false");
        writeWorld(baseWorld());
        const QString from = localDir() + QStringLiteral("/many");
        const QString to = peerRoot("lin") + QStringLiteral("/home/u/many");
        QDir().mkpath(from);
        QDir().mkpath(to);
        for (int i = 0; i < 10000; ++i) {
            QFile f(from + QStringLiteral("/f%1.txt").arg(i, 5, 10, QLatin1Char('0')));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray::number(i * 7919));
        }
        const Window w = openWindow(QStringLiteral("lin"), QStringLiteral("u"));
        QVERIFY(w.win);
        // Both panes in their "many" folders.
        QVERIFY(clickRow(w.local, 0, {}, 2));
        QVERIFY(waitCrumb(w.local, QStringLiteral("many")));
        QVERIFY(clickRow(w.remote, 0, {}, 2));
        QVERIFY(waitCrumb(w.remote, QStringLiteral("many")));
        QVERIFY(selectAll(w.local));
        QVERIFY(clickIn(w.local, "vmSendButton"));
        QElapsedTimer sent;
        sent.start();
        // However slow the machine, files keep arriving: what fails is a transfer that stops
        // (a minute without a new file), not one that takes its time.
        qsizetype arrived = 0;
        QElapsedTimer sinceLast;
        sinceLast.start();
        QVERIFY(testsupport::X11Display::waitFor([&] {
            output();
            const qsizetype now = QDir(to).entryList(QDir::Files).size();
            if (now != arrived) {
                arrived = now;
                sinceLast.restart();
            }
            return arrived == 10000 || sinceLast.elapsed() > 60000;
        }, 800000));
        QVERIFY2(arrived == 10000, qPrintable(QStringLiteral("%1 of 10,000 files arrived in %2 ms, none in the last %3 ms")
                                                  .arg(arrived).arg(sent.elapsed()).arg(sinceLast.elapsed())));
        qInfo() << "10,000 files arrived in" << sent.elapsed() << "ms";
        QCOMPARE(argsOf("session_send_files").size(), 10000);
        // Only the cards in view exist on the screen.
        QVERIFY(testsupport::X11Display::waitFor([&] {
            const int cards = int(_map.findAll(w.pid, QStringLiteral("vmJobCard")).size());
            return cards > 0 && cards < 60;
        }, 10000));
        // The window still answers: the other pane goes up a folder at a click, while the last
        // jobs end.
        // The listing comes behind every job event already on its way, so the bound is for a
        // machine under load; the time it took is printed.
        QElapsedTimer answered;
        answered.start();
        QVERIFY(openAndWait(w.remote, [&] { return clickIn(w.remote, "vmParent"); }, QStringLiteral("u"), 60000));
        qInfo() << "the other pane went up a folder" << answered.elapsed() << "ms after the click";
        // Every row ends "Finished": the rows in view say so.
        QVERIFY(testsupport::X11Display::waitFor([&] {
            const QStringList s = jobStatuses(w.pid);
            return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](const QString &t) { return t.startsWith(QStringLiteral("Finished")); });
        }, 60000));
        QStringList wrong;
        for (int i = 0; i < 10000; ++i) {
            const QString n = QStringLiteral("/f%1.txt").arg(i, 5, 10, QLatin1Char('0'));
            if (readFile(to + n) != QByteArray::number(i * 7919))
                wrong << n;
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.mid(0, 10).join(',')));
    }

    // Everything in a folder selected and sent: names that cannot be a name on the destination
    // get no send and are named in an error box; the rest go, and nothing lands outside.
    void onlyValidNamesSent_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("upload");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("to");
        QTest::newRow("forged names from a peer") << "forged" << false << "/home/u/ok.txt" << "@local/ok.txt";
        QTest::newRow("a backslash to Windows") << "win" << true << "@local/ok.txt" << "C:\\Users\\w\\ok.txt";
    }
    void onlyValidNamesSent()
    {
        QFETCH(QString, peer);
        QFETCH(bool, upload);
        QFETCH(QString, path);
        QFETCH(QString, to);
        prepare();
        Json world = baseWorld();
        Json forged = Json::array();
        for (const char *n : {"..", "../x", "/abs"})
            forged.push_back(Json {{"entry_type", 4}, {"modified_time", 0}, {"name", n}, {"size", 1}});
        forged.push_back(Json {{"entry_type", 4}, {"modified_time", 0}, {"name", std::string("a\0b", 3)}, {"size", 1}});
        world["peers"]["forged"] = Json {{"platform", "Linux"}, {"version", "1.4.0"}, {"username", "u"},
                                         {"files_root", peerRoot("forged").toStdString()},
                                         {"forged_listing", Json {{"/home/u", Json {{"entries", forged}}}}}};
        writeWorld(world);
        const QString peerHome = peerRoot(peer) + (peer == "win" ? QStringLiteral("/C/Users/w") : QStringLiteral("/home/u"));
        if (upload) {
            writeFile(localDir() + QStringLiteral("/ok.txt"), "fine");
            writeFile(localDir() + QStringLiteral("/a\\b.txt"), "backslash");
        } else {
            writeFile(peerHome + QStringLiteral("/ok.txt"), "fine");
        }
        path.replace(QStringLiteral("@local"), localDir());
        to.replace(QStringLiteral("@local"), localDir());
        const QStringList rootBefore = QDir(filesDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const QStringList peerRootBefore = treeOf(peerRoot(peer));

        const Window w = openWindow(peer, peer == "win" ? QStringLiteral("w") : QStringLiteral("u"));
        QVERIFY(w.win);
        const Pane &from = upload ? w.local : w.remote;
        QVERIFY(selectAll(from));
        QVERIFY(clickIn(from, "vmSendButton"));
        QVERIFY2(!_map.waitFind(w.pid, QStringLiteral("Invalid file name"), true).is_null(), "no error box named the refused items");
        QVERIFY(waitStatuses(w.pid, 1, QStringLiteral("Finished")));
        const QList<Json> sends = argsOf("session_send_files");
        QCOMPARE(sends.size(), 1);
        QCOMPARE(QString::fromStdString(sends[0].value("path", "")), path);
        QCOMPARE(QString::fromStdString(sends[0].value("to", "")), to);
        if (upload) {
            QCOMPARE(readFile(peerHome + QStringLiteral("/ok.txt")), QByteArray("fine"));
            QStringList expected = peerRootBefore;
            expected << QStringLiteral("C/Users/w/ok.txt");
            expected.sort();
            QCOMPARE(treeOf(peerRoot(peer)), expected);
        } else {
            QCOMPARE(treeOf(localDir()), QStringList {"ok.txt"});
            QCOMPARE(readFile(localDir() + QStringLiteral("/ok.txt")), QByteArray("fine"));
        }
        // Nothing written beside the folders or at the root of this machine.
        QCOMPARE(QDir(filesDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), rootBefore);
        for (const QString &outside : {root() + QStringLiteral("/x"), filesDir() + QStringLiteral("/x"), QStringLiteral("/abs"),
                                       QStringLiteral("/x"), localDir() + QStringLiteral("/a")})
            QVERIFY2(!QFileInfo::exists(outside), qPrintable(outside));
    }

    // A folder of three files deleted with "apply to all": one question, the files by their
    // numbers, then the empty folders; the folder is gone.
    void folderDeletedWithTheBox()
    {
        prepare();
        writeWorld(baseWorld());
        const QString gone = peerRoot("lin") + QStringLiteral("/home/u/gone");
        for (const char *n : {"one", "three", "two"})
            writeFile(gone + QLatin1Char('/') + QLatin1String(n), n);
        writeFile(peerRoot("lin") + QStringLiteral("/home/u/stays.txt"), "stays");
        const Window w = openWindow(QStringLiteral("lin"), QStringLiteral("u"));
        QVERIFY(w.win);
        QVERIFY(clickRow(w.remote, 0));
        QVERIFY(clickIn(w.remote, "vmDelete"));
        QVERIFY(tickApplyToAll(w.pid));
        QVERIFY(WidgetMap::click(_x, dialogButton(w.pid, "vmDialogOk")));
        QVERIFY(testsupport::X11Display::waitFor([&] { return !QFileInfo::exists(gone); }, 15000));
        QList<qint64> nums;
        QStringList paths;
        int removeAt = -1, emptiedAt = -1;
        const QList<testsupport::LogEntry> log = testsupport::readCallLog(_run->log);
        for (int i = 0; i < log.size(); ++i) {
            const std::string fn = log[i].value("fn", "");
            if (fn == "session_remove_file") {
                nums << log[i]["args"].value("fileNum", qint64(-1));
                paths << QString::fromStdString(log[i]["args"].value("path", ""));
                removeAt = i;
            } else if (fn == "session_remove_all_empty_dirs") {
                emptiedAt = i;
                QCOMPARE(QString::fromStdString(log[i]["args"].value("path", "")), QStringLiteral("/home/u/gone"));
            }
        }
        QCOMPARE(nums, (QList<qint64> {0, 1, 2}));
        paths.sort();
        QCOMPARE(paths, (QStringList {"/home/u/gone/one", "/home/u/gone/three", "/home/u/gone/two"}));
        QVERIFY(emptiedAt > removeAt);
        QCOMPARE(treeOf(peerRoot("lin")), (QStringList {"home/", "home/u/", "home/u/stays.txt"}));
        // No second question came.
        QVERIFY(testsupport::X11Display::waitFor([&] { return dialogButton(w.pid, "vmDialogOk").is_null(); }, 3000));
        QTest::qWait(500);
        QVERIFY(dialogButton(w.pid, "vmDialogOk").is_null());
    }

    // A peer that answers a listing after 3 s: opening one of its folders fails after 2 s with
    // "Failed to read dir, timeout" and the pane keeps the folder it showed.
    void slowPeerTimesOut()
    {
        prepare();
        Json world = baseWorld();
        world["peers"]["lin"]["reply_delay_ms"] = 3000;
        writeWorld(world);
        writeFile(peerRoot("lin") + QStringLiteral("/home/u/folder/inside.txt"), "in");
        // The home comes late, but it comes.
        const Window w = openWindow(QStringLiteral("lin"), QStringLiteral("u"), 15000);
        QVERIFY(w.win);
        QVERIFY(clickRow(w.remote, 0, {}, 2));
        QVERIFY(testsupport::X11Display::waitFor([&] {
            for (const Json &a : argsOf("session_read_remote_dir"))
                if (a.value("path", "") == "/home/u/folder")
                    return true;
            return false;
        }, 5000));
        QVERIFY(testsupport::X11Display::waitFor(
            [&] { return output().contains("Failed to openDirectory /home/u/folder: Failed to read dir, timeout"); }, 6000));
        // The late answer changes nothing either.
        QTest::qWait(1500);
        QVERIFY(lastCrumbIs(w.remote, QStringLiteral("u")));
        // Closed and opened again, the tab shows the folders it was left at: the home, not the
        // folder that never came.
        QVERIFY(_x.click(w.win, testsupport::windowCloseButton(_x.geometry(w.win))));
        QVERIFY(testsupport::X11Display::waitFor([&] { return !_x.isViewable(w.win) || testsupport::processGone(w.pid); }, 15000));
        const qsizetype readsBefore = argsOf("session_read_remote_dir").size();
        const Window again = openWindow(QStringLiteral("lin"), QStringLiteral("u"), 15000);
        QVERIFY(again.win);
        const QList<Json> reads = argsOf("session_read_remote_dir").mid(readsBefore);
        QVERIFY(!reads.isEmpty());
        for (const Json &a : reads) // the home by its path or as "" (the peer's home)
            QVERIFY2(a.value("path", "") != "/home/u/folder", a.dump().c_str());
    }

    // A second launch for a peer already shown selects its tab in the same window, with no
    // second connection; another peer gets a tab beside it.
    void secondLaunchSelectsTheTab()
    {
        prepare();
        writeWorld(baseWorld());
        const Window w = openWindow(QStringLiteral("lin"), QStringLiteral("u"));
        QVERIFY(w.win);
        QVERIFY(_x.windowName(w.win).startsWith(QStringLiteral("lin")));
        launch({"--file-transfer", "win"});
        QVERIFY(testsupport::X11Display::waitFor([&] { return _x.windowName(w.win).startsWith(QStringLiteral("win")); }, 15000));
        launch({"--file-transfer", "lin"});
        QVERIFY(testsupport::X11Display::waitFor([&] { return _x.windowName(w.win).startsWith(QStringLiteral("lin")); }, 15000));
        QTest::qWait(500);
        QCOMPARE(windowProcesses().size(), 1);
        QStringList peers;
        for (const Json &a : argsOf("session_add_sync"))
            peers << QString::fromStdString(a.value("id", ""));
        peers.sort();
        QCOMPARE(peers, (QStringList {"lin", "win"}));
        QVERIFY(lastCrumbIs(w.remote, QStringLiteral("u")));
    }
};

QTEST_MAIN(TestE2eX11Files)
#include "tst_e2e_x11_files.moc"
