// The address-book dialogs on the real address-book model, the stand-in core and the loopback
// account server: what each dialog offers, what reaches the server (exact request bodies), what
// stays open after a refusal, and the toasts.
#include "common.h"
#include "common/widgets/peers/address_book_dialogs.h"
#include "common/widgets/peers/address_book_tag.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/dialog.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/utils_text.h"
#include "models/peers/ab_model.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/peers/peer_tab_model.h"
#include "models/peers/user_model.h"
#include "support/account_server.h"
#include "support/dialog_probe.h"
#include "support/test_support.h"
#include "utils/http_service.h"
#include "utils/service_registry.h"
#include "utils/wait_for.h"

#include <QTextDocument>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <qcoro/qcorosignal.h>

using namespace vm;
using namespace testsupport;
using json = AccountServer::json;

namespace {
// Waits until the option is written, so the steps after it can rely on the value.
void setLocal(const char *key, const QString &v) { vm::waitFor(bind().mainSetLocalOption(QString::fromLatin1(key), v)); }
// Picks the requests whose path matches exactly and keeps their order, which the tests use to
// match the first and second request to their peers. The result is an array even without a match,
// so size() and empty() work on it.
json requestsTo(const json &all, const std::string &path)
{
    json out = json::array();
    for (const auto &r : all)
        if (r["path"] == json(path))
            out.push_back(r);
    return out;
}
// The body is stored as text and parsed here. The parser throws on text that is not JSON, so this
// is meant for requests known to carry a JSON body.
json bodyOf(const json &request) { return json::parse(request["body"].get<std::string>()); }

// The books the cases build on: p1 has a hash, a note and the tag "work", p2 has none of them.
// "Team" is shared and can be written to, "ReadOnly" is shared and cannot. In Team t1 already has
// a password and t2 does not. Many expected values below follow from these details.
json books(bool withShared)
{
    // Lists are spelled with json::array because a plain brace list whose elements are all pairs
    // starting with a string would be read as an object.
    json out = json::array({
        {{"guid", "personal-demo"}, {"name", "My address book"}, {"owner", "demo"}, {"personal", true},
         {"peers", json::array({{{"id", "p1"}, {"hash", "h1"}, {"note", "old note"}, {"tags", {"work"}}}, {{"id", "p2"}}})},
         {"tags", json::array({{{"name", "work"}, {"color", 4278190335LL}}, {{"name", "home"}, {"color", 4294901760LL}}})}},
    });
    if (withShared) {
        out.push_back({{"guid", "g-team"}, {"name", "Team"}, {"owner", "boss"}, {"rule", 2},
                       {"peers", json::array({{{"id", "t1"}, {"password", "x"}}, {{"id", "t2"}}})}, {"tags", json::array()}});
        out.push_back({{"guid", "g-read"}, {"name", "ReadOnly"}, {"owner", "boss"}, {"rule", 1}, {"peers", json::array()},
                       {"tags", json::array()}});
    }
    return out;
}

// Fills in hash and password so that a test can prove their absence from the request; the alias is
// there to show that ordinary fields do get through.
Peer peerWithSecrets(const char *id)
{
    Peer p;
    p.id = QString::fromLatin1(id);
    p.hash = QStringLiteral("secret-hash");
    p.password = QStringLiteral("secret-pw");
    p.alias = QStringLiteral("new one");
    p.tags = Json::array({"work"});
    return p;
}

// A submit action that waits until the test lets it go, so the test sees the dialog meanwhile.
class Gate : public QObject {
    Q_OBJECT
public:
    // Tells the test that the action has started and is now waiting.
    bool reached = false;
    void open() { emit opened(); }
signals:
    void opened();
};
// Suspends until open() is called. The signal is not remembered, so open() has an effect only
// after the wait has begun, which the test learns from "reached". The gate has to outlive the
// suspended coroutine.
QCoro::Task<void> waitAtGate(Gate *gate)
{
    gate->reached = true;
    co_await qCoro(gate, &Gate::opened);
}
// Lets a test start the dialog without waiting for it and still learn when the whole task is over:
// the flag is set after the awaited dialog has finished. The flag must live at least that long.
QCoro::Task<void> addAndMark(bool *ended)
{
    std::vector<Peer> peers;
    peers.push_back(peerWithSecrets("n9"));
    co_await addPeersToAbDialog(std::move(peers));
    *ended = true;
}
// The lists are taken by value because a coroutine keeps copies of its parameters across
// suspension, while references to the caller's temporaries would dangle once it waits for the
// server.
QCoro::Task<void> changeTagsOf(QStringList ids, QStringList tags) { co_await gFFI().abModel.changeTagForPeers(ids, tags); }
QCoro::Task<void> deleteThese(QStringList ids) { co_await gFFI().abModel.deletePeers(ids); }
} // namespace

// The account server, the FFI and the host widget are shared by all cases. Each case therefore
// begins with fresh(), which puts the server and the model into a known state, then opens a
// dialog, works its parts by object name, and compares the recorded requests, the model and the
// toasts with what it expects.
class TstAbDialogs : public QObject {
    Q_OBJECT
    AccountServer server;
    // Also put into the registry, so that the dialogs and the helpers going through gFFI() act on
    // the very model the tests look at.
    std::shared_ptr<FFI> g;
    QWidget *host = nullptr;

    AbModel &ab() { return g->abModel; }
    // Brings the server and the model back to the same start. The model is emptied before the
    // server gets its new books, then the sign-in is restored, and only then is the list pulled,
    // so that the pull meets the new state with a token the server knows.
    void fresh(bool withShared)
    {
        vm::waitFor(ab().reset());
        server.setState({{"books", books(withShared)}, {"legacy", false}, {"legacy_books", json::object()},
                         {"users", json::array()}, {"devices", json::array()}, {"device_groups", json::array()}});
        setLocal("access_token", QStringLiteral("tok-1"));
        g->userModel.userName.setValue(QStringLiteral("demo"));
        g->userModel.networkError.setValue(QString());
        // Forgets the book chosen in an earlier case; cases that want another one than the
        // personal book select it themselves.
        vm::waitFor(bind().setLocalFluxenOption(QStringLiteral("current-ab-name"), QString()));
        vm::waitFor(ab().pullAb(ForcePullAb::listAndCurrent));
        // The current book can still be loading after the list has arrived, and a test that
        // started now would see it half filled.
        QTRY_VERIFY_WITH_TIMEOUT(!ab().pullingList && !ab().current()->pulling, 10000);
        g->peerTabModel.currentTab = int(PeerTabIndex::recent);
        // Drops the requests caused by the pull, so that the counts in a test cover just what its
        // dialog sent.
        server.clear();
    }
    template <class T = CustomAlertDialog>
    T *dialog(const char *name)
    {
        T *d = nullptr;
        [&] { QTRY_VERIFY((d = shownChild<T>(host, QString::fromLatin1(name))) != nullptr); }();
        return d;
    }
    // Finds a part by type and object name and accepts a null dialog. A missing part is named in
    // the test output, which tells the reader which one the following failure is about.
    template <class T>
    T *part(QWidget *d, const char *name)
    {
        T *w = d ? d->findChild<T *>(QString::fromLatin1(name)) : nullptr;
        if (!w)
            qWarning() << "no" << name;
        return w;
    }
    bool gone(const char *name)
    {
        return QTest::qWaitFor([&] { return shownNamed(host, QString::fromLatin1(name)) == nullptr; }, 5000);
    }
    // Only visible chips count, and they come in the order findChildren gives, so the tests can
    // address them by index: 0 is "work", 1 is "home".
    QList<AddressBookTag *> chips(QWidget *d)
    {
        QList<AddressBookTag *> out;
        for (auto *c : d->findChildren<AddressBookTag *>())
            if (c->isVisible())
                out << c;
        return out;
    }
    // The toasts shown, each with its colour: "red:" in front of an error toast.
    QStringList toasts()
    {
        QStringList out;
        for (auto *l : host->findChildren<QLabel *>(QStringLiteral("vmToast")))
            if (l->isVisible())
                out << (l->property("error").toBool() ? QStringLiteral("red:") : QString()) + l->text();
        return out;
    }
    // Toasts are hidden and not deleted here; toasts() skips hidden ones. Without this, a toast
    // still on screen from the case before would break the next comparison, which expects the
    // exact list.
    void clearToasts()
    {
        for (auto *l : host->findChildren<QLabel *>(QStringLiteral("vmToast")))
            l->hide();
    }

private slots:
    void initTestCase()
    {
        const QString world = tempDir() + QStringLiteral("/world.json");
        QFile f(world);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(R"({"http_timeout_ms": 3000})");
        f.close();
        qputenv("VELMORAN_SIM_WORLD", world.toLocal8Bit());
        // The same limit as in the world file above, so direct requests and those through the core
        // give up after the same time. The short poll interval keeps the many small requests
        // quick.
        HttpService::directTimeout = std::chrono::milliseconds(3000);
        HttpService::pollInterval = std::chrono::milliseconds(10);
        // The account's token is the one fresh() stores as the access token, which is what makes
        // the pulls count as signed in.
        QVERIFY(server.start({{"accounts", json::array({{{"name", "demo"}, {"password", "pw"}, {"tokens", {"tok-1"}}}})}}));
        vm::waitFor(platformFFI().init(QStringLiteral("main")));
        // Follows the start of the server, since only then is its base address there to be handed
        // to the core.
        vm::waitFor(bind().mainSetOption(QStringLiteral("api-server"), server.base()));
        g = std::make_shared<FFI>();
        Registry::put<FFI>(g, QString(), true);
        host = new QWidget;
        host->resize(900, 700);
        host->show();
        QVERIFY(QTest::qWaitForWindowExposed(host));
        setGlobalOverlay(host);
        globalDialogManager().setOverlayState(OverlayKeyState(host));
    }
    void init()
    {
        // A drop-down's completer popup of an earlier case may have taken the activation.
        host->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(host));
    }
    void cleanup()
    {
        // Dismissed dialogs are deleted at once through the posted events, so the next case cannot
        // meet an old dialog under the same name.
        globalDialogManager().dismissAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        clearToasts();
    }
    void cleanupTestCase() { delete host; }

    // ---- adding peers ----

    // With only the personal book nothing opens; the records sent never carry the secrets.
    void addToTheOnlyBook_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("toast");
        QTest::newRow("taken") << 200 << "" << "Successful";
        // The reply has status 200 and is a refusal all the same: the "error" entry in the body
        // decides, and its text becomes the toast.
        QTest::newRow("refused") << 200 << R"({"error":"Too many peers"})" << "red:Too many peers";
    }
    void addToTheOnlyBook()
    {
        QFETCH(int, status);
        QFETCH(QString, reply);
        QFETCH(QString, toast);
        fresh(false);
        if (!reply.isEmpty())
            server.script(QStringLiteral("/api/ab/peer/add/personal-demo"), status, reply);
        // The wait ends without any click because there is no choice to make: with a single book
        // the peers are sent directly.
        vm::waitFor(addPeersToAbDialog({peerWithSecrets("n1")}));
        QVERIFY(!shownNamed(host, QStringLiteral("addPeersToAbDialog")));
        const json add = requestsTo(server.requests(), "/api/ab/peer/add/personal-demo");
        QCOMPARE(add.size(), size_t(1));
        const json sent = bodyOf(add[0]);
        QCOMPARE(sent["id"], json("n1"));
        QCOMPARE(sent["alias"], json("new one"));
        QVERIFY(!sent.contains("password"));
        QVERIFY(!sent.contains("hash"));
        QTRY_COMPARE(toasts(), QStringList({toast}));
    }

    // Which books the drop-down offers, which is chosen first, and where the peers go.
    void addChoosesTheBook_data()
    {
        QTest::addColumn<bool>("fromAbTab");
        QTest::addColumn<QString>("current");
        // The expected order matters too, since the names are compared as a list.
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("pick"); // empty: keep the first choice
        QTest::addColumn<std::string>("path");
        QTest::newRow("recent tab keeps the current book")
            << false << "My address book" << QStringList{"My address book", "Team"} << "My address book" << "" << std::string("/api/ab/peer/add/personal-demo");
        QTest::newRow("recent tab, picked Team")
            << false << "My address book" << QStringList{"My address book", "Team"} << "My address book" << "Team" << std::string("/api/ab/peer/add/g-team");
        QTest::newRow("address-book tab leaves the current book out")
            << true << "My address book" << QStringList{"Team"} << "Team" << "" << std::string("/api/ab/peer/add/g-team");
        // The current book cannot be written to and so is missing from the list; the first choice
        // then falls to the first book that is offered.
        QTest::newRow("read-only current book is not offered")
            << false << "ReadOnly" << QStringList{"My address book", "Team"} << "My address book" << "" << std::string("/api/ab/peer/add/personal-demo");
    }
    void addChoosesTheBook()
    {
        QFETCH(bool, fromAbTab);
        QFETCH(QString, current);
        QFETCH(QStringList, offered);
        QFETCH(QString, chosen);
        QFETCH(QString, pick);
        QFETCH(std::string, path);
        fresh(true);
        vm::waitFor(ab().setCurrentName(current));
        // Choosing another book can start a pull, so the test lets it finish and then clears the
        // recorded requests again.
        QTRY_VERIFY_WITH_TIMEOUT(!ab().current()->pulling, 10000);
        server.clear();
        g->peerTabModel.currentTab = int(fromAbTab ? PeerTabIndex::ab : PeerTabIndex::recent);
        bool ended = false;
        // Started without waiting, because the task ends only after the dialog has been answered,
        // and this test is what answers it.
        addAndMark(&ended);
        auto *d = dialog("addPeersToAbDialog");
        auto *combo = part<QComboBox>(d, "bookChoice");
        QVERIFY(combo);
        QStringList names;
        // The item data holds the book's real name, while the text on screen is translated.
        // Comparing the data keeps the check independent of the language.
        for (int i = 0; i < combo->count(); ++i)
            names << combo->itemData(i).toString();
        QCOMPARE(names, offered);
        QCOMPARE(combo->currentData().toString(), chosen);
        QCOMPARE(combo->lineEdit()->text(), AbModel::translatedName(chosen));
        if (!fromAbTab && pick.isEmpty() && current == QLatin1String("My address book"))
            screenshot(d, QStringLiteral("ab-add-peers"));
        if (!pick.isEmpty())
            combo->setCurrentIndex(combo->findData(pick));
        part<QPushButton>(d, "okButton")->click();
        QVERIFY(gone("addPeersToAbDialog"));
        QTRY_VERIFY(ended);
        const json add = requestsTo(server.requests(), path);
        QCOMPARE(add.size(), size_t(1));
        const json sent = bodyOf(add[0]);
        QCOMPARE(sent["id"], json("n9"));
        QVERIFY(!sent.contains("password") && !sent.contains("hash"));
        QTRY_COMPARE(toasts(), QStringList({"Successful"}));
    }

    // A text that is not the chosen book's name, or a refused add, keeps the dialog open.
    void addStaysOpen_data()
    {
        QTest::addColumn<QString>("typed"); // null: leave the text
        QTest::addColumn<bool>("serverRefuses");
        QTest::addColumn<QString>("toast");
        // "Tea" is the beginning of "Team": a completed or guessed match would send the peers,
        // whereas the text must be the whole name to be accepted.
        QTest::newRow("part of a name") << "Tea" << false << "red:illegal address book name: Tea";
        QTest::newRow("server refuses") << QString() << true << "red:Peer already exists";
    }
    void addStaysOpen()
    {
        QFETCH(QString, typed);
        QFETCH(bool, serverRefuses);
        QFETCH(QString, toast);
        fresh(true);
        g->peerTabModel.currentTab = int(PeerTabIndex::ab);
        if (serverRefuses)
            server.script(QStringLiteral("/api/ab/peer/add/g-team"), 200, QStringLiteral(R"({"error":"Peer already exists"})"));
        addPeersToAbDialog({peerWithSecrets("n7")});
        auto *d = dialog("addPeersToAbDialog");
        auto *combo = part<QComboBox>(d, "bookChoice");
        if (!typed.isNull()) {
            combo->lineEdit()->clear();
            QTest::keyClicks(combo->lineEdit(), typed);
        }
        part<QPushButton>(d, "okButton")->click();
        QTRY_COMPARE(toasts(), QStringList({toast}));
        QVERIFY(shownNamed(host, QStringLiteral("addPeersToAbDialog")));
        // An unknown name is stopped before anything is sent, while the refusal needs exactly one
        // request to come about.
        QCOMPARE(requestsTo(server.requests(), "/api/ab/peer/add/g-team").size(), size_t(serverRefuses ? 1 : 0));
        // The busy bar has to be gone after the failure, as the dialog stays open for another
        // attempt.
        QVERIFY(!part<QWidget>(d, "busyBar")->isVisible());
    }

    void addWithNoWritableBookOpensNothing()
    {
        fresh(true);
        vm::waitFor(ab().setCurrentName(QStringLiteral("ReadOnly")));
        // Only the read-only book and the current book (left out from the address-book tab).
        ab().addressBooks.update([](AbModel::BookMap &m) {
            // BookMap is used here as a sequence of pairs of name and book, so removing an entry
            // takes the usual remove_if and erase.
            m.erase(std::remove_if(m.begin(), m.end(), [](const auto &e) { return e.first == QLatin1String("Team"); }), m.end());
        });
        vm::waitFor(ab().setCurrentName(QStringLiteral("My address book")));
        g->peerTabModel.currentTab = int(PeerTabIndex::ab);
        server.clear();
        // With the current book left out and "ReadOnly" not writable, no target remains. The task
        // has to end by itself, since nobody answers a dialog here.
        vm::waitFor(addPeersToAbDialog({peerWithSecrets("n8")}));
        QVERIFY(!shownNamed(host, QStringLiteral("addPeersToAbDialog")));
        QVERIFY(requestsTo(server.requests(), "/api/ab/peer/add/personal-demo").empty());
    }

    // ---- tags ----

    // Chips only for the book's tags; a selected tag the book lost stays selected; taps toggle;
    // the dialog closes only after the action, whose result reaches the server.
    void editTags()
    {
        fresh(false);
        editAbTagDialog({QStringLiteral("gone"), QStringLiteral("work")},
                        [](QStringList tags) { return changeTagsOf({QStringLiteral("p1"), QStringLiteral("p2")}, tags); });
        auto *d = dialog("editAbTagDialog");
        QList<AddressBookTag *> shown = chips(d);
        QCOMPARE(shown.size(), qsizetype(2));
        QCOMPARE(shown[0]->name(), QStringLiteral("work"));
        QCOMPARE(shown[1]->name(), QStringLiteral("home"));
        QVERIFY(shown[0]->selected());
        QVERIFY(!shown[1]->selected());
        screenshot(d, QStringLiteral("ab-edit-tag"));
        // The selection starts as "gone" and "work". This click takes "work" out, the next one
        // adds "home", and "gone", which has no chip to click, remains: the result is "gone",
        // "home".
        QTest::mouseClick(shown[0], Qt::LeftButton);
        QTest::mouseClick(shown[1], Qt::LeftButton);
        QVERIFY(!shown[0]->selected());
        QVERIFY(shown[1]->selected());
        QTest::keyClick(d, Qt::Key_Return);
        QVERIFY(gone("editAbTagDialog"));
        const json puts = requestsTo(server.requests(), "/api/ab/peer/update/personal-demo");
        // One request for each peer, in the order of the ids given, and each body holds just the
        // id and the tags. p2, which had no tags, gets the same list as p1.
        QCOMPARE(puts.size(), size_t(2));
        QCOMPARE(bodyOf(puts[0]), json({{"id", "p1"}, {"tags", {"gone", "home"}}}));
        QCOMPARE(bodyOf(puts[1]), json({{"id", "p2"}, {"tags", {"gone", "home"}}}));
    }

    void tagDialogWaitsForItsAction()
    {
        fresh(false);
        Gate gate;
        QStringList got;
        editAbTagDialog({}, [&gate, &got](QStringList tags) {
            got = tags;
            return waitAtGate(&gate);
        });
        auto *d = dialog("editAbTagDialog");
        // The second chip is "home", and nothing was selected at the start, so the action must
        // receive exactly that one tag.
        QTest::mouseClick(chips(d)[1], Qt::LeftButton);
        part<QPushButton>(d, "okButton")->click();
        QTRY_VERIFY(gate.reached);
        QCOMPARE(got, QStringList({"home"}));
        QVERIFY(part<QWidget>(d, "busyBar")->isVisible());
        // Gives the dialog time to close too early; only after this is the gate opened, so the
        // closing below can be put down to the action's end.
        QTest::qWait(100);
        QVERIFY(shownNamed(host, QStringLiteral("editAbTagDialog")));
        gate.open();
        QVERIFY(gone("editAbTagDialog"));
    }

    // ---- deletion ----

    void deleteConfirm_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("OK deletes") << true;
        QTest::newRow("Cancel keeps") << false;
    }
    void deleteConfirm()
    {
        QFETCH(bool, confirm);
        fresh(false);
        const QString title = translate(QStringLiteral("Delete")) + QStringLiteral(" \"") + QStringLiteral("p1") + QStringLiteral("\"?");
        deleteConfirmDialog([] { return deleteThese({QStringLiteral("p1")}); }, title);
        auto *d = dialog("deleteConfirmDialog");
        // The tip draws the title as it stands (the title holds quotes, which a rich tip keeps).
        QTextDocument tip;
        // The tool tip is rich text in which quotes may be escaped. Reading it through a
        // QTextDocument gives the text a user sees, which can be compared with the plain title.
        tip.setHtml(part<QLabel>(d, "titleText")->toolTip());
        QCOMPARE(tip.toPlainText(), title);
        if (confirm)
            screenshot(d, QStringLiteral("ab-delete-confirm"));
        part<QPushButton>(d, confirm ? "okButton" : "cancelButton")->click();
        QVERIFY(gone("deleteConfirmDialog"));
        const json del = requestsTo(server.requests(), "/api/ab/peer/personal-demo");
        if (confirm) {
            QCOMPARE(del.size(), size_t(1));
            // The body is a bare array of ids. The line after it checks that the model dropped the
            // peer as well, not only the server.
            QCOMPARE(bodyOf(del[0]), json({"p1"}));
            QVERIFY(!ab().idContainByCurrent(QStringLiteral("p1")));
        } else {
            QVERIFY(del.empty());
            QVERIFY(ab().idContainByCurrent(QStringLiteral("p1")));
        }
    }

    // ---- rename ----

    // With the tag menu's validator: the message under the field keeps the dialog open; an
    // accepted text is handed over trimmed.
    void rename_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("error");     // empty: accepted
        QTest::addColumn<QString>("submitted"); // null: nothing handed over
        QTest::newRow("empty") << "   " << "Can not be empty" << QString();
        QTest::newRow("another tag") << "home" << "Already exists" << QString();
        QTest::newRow("same name with blanks") << " work " << "" << "work";
        QTest::newRow("new name") << "  office " << "" << "office";
    }
    void rename()
    {
        QFETCH(QString, typed);
        QFETCH(QString, error);
        QFETCH(QString, submitted);
        fresh(false);
        const QString old = QStringLiteral("work");
        QString got;
        bool handed = false, cancelled = false;
        RenameDialogOptions o;
        o.validator = [this, old](const QString &text) -> std::optional<QString> {
            if (text.trimmed().isEmpty())
                return translate(QStringLiteral("Can not be empty"));
            // The old name has to be let through before the tag list is searched, because the list
            // still contains it: otherwise confirming the unchanged name would be refused as
            // already existing.
            if (text == old)
                return std::nullopt;
            if (ab().currentAbTags().contains(text))
                return translate(QStringLiteral("Already exists"));
            return std::nullopt;
        };
        o.onCancel = [&cancelled] { cancelled = true; };
        // "handed" records that the callback ran at all, which the text alone could not tell from
        // a callback with an empty text.
        renameDialog(old, [&](QString t) { got = t, handed = true; }, o);
        auto *d = dialog("renameDialog");
        auto *field = part<DialogTextField>(d, "nameField");
        QCOMPARE(field->text(), old);
        QTRY_VERIFY(field->edit()->hasFocus());
        // The field opens with the old name in it, so everything is selected first and the typed
        // text replaces it.
        field->edit()->selectAll();
        QTest::keyClicks(field->edit(), typed);
        QTest::keyClick(field->edit(), Qt::Key_Return);
        if (!error.isEmpty()) {
            QCOMPARE(field->errorText().value_or(QString()), error);
            if (error == QLatin1String("Already exists"))
                screenshot(d, QStringLiteral("ab-rename-error"));
            QVERIFY(!handed);
            QVERIFY(shownNamed(host, QStringLiteral("renameDialog")));
            // Leaving through Cancel after a refused text must run the cancel callback and still
            // hand nothing over.
            part<QPushButton>(d, "cancelButton")->click();
            QVERIFY(gone("renameDialog"));
            QVERIFY(cancelled);
            QVERIFY(!handed);
        } else {
            QVERIFY(gone("renameDialog"));
            QVERIFY(handed);
            QCOMPARE(got, submitted);
            QVERIFY(!cancelled);
        }
    }

    // ---- note ----

    void note_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent");
        QTest::newRow("kept as typed, Return breaks the line") << "p1" << "old note" << " two|lines " << " two\nlines ";
        QTest::newRow("no note yet") << "p2" << "" << "hello" << "hello";
        QTest::newRow("300 kept, 301st cut") << "p2" << "" << QString(301, QLatin1Char('n')) << QString(300, QLatin1Char('n'));
    }
    void note()
    {
        QFETCH(QString, id);
        QFETCH(QString, start);
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        fresh(false);
        editAbPeerNoteDialog(id);
        auto *d = dialog("editAbPeerNoteDialog");
        auto *edit = part<QPlainTextEdit>(d, "noteText");
        QCOMPARE(edit->toPlainText(), start);
        QTRY_VERIFY(edit->hasFocus());
        // Typing replaces the stored note; for a peer without a note there is nothing to select
        // and the text is simply entered.
        edit->selectAll();
        // "|" stands for Return: a line break inside the note, not the dialog's submit.
        const QStringList parts = typed.split(QLatin1Char('|'));
        for (int i = 0; i < parts.size(); ++i) {
            if (i > 0)
                QTest::keyClick(edit, Qt::Key_Return);
            QTest::keyClicks(edit, parts[i]);
        }
        QCOMPARE(edit->toPlainText(), sent);
        QVERIFY(shownNamed(host, QStringLiteral("editAbPeerNoteDialog")));
        // Blanks and line breaks count as characters: " two\nlines " has 11, so the counter reads
        // "11/300".
        QCOMPARE(part<QLabel>(d, "noteCounter")->text(), QStringLiteral("%1/300").arg(sent.size()));
        if (id == QLatin1String("p1"))
            screenshot(d, QStringLiteral("ab-note"));
        part<QPushButton>(d, "okButton")->click();
        QVERIFY(gone("editAbPeerNoteDialog"));
        const json puts = requestsTo(server.requests(), "/api/ab/peer/update/personal-demo");
        QCOMPARE(puts.size(), size_t(1));
        QCOMPARE(bodyOf(puts[0]), json({{"id", id.toStdString()}, {"note", sent.toStdString()}}));
        QCOMPARE(ab().getPeerNote(id), sent);
    }

    // A note the book already holds beyond the limit (written elsewhere) is shown and sent back
    // whole: opening and confirming loses nothing; it only cannot grow.
    void longerStoredNoteIsKept()
    {
        fresh(false);
        const std::string longNote(400, 'L');
        // The model takes 400 characters without cutting, so the limit of 300 lies in the dialog
        // alone.
        vm::waitFor(ab().changeNote(QStringLiteral("p2"), QString::fromStdString(longNote)));
        QCOMPARE(ab().getPeerNote(QStringLiteral("p2")).size(), qsizetype(400));
        // Storing the long note sent an update itself, which must not be counted with the one the
        // dialog sends.
        server.clear();
        editAbPeerNoteDialog(QStringLiteral("p2"));
        auto *d = dialog("editAbPeerNoteDialog");
        auto *edit = part<QPlainTextEdit>(d, "noteText");
        QCOMPARE(edit->toPlainText().size(), qsizetype(400));
        edit->moveCursor(QTextCursor::End);
        QTest::keyClicks(edit, QStringLiteral("more"));
        // The length stays at exactly 400: the typed word is refused, and the existing text is not
        // shortened to 300 on that occasion.
        QCOMPARE(edit->toPlainText().size(), qsizetype(400));
        part<QPushButton>(d, "okButton")->click();
        QVERIFY(gone("editAbPeerNoteDialog"));
        const json puts = requestsTo(server.requests(), "/api/ab/peer/update/personal-demo");
        QCOMPARE(puts.size(), size_t(1));
        QCOMPARE(bodyOf(puts[0]), json({{"id", "p2"}, {"note", longNote}}));
    }

    void notePasteIsCut()
    {
        fresh(false);
        editAbPeerNoteDialog(QStringLiteral("p2"));
        auto *d = dialog("editAbPeerNoteDialog");
        auto *edit = part<QPlainTextEdit>(d, "noteText");
        // The text arrives as one insertion of 500 characters, so the limit must cut inside a
        // single change and not merely turn away further keys. Cancelling afterwards sends
        // nothing.
        edit->insertPlainText(QString(500, QLatin1Char('x')));
        QCOMPARE(edit->toPlainText().size(), qsizetype(300));
        part<QPushButton>(d, "cancelButton")->click();
        QVERIFY(gone("editAbPeerNoteDialog"));
        QVERIFY(requestsTo(server.requests(), "/api/ab/peer/update/personal-demo").empty());
    }

    // ---- shared password ----

    void sharedPassword_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("action"); // "ok" with the typed text, or "remove"
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("serverRefuses");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("stored"); // the password the server keeps afterwards
        QTest::newRow("set, blanks kept") << "t2" << "ok" << " pw " << false << "Set shared password" << " pw ";
        QTest::newRow("change") << "t1" << "ok" << "new" << false << "Change Password" << "new";
        // Removing needs no text in the field, although "OK" stays disabled until something is
        // typed.
        QTest::newRow("remove without typing") << "t1" << "remove" << "" << false << "Change Password" << "";
        QTest::newRow("refused") << "t2" << "ok" << "pw" << true << "Set shared password" << "";
    }
    void sharedPassword()
    {
        QFETCH(QString, peer);
        QFETCH(QString, action);
        QFETCH(QString, typed);
        QFETCH(bool, serverRefuses);
        QFETCH(QString, title);
        QFETCH(QString, stored);
        fresh(true);
        vm::waitFor(ab().setCurrentName(QStringLiteral("Team")));
        QTRY_VERIFY_WITH_TIMEOUT(!ab().current()->pulling, 10000);
        server.clear();
        if (serverRefuses)
            server.script(QStringLiteral("/api/ab/peer/update/g-team"), 200, QStringLiteral(R"({"error":"No write access"})"));
        PeerPtr p = ab().find(peer);
        QVERIFY(p);
        // The dialog gets its own copy of the peer, so the test can go on using p for what was
        // stored before.
        setSharedAbPasswordDialog(QStringLiteral("Team"), Peer::copy(*p));
        auto *d = dialog("setSharedAbPasswordDialog");
        QVERIFY(labelTexts(d).contains(title));
        QVERIFY(part<QWidget>(d, "shareWarning")->isVisible()); // a shared book
        auto *ok = part<QPushButton>(d, "okButton");
        auto *remove = d->findChild<QPushButton *>(QStringLiteral("removeButton"));
        // There is something to remove only when the peer already has a password: t1 has one, t2
        // does not.
        QCOMPARE(remove != nullptr, !p->password.isEmpty());
        QVERIFY(!ok->isEnabled());
        auto *edit = d->findChild<QLineEdit *>();
        QTRY_VERIFY(edit->hasFocus());
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        if (!p->password.isEmpty() && action == QLatin1String("ok"))
            screenshot(d, QStringLiteral("ab-shared-password-change"));
        QTest::keyClick(edit, Qt::Key_Return); // nothing typed: nothing happens
        QTest::qWait(100);
        QVERIFY(shownNamed(host, QStringLiteral("setSharedAbPasswordDialog")));
        QVERIFY(requestsTo(server.requests(), "/api/ab/peer/update/g-team").empty());
        if (action == QLatin1String("remove")) {
            remove->click();
        } else {
            QTest::keyClicks(edit, typed);
            QVERIFY(ok->isEnabled());
            QTest::keyClick(edit, Qt::Key_Return);
        }
        // The dialog closes in the refused case too; the refusal is told by the toast, unlike in
        // the dialog for adding peers, which stays open.
        QVERIFY(gone("setSharedAbPasswordDialog"));
        const json puts = requestsTo(server.requests(), "/api/ab/peer/update/g-team");
        QCOMPARE(puts.size(), size_t(1));
        // Removing sends the digest of an empty text under "password" and does not leave the field
        // out.
        const QString sentPassword = action == QLatin1String("remove") ? QString() : typed;
        QCOMPARE(bodyOf(puts[0]), json({{"id", peer.toStdString()}, {"password", AccountServer::digest(sentPassword).toStdString()}}));
        // What the server keeps (its state holds the clear text).
        json kept;
        // Walks the server's own state to the peer in "Team". This shows what was really kept,
        // which the request body alone cannot: a refused request has a correct body but must
        // change nothing.
        const json state = server.state();
        for (const auto &b : state["books"])
            if (b["name"] == json("Team"))
                for (const auto &q : b["peers"])
                    if (q["id"] == json(peer.toStdString()))
                        kept = q;
        QVERIFY(kept.is_object());
        // What books() gave the peer at the start: t1 had "x" and t2 nothing. After a refusal this
        // value must still be there.
        const QString before = peer == QLatin1String("t1") ? QStringLiteral("x") : QString();
        QCOMPARE(QString::fromStdString(kept.value("password", "")), serverRefuses ? before : stored);
        if (serverRefuses)
            QTRY_COMPARE(toasts(), QStringList({"red:No write access"}));
        else
            QTRY_COMPARE(toasts(), QStringList({"Successful"}));
    }

    void sharedPasswordInThePersonalBookHasNoWarning()
    {
        fresh(true);
        // p1 lies in the personal book and has no password, so both the warning about sharing and
        // the button for removing must be missing.
        setSharedAbPasswordDialog(QStringLiteral("My address book"), Peer::copy(*ab().find(QStringLiteral("p1"))));
        auto *d = dialog("setSharedAbPasswordDialog");
        QVERIFY(!d->findChild<QWidget *>(QStringLiteral("shareWarning")));
        QVERIFY(!d->findChild<QPushButton *>(QStringLiteral("removeButton")));
        QTest::keyClick(d, Qt::Key_Escape);
        QVERIFY(gone("setSharedAbPasswordDialog"));
    }
};

QTEST_MAIN(TstAbDialogs)
#include "tst_ab_dialogs.moc"
