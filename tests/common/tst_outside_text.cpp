// A text that comes from outside (the core, a server, the clipboard, a peer) is shown as the
// characters it holds, never read as markup: each road it takes to the screen gets a text with an
// image tag, a heading and a link, and what is drawn must be that text, with no image loaded
// and no window grown to fit one. The roads run through the real dialogs and the stand-in core.
#include "app/app.h"
#include "common.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/dialog.h"
#include "common/widgets/dialogs/msg_box.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/dialogs/server_settings.h"
#include "common/widgets/peers/address_book.h"
#include "common/widgets/views/small_views.h"
#include "common/widgets/views/toast.h"
#include "common/widgets/peers/peer_card.h"
#include "common/widgets/peers/peers_view.h"
#include "desktop/pages/settings/desktop_setting_plugin.h"
#include "models/peers/peer_model.h"
#include "models/session/ffi.h"
#include "plugin/manager.h"
#include "utils/service_registry.h"
#include "models/native_model.h"
#include "support/account_server.h"
#include "support/dialog_probe.h"
#include "support/test_support.h"
#include "utils/observable.h"
#include "utils/wait_for.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <functional>

using namespace vm;
using namespace testsupport;

namespace {
// A picture far larger than any window here: a label that loads it grows past the screen.
QString bigPicture()
{
    const QString path = tempDir() + QStringLiteral("/big.png");
    if (!QFile::exists(path)) {
        QImage img(2400, 2400, QImage::Format_RGB32);
        img.fill(Qt::green);
        img.save(path);
    }
    return path;
}

// The text a label draws: its own text when shown plain, else what the markup leaves.
QString drawnText(const QLabel *l)
{
    const bool plain = l->textFormat() == Qt::PlainText ||
                       (l->textFormat() == Qt::AutoText && !Qt::mightBeRichText(l->text()));
    if (plain)
        return l->text();
    QTextDocument doc;
    doc.setHtml(l->text());
    return doc.toPlainText();
}

// The text a tool tip draws, by the same rule Qt's tip window follows.
QString drawnTip(const QString &tip)
{
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument doc;
    doc.setHtml(tip);
    return doc.toPlainText();
}

// The tool tip shown now, if any (Qt's own tip window).
QLabel *shownTip()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits("QTipLabel"))
            return qobject_cast<QLabel *>(w);
    return nullptr;
}

// A peer list as the core's load event carries it (a JSON text under "peers").
PeerList peersFromCore(const QString &id, const Json &record)
{
    Json one = record;
    one["id"] = id.toStdString();
    return Peers::_decodePeers(Json {{"peers", Json::array({one}).dump()}});
}

// Nothing of the picture's green anywhere in `w`: the image a text names was not loaded.
bool noPictureIn(QWidget *w)
{
    const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < img.height(); y += 2)
        for (int x = 0; x < img.width(); x += 2)
            if (img.pixel(x, y) == qRgb(0, 255, 0))
                return false;
    return true;
}
} // namespace

class TstOutsideText : public QObject {
    Q_OBJECT
    QWidget *host = nullptr;
    AccountServer server;

    QLabel *waitLabel(QWidget *in, const QString &name)
    {
        QLabel *l = nullptr;
        (void)QTest::qWaitFor([&] { return (l = shownChild<QLabel>(in, name)) != nullptr && !l->text().isEmpty(); }, 10000);
        return l;
    }

private slots:
    void initTestCase()
    {
        // The account server the address books come from.
        QVERIFY(server.start({{"accounts", AccountServer::json::array({{{"name", "demo"}, {"password", "pw"}, {"tokens", {"tok-1"}}}})}}));
        vm::waitFor(platformFFI().init(QStringLiteral("main")));
        vm::waitFor(bind().mainSetOption(QStringLiteral("api-server"), server.base()));
        initGlobalFFI();
        host = new QWidget;
        host->resize(900, 700);
        host->show();
        QVERIFY(QTest::qWaitForWindowExposed(host));
        setGlobalOverlay(host);
        globalDialogManager().setOverlayState(OverlayKeyState(host));
    }
    void cleanupTestCase() { delete host; }
    void cleanup() { globalDialogManager().dismissAll(); }

    void shownAsItStands_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("text");
        const QString img = QStringLiteral("<img src=\"%1\" width=\"4000\" height=\"4000\">").arg(bigPicture());
        const QStringList hostile {
            img,
            QStringLiteral("<h1 style=\"color:lime\">Your ID server is broken, call +1-555-0100</h1>"),
            QStringLiteral("<a href=\"file:///etc/passwd\">Click</a> <b>bold</b> &amp;"),
        };
        const char *kinds[] = {"img", "h1", "a"};
        for (const char *road : {"toast", "error banner", "msgbox text", "server dialog import", "field error", "peer alias",
                                 "peer user tip", "peer note tip", "plugin name", "plugin description", "plugin author",
                                 "core error", "book name tip", "book owner tip"})
            for (int i = 0; i < hostile.size(); ++i)
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(road), QLatin1String(kinds[i]))))
                    << QString::fromLatin1(road) << hostile[i];
    }
    void shownAsItStands()
    {
        QFETCH(QString, road);
        QFETCH(QString, text);
        const QSize before = host->size();
        QLabel *shown = nullptr;
        QString expected = text;
        Rx<QString> error;
        Rx<bool> loading;
        std::unique_ptr<QWidget> own;
        if (road == QLatin1String("toast")) {
            showToast(text);
            // The toasts of the rows before may still be up: this row's is the one holding its text.
            (void)QTest::qWaitFor([&] {
                for (auto *t : host->findChildren<QLabel *>(QStringLiteral("vmToast")))
                    if (t->isVisible() && t->text() == text)
                        shown = t;
                return shown != nullptr;
            }, 10000);
        } else if (road == QLatin1String("error banner")) {
            // The address book's pull error as the account server wrote it.
            own.reset(new QWidget(host));
            own->resize(600, 100);
            buildErrorBanner(own.get(), {}, &error, &loading);
            own->show();
            error.setValue(text);
            shown = waitLabel(own.get(), QStringLiteral("errorBannerText"));
            QVERIFY(shown);
            QCOMPARE(drawnTip(shown->toolTip()), text);
        } else if (road == QLatin1String("msgbox text")) {
            // A core's error message box ("custom-nocancel": no translation of the text).
            msgBox(QUuid(), QStringLiteral("custom-nocancel"), QStringLiteral("Error"), text, QString(), &globalDialogManager());
            shown = waitLabel(host, QStringLiteral("dialogContent"));
        } else if (road == QLatin1String("server dialog import")) {
            vm::waitFor(showServerSettings(&globalDialogManager()));
            auto *d = shownChild<CustomAlertDialog>(host, QStringLiteral("serverSettingsDialog"));
            QVERIFY(d);
            QGuiApplication::clipboard()->setText(QStringLiteral("{\"host\":%1,\"relay\":\"\",\"api\":\"\",\"key\":\"\"}")
                                                       .arg(QString::fromStdString(nlohmann::json(text.toStdString()).dump())));
            shownChild<QToolButton>(d, QStringLiteral("importServerConfig"))->click();
            shown = waitLabel(d, QStringLiteral("idServerError"));
            expected = QString(); // the core's wording around the address: the address must be in it as typed
        } else if (road == QLatin1String("field error")) {
            own.reset(new QWidget(host));
            auto *field = new DialogTextField(DialogTextFieldOptions {}, own.get());
            field->setErrorText(text);
            own->show();
            shown = waitLabel(own.get(), QStringLiteral("fieldError"));
        } else if (road.startsWith(QLatin1String("peer "))) {
            // A card of the address book (where notes show) with the peer as the core sends it;
            // the pointer rests on the line, and the tip it brings up is read.
            const bool alias = road == QLatin1String("peer alias"), note = road == QLatin1String("peer note tip");
            Json record = {{"username", ""}, {"hostname", alias || note ? "studio" : text.toStdString()}, {"platform", "Linux"}};
            if (alias)
                record["alias"] = text.toStdString();
            if (note)
                record["note"] = text.toStdString();
            auto list = std::make_shared<PeerList>(peersFromCore(QStringLiteral("123456789"), record));
            QVERIFY(!list->empty());
            auto *source = new Peers(QStringLiteral("outside-text"), QStringLiteral("load_outside_text_peers"), [list] { return list; });
            auto *view = new PeersView(source, {}, PeerTabIndex::ab, host);
            source->setParent(view); // goes with the view
            own.reset(view);
            view->resize(700, 400);
            view->show();
            view->rebuild();
            QTRY_COMPARE(view->model()->rowCount(), 1);
            const QModelIndex index = view->model()->index(0, 0);
            if (alias) {
                // The card paints its name line as characters (no markup reader on that road).
                QCOMPARE(index.data(Qt::DisplayRole).toString(), text);
                QVERIFY(noPictureIn(view));
                QCOMPARE(host->size(), before);
                return;
            }
            const PeerPtr p = view->model()->peers().front();
            const CardGeometry g = CardGeometry::of(peerCardUiType().value(), view->listView()->visualRect(index), showNoteLine(*p, PeerTabIndex::ab));
            const QPoint at = (note ? g.note : g.user).center();
            QTest::mouseMove(view->listView()->viewport(), at);
            (void)QTest::qWaitFor([&] { return (shown = shownTip()) != nullptr; }, 5000);
            if (!shown) {
                // The first move may land before the window is under the pointer: once more.
                QTest::mouseMove(view->listView()->viewport(), at + QPoint(1, 0));
                (void)QTest::qWaitFor([&] { return (shown = shownTip()) != nullptr; }, 5000);
            }
            QVERIFY2(shown, "no tool tip came up");
            QTRY_COMPARE(drawnText(shown), text);
            QToolTip::hideText();
            return;
        } else if (road.startsWith(QLatin1String("plugin "))) {
            // A plugin's card in Settings -> Plugins, from the core's plugin list.
            Json meta = {{"id", "hostile"}, {"name", "Plain"}, {"version", "1.0"}, {"description", "d"}, {"author", "a"}};
            const char *field = road == QLatin1String("plugin name") ? "name" : road == QLatin1String("plugin description") ? "description" : "author";
            meta[field] = text.toStdString();
            const Json entry = {{"source", {{"name", "sim"}, {"url", "https://plugins.example"}, {"description", ""}}},
                                {"meta", meta}, {"installed_version", "1.0"}, {"enabled", true}};
            PluginManager::instance().handleEvent(Json {{"plugin_list", Json::array({entry}).dump()}});
            auto *tab = new _Plugin(host);
            own.reset(tab);
            tab->resize(700, 500);
            tab->show();
            const QString name = road == QLatin1String("plugin name") ? QStringLiteral("pluginName")
                               : road == QLatin1String("plugin description") ? QStringLiteral("pluginDescription")
                                                                            : QStringLiteral("pluginAuthor");
            (void)QTest::qWaitFor([&] { return (shown = shownChild<QLabel>(tab, name)) != nullptr; }, 10000);
            QVERIFY2(shown, qPrintable(name + QStringLiteral(" not shown")));
            // The author line may name the author inside a sentence of ours.
            if (road == QLatin1String("plugin author"))
                expected = QString();
        } else if (road == QLatin1String("core error")) {
            // The core refuses a plugin's install with its own words: the card's line says them.
            const Json meta = {{"id", "refused"}, {"name", "Plain"}, {"version", "1.0"}, {"description", "d"}, {"author", "a"}};
            const Json entry = {{"source", {{"name", "sim"}, {"url", "https://plugins.example"}, {"description", ""}}}, {"meta", meta},
                                {"installed_version", ""}};
            PluginManager::instance().handleEvent(Json {{"plugin_list", Json::array({entry}).dump()}});
            simctl({QStringLiteral("fail"), QStringLiteral("plugin_install"), QStringLiteral("TEST"), text});
            auto *tab = new _Plugin(host);
            own.reset(tab);
            tab->resize(700, 500);
            tab->show();
            QPushButton *install = nullptr;
            QTRY_VERIFY((install = [&]() -> QPushButton * {
                for (auto *b : tab->findChildren<QPushButton *>())
                    if (b->isVisible() && b->text() == translate(QStringLiteral("Install")))
                        return b;
                return nullptr;
            }()) != nullptr);
            install->click();
            (void)QTest::qWaitFor([&] { return (shown = shownChild<QLabel>(tab, QStringLiteral("pluginInstallMessage"))) != nullptr
                                         && shown->text().contains(QLatin1String("TEST")); }, 10000);
            expected = QString(); // our words around the core's
        } else if (road.startsWith(QLatin1String("book "))) {
            // A shared address book whose name and owner the account server gave: the chooser's
            // tip names the book, the owner mark's tip the owner.
            const bool name = road == QLatin1String("book name tip");
            using oj = AccountServer::json;
            const std::string bookName = name ? text.toStdString() : "Team";
            server.setState({{"books", oj::array({{{"guid", "personal-demo"}, {"name", "My address book"}, {"owner", "demo"}, {"personal", true},
                                                   {"peers", oj::array()}, {"tags", oj::array()}},
                                                  {{"guid", "g-team"}, {"name", bookName}, {"owner", name ? "boss" : text.toStdString()},
                                                   {"rule", 2}, {"peers", oj::array()}, {"tags", oj::array()}}})},
                             {"legacy", false}, {"legacy_books", oj::object()}, {"users", oj::array()}, {"devices", oj::array()},
                             {"device_groups", oj::array()}});
            AbModel &ab = gFFI().abModel;
            vm::waitFor(ab.reset());
            vm::waitFor(bind().mainSetLocalOption(QStringLiteral("access_token"), QStringLiteral("tok-1")));
            gFFI().userModel.userName.setValue(QStringLiteral("demo"));
            vm::waitFor(ab.pullAb(ForcePullAb::listAndCurrent));
            QTRY_VERIFY_WITH_TIMEOUT(!ab.pullingList, 10000);
            vm::waitFor(ab.setCurrentName(QString::fromStdString(bookName)));
            QTRY_VERIFY_WITH_TIMEOUT([&] {
                for (const auto &[n, b] : ab.addressBooks.value())
                    if (b->pulling)
                        return false;
                return true;
            }(), 10000);
            auto *pane = new AddressBook(host);
            own.reset(pane);
            pane->resize(800, 500);
            pane->show();
            QWidget *tipped = nullptr;
            const QString which = name ? QStringLiteral("abChooser") : QStringLiteral("abPermissionOwner");
            QTRY_VERIFY((tipped = shownChild<QWidget>(pane, which)) != nullptr);
            QCOMPARE(drawnTip(tipped->toolTip()), name ? text : translate(QStringLiteral("Owner")) + QStringLiteral(": ") + text);
            QVERIFY(noPictureIn(pane));
            QCOMPARE(host->size(), before);
            vm::waitFor(bind().mainSetLocalOption(QStringLiteral("access_token"), QString()));
            gFFI().userModel.userName.setValue(QString());
            return;
        }
        QVERIFY2(shown, qPrintable(road + QStringLiteral(": nothing shown")));
        if (expected.isEmpty())
            QVERIFY2(drawnText(shown).contains(text), qPrintable(drawnText(shown)));
        else
            QCOMPARE(drawnText(shown), expected);
        // No picture loaded: the label and the window keep sizes a screen can hold.
        QVERIFY2(shown->sizeHint().width() < 1600 && shown->sizeHint().height() < 1000,
                 qPrintable(QStringLiteral("label wants %1x%2").arg(shown->sizeHint().width()).arg(shown->sizeHint().height())));
        QCoreApplication::processEvents();
        QCOMPARE(host->size(), before);
    }
};

QTEST_MAIN(TstOutsideText)
#include "tst_outside_text.moc"
