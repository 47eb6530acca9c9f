// A tour of what a person sees: each state (window role, page, look) is opened by a run of this
// program of its own, as the real roles start, on the stand-in core, and every shown widget is
// checked on the screen: no text cut (font metrics against its contents rectangle, unless it
// elides on purpose and shows the whole text as its tool tip), no raw translation key or unfilled
// "{...}", opaque popups and menus, and text readable against what is drawn behind it (contrast
// of at least 3:1). A picture of each state is saved under the build folder (tour/).
//
// The looks: light, dark, German, and QT_SCALE_FACTOR=2 (which must be set before the
// application starts: hence a run per state).
#include "desktop/widgets/remote/remote_image_view.h"
#include "app/app.h"
#include "common.h"
#include "common/theme.h"
#include "desktop/pages/home/desktop_tab_page.h"
#include "desktop/pages/settings/desktop_setting_controls.h"
#include "desktop/pages/settings/desktop_setting_page.h"
#include "common/widgets/account/login.h"
#include "common/widgets/dialogs/overlay_dialog_manager.h"
#include "common/widgets/dialogs/server_settings.h"
#include "common/widgets/views/toast.h"
#include "common/widgets/peers/peers_view.h"
#include "desktop/widgets/tabs/desktop_tab_controller.h"
#include "desktop/widgets/toolbar/toolbar_menu_kit.h"
#include "platform/window_host.h"
#include "models/native_model.h"
#include "support/dialog_probe.h"
#include "support/screen_colours.h"
#include "support/test_support.h"
#include "utils/wait_for.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QThread>
#include <QTimer>
#include <QTextDocument>
#include <QToolButton>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

using namespace vm;

namespace {

struct Look {
    const char *name;
    const char *theme; // stored "theme"
    const char *lang;  // stored "lang"
    const char *scale; // QT_SCALE_FACTOR, or null
};
const Look kLooks[] = {
    {"light", "light", "en", nullptr},
    {"dark", "dark", "en", nullptr},
    {"german", "light", "de", nullptr},
    {"scale2", "light", "en", "2"},
};

// The states of the main window: its home page and each settings tab.
const char *const kMainPages[] = {"home", "general", "safety", "network", "display", "account", "printer", "about"};

// Faults the tour finds in areas other changes mend: each is expected to fail, with its reason,
// until that change lands (then its line goes).
struct Known {
    const char *fault;
    const char *reason;
};
const std::vector<Known> kKnown = {
};

QString tourDir() { return QDir(testsupport::binDir()).absoluteFilePath(QStringLiteral("../tour")); }

// ---- the checks, run inside the state's own program ----

using testsupport::contrast;
using testsupport::luminance;

// What is behind a label's text in `r` of the window's picture: the colour drawn most, colours
// counted in steps of 16 (a gradient is one ground) and the text's own colour left out.
QColor backgroundIn(const QImage &img, QRect r, const QColor &text)
{
    r = r.intersected(img.rect());
    auto near = [](QRgb a, const QColor &b) {
        return std::abs(qRed(a) - b.red()) + std::abs(qGreen(a) - b.green()) + std::abs(qBlue(a) - b.blue()) < 48;
    };
    QHash<QRgb, int> counts;
    QHash<QRgb, QRgb> sample;
    for (int y = r.top(); y <= r.bottom(); y += 2)
        for (int x = r.left(); x <= r.right(); x += 2) {
            const QRgb p = img.pixel(x, y);
            if (near(p, text))
                continue;
            const QRgb bucket = qRgb(qRed(p) & 0xf0, qGreen(p) & 0xf0, qBlue(p) & 0xf0);
            ++counts[bucket];
            sample.insert(bucket, p);
        }
    if (counts.isEmpty())
        return text; // nothing but text colour: a ground the same as the text
    QRgb best = 0;
    int n = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > n) {
            n = it.value();
            best = it.key();
        }
    return QColor::fromRgb(sample.value(best));
}

QString shownTextOf(const QLabel *l)
{
    if (l->textFormat() == Qt::PlainText || (l->textFormat() == Qt::AutoText && !Qt::mightBeRichText(l->text())))
        return l->text();
    QTextDocument d;
    d.setHtml(l->text());
    return d.toPlainText();
}

QString describe(const QWidget *w)
{
    return QStringLiteral("%1 \"%2\"").arg(QLatin1String(w->metaObject()->className()),
                                           w->objectName().isEmpty() ? QStringLiteral("-") : w->objectName());
}

bool rawKey(const QString &t)
{
    static const QRegularExpression key(QStringLiteral("^[a-z0-9]+([_-][a-z0-9]+){2,}$|^[A-Za-z0-9]+(_[A-Za-z0-9]+)+$|[_-](tip|title|desc|label|hint)$"));
    static const QRegularExpression braces(QStringLiteral("\\{[^{}]*\\}"));
    return key.match(t.trimmed()).hasMatch() || braces.match(t).hasMatch();
}

bool elidedOnPurpose(const QWidget *w, const QString &text)
{
    return text.contains(QChar(0x2026)) && !w->toolTip().isEmpty();
}

// Whether a widget paints a ground of its own: almost none of its picture is see-through
// (rounded corners are).
bool opaque(QWidget *w)
{
    const QImage img = w->grab().toImage();
    qint64 clear = 0, all = 0;
    for (int y = 0; y < img.height(); y += 2)
        for (int x = 0; x < img.width(); x += 2) {
            ++all;
            clear += qAlpha(img.pixel(x, y)) < 250;
        }
    return all > 0 && clear * 10 < all;
}

// Every fault of the widgets shown in `top`, one line each.
QStringList faultsOf(QWidget *top)
{
    QStringList out;
    // As a person sees it: a remote picture lives in a window of its own, which a widget's grab
    // leaves out.
    const QImage shot = RemoteImageView::grabAsShown(top);
    const qreal dpr = shot.devicePixelRatio();
    for (QWidget *w : top->findChildren<QWidget *>()) {
        if (!w->isVisible() || w->width() <= 0 || w->height() <= 0)
            continue;
        // Only what lies inside the window's shown part counts (a scrolled-away row is not seen).
        const QRect inTop(w->mapTo(top, QPoint(0, 0)), w->size());
        if (!top->rect().intersects(inTop))
            continue;
        if (auto *l = qobject_cast<QLabel *>(w)) {
            const QString text = shownTextOf(l);
            if (text.trimmed().isEmpty())
                continue;
            if (rawKey(text))
                out << describe(l) + QStringLiteral(": raw key or unfilled braces: ") + text;
            const QRect cr = l->contentsRect();
            const QFontMetrics fm(l->font());
            if (l->wordWrap()) {
                const int need = l->heightForWidth(l->width());
                if (need > l->height() + 1)
                    out << describe(l) + QStringLiteral(": wrapped text needs %1 px, has %2: ").arg(need).arg(l->height()) + text;
            } else if (!elidedOnPurpose(l, text)) {
                for (const QString &line : text.split(QLatin1Char('\n')))
                    if (fm.horizontalAdvance(line) > cr.width() + 1)
                        out << describe(l) + QStringLiteral(": cut (%1 of %2 px): ").arg(cr.width()).arg(fm.horizontalAdvance(line)) + line;
                if (fm.height() * text.count(QLatin1Char('\n')) + fm.height() > cr.height() + 2)
                    out << describe(l) + QStringLiteral(": cut in height (%1 px for %2): ").arg(cr.height()).arg(fm.height()) + text;
            }
            if (l->isEnabled() && inTop.intersected(top->rect()) == inTop) {
                const QColor fg = l->palette().color(l->foregroundRole());
                const QRect px(QPointF(inTop.topLeft()).toPoint() * dpr, inTop.size() * dpr);
                const QColor bg = backgroundIn(shot, px, fg);
                if (fg.alpha() > 0 && contrast(fg, bg) < 3.0)
                    out << describe(l) + QStringLiteral(": contrast %1 (%2 on %3): ").arg(contrast(fg, bg), 0, 'f', 2)
                                             .arg(fg.name(), bg.name()) + text;
            }
        } else if (auto *b = qobject_cast<QAbstractButton *>(w)) {
            const QString text = b->text();
            if (text.trimmed().isEmpty() || qobject_cast<QComboBox *>(b->parentWidget()))
                continue;
            if (rawKey(text))
                out << describe(b) + QStringLiteral(": raw key or unfilled braces: ") + text;
            // A tool button's glyph needs its own width; other buttons their whole size hint
            // (padding and frame are part of what shows the text whole).
            const int need = qobject_cast<QToolButton *>(b) ? QFontMetrics(b->font()).horizontalAdvance(text)
                                                            : b->sizeHint().width();
            if (!elidedOnPurpose(b, text) && need > b->width() + 1)
                out << describe(b) + QStringLiteral(": cut (%1 of %2 px): ").arg(b->width()).arg(need) + text;
        } else if (auto *c = qobject_cast<QComboBox *>(w)) {
            const QString text = c->currentText();
            if (rawKey(text))
                out << describe(c) + QStringLiteral(": raw key or unfilled braces: ") + text;
        } else if (auto *row = qobject_cast<ToolbarMenuRow *>(w)) {
            // A toolbar menu's row paints its label, cut with an ellipsis to its width: it is
            // whole when the row is as wide as it asks to be.
            const QString text = row->label();
            if (rawKey(text))
                out << describe(row) + QStringLiteral(": raw key or unfilled braces: ") + text;
            const int need = static_cast<QWidget *>(row)->sizeHint().width();
            if (need > row->width() + 1)
                out << describe(row) + QStringLiteral(": cut (%1 of %2 px): ").arg(row->width()).arg(need) + text;
        } else if (auto *radio = qobject_cast<QRadioButton *>(w); radio && radio->isEnabled() && inTop.intersected(top->rect()) == inTop) {
            // Its circle stands out from the ground; in the dark theme the chosen one's dot is in
            // a colour, not grey.
            QStyleOptionButton opt;
            opt.initFrom(radio);
            const QRect ind = radio->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &opt, radio)
                                  .translated(inTop.topLeft());
            const QRect px(QPointF(ind.topLeft()).toPoint() * dpr, ind.size() * dpr);
            const QColor ground = backgroundIn(shot, px.adjusted(-4 * dpr, 0, 0, 0), QColor(1, 2, 3));
            double best = 1.0;
            QColor centre;
            for (int y = px.top(); y <= px.bottom(); ++y)
                for (int x = px.left(); x <= px.right(); ++x)
                    if (shot.rect().contains(x, y))
                        best = std::max(best, contrast(QColor::fromRgb(shot.pixel(x, y)), ground));
            if (shot.rect().contains(px.center()))
                centre = QColor::fromRgb(shot.pixel(px.center()));
            if (best < 3.0)
                out << describe(radio) + QStringLiteral(": its circle hardly shows (contrast %1 on %2)").arg(best, 0, 'f', 2).arg(ground.name());
            if (MyTheme::isDark() && radio->isChecked() && centre.isValid() && centre.hsvSaturationF() < 0.3)
                out << describe(radio) + QStringLiteral(": the chosen dot is grey (%1)").arg(centre.name());
        } else if (auto *line = qobject_cast<QFrame *>(w); line && !qobject_cast<QLabel *>(w) && inTop.intersected(top->rect()) == inTop
                   && ((line->height() <= 2 && line->width() >= 20) || (line->width() <= 2 && line->height() >= 20))) {
            // A divider is a soft line (the theme's divider colour is black or white at 38 %):
            // neither hard black on the light ground nor white on the dark.
            const bool across = line->height() <= 2;
            const QPoint mid = inTop.center();
            const QPoint on(QPointF(mid).toPoint() * dpr);
            const QPoint beside = across ? QPoint(on.x(), int((inTop.top() - 3) * dpr)) : QPoint(int((inTop.left() - 3) * dpr), on.y());
            if (shot.rect().contains(on) && shot.rect().contains(beside)) {
                const double c = contrast(QColor::fromRgb(shot.pixel(on)), QColor::fromRgb(shot.pixel(beside)));
                if (c > 4.5)
                    out << describe(line) + QStringLiteral(": a hard divider (%1 on %2, contrast %3)")
                                                .arg(QColor::fromRgb(shot.pixel(on)).name(), QColor::fromRgb(shot.pixel(beside)).name())
                                                .arg(c, 0, 'f', 2);
            }
        } else if (auto *bar = qobject_cast<QScrollBar *>(w); bar && MyTheme::isDark() && inTop.intersected(top->rect()) == inTop) {
            // In the dark theme the band a scroll bar runs in is dark too (no light strip).
            const QRect px(QPointF(inTop.topLeft()).toPoint() * dpr, inTop.size() * dpr);
            const QColor ground = backgroundIn(shot, px, QColor(1, 2, 3));
            if (luminance(ground) > 0.4)
                out << describe(bar) + QStringLiteral(": a light band (%1) in the dark theme").arg(ground.name());
        }
        // An in-window menu paints its own ground (its holder alone may be see-through).
        if (w->objectName() == QLatin1String("vmPopupMenu") && w->parentWidget()
            && w->parentWidget()->objectName() != QLatin1String("vmRightMenuHolder") && !opaque(w))
            out << describe(w) + QStringLiteral(": menu not opaque");
        else if (w->objectName() == QLatin1String("vmRightMenuHolder")) {
            bool any = false;
            for (QWidget *inner : w->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
                any = any || (inner->isVisible() && opaque(inner));
            if (!any)
                out << describe(w) + QStringLiteral(": menu not opaque");
        }
    }
    for (QWidget *p : QApplication::topLevelWidgets()) {
        if (!p->isVisible() || !(p->windowFlags() & Qt::Popup) || qobject_cast<QMenu *>(p) == nullptr)
            continue;
        if (!opaque(p))
            out << describe(p) + QStringLiteral(": popup not opaque");
    }
    return out;
}

// ---- one state's own program ----

// The peer every connection of the tour goes to (the stand-in has it).
const char *const kPeer = "111222333";

// The connection windows' roles: the launch that opens each, as a person's link would.
struct ConnectionRole {
    const char *role;
    const char *flag;
};
const ConnectionRole kConnectionRoles[] = {
    {"remote", "--connect"}, {"files", "--file-transfer"}, {"terminal", "--terminal"}, {"forward", "--port-forward"},
};
bool isConnectionRole(const QString &role)
{
    for (const auto &c : kConnectionRoles)
        if (role == QLatin1String(c.role))
            return true;
    return false;
}

QWidget *waitTopLevel(const char *className, int ms = 30000)
{
    QWidget *found = nullptr;
    const bool shown = QTest::qWaitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->inherits(className))
                found = w;
        return found != nullptr;
    }, ms);
    return shown ? found : nullptr;
}

template <class T = QWidget>
T *shownIn(QWidget *top, const QString &name)
{
    for (T *w : top->findChildren<T *>(name))
        if (w->isVisible())
            return w;
    return nullptr;
}

QString simctl(const QStringList &args)
{
    QProcess p;
    p.start(testsupport::binDir() + QStringLiteral("/velmoran-simctl"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

int fault(const char *text)
{
    std::printf("FAULT %s\n", text);
    std::fflush(stdout);
    return 2;
}

// A right press on a tab's label, as a person opens its menu; again until the menu shows (a
// connection's tab menu opens once the peer is known).
bool openTabMenu(QWidget *top, const QString &labelPart)
{
    return QTest::qWaitFor([&] {
        if (shownIn(top, QStringLiteral("vmRightMenuHolder")))
            return true;
        for (QLabel *l : top->findChildren<QLabel *>())
            if (l->isVisible() && l->text().contains(labelPart)) {
                QTest::mousePress(l, Qt::RightButton, {}, l->rect().center());
                QTest::mouseRelease(l, Qt::RightButton, {}, l->rect().center());
                break;
            }
        return QTest::qWaitFor([&] { return shownIn(top, QStringLiteral("vmRightMenuHolder")) != nullptr; }, 1000);
    }, 20000);
}

int settleAndCheck(QWidget *top, const QString &look, const QString &role, const QString &page);

// Main-window states besides the home page and the settings tabs: a dialog or a menu over it.
int visitMainOverlay(QWidget *top, const QString &page)
{
    static std::optional<QCoro::Task<std::optional<bool>>> signIn;
    static std::optional<QCoro::Task<void>> server;
    if (page == QLatin1String("signin")) {
        signIn.emplace(loginDialog());
        if (!QTest::qWaitFor([&] { return shownIn(top, QStringLiteral("loginDialog")) != nullptr; }, 15000))
            return fault("the sign-in dialog did not show");
    } else if (page == QLatin1String("server")) {
        server.emplace(showServerSettings(&globalDialogManager()));
        if (!QTest::qWaitFor([&] { return shownIn(top, QStringLiteral("serverSettingsDialog")) != nullptr; }, 15000))
            return fault("the ID/relay server dialog did not show");
    } else if (page == QLatin1String("toast")) {
        showToast(translate(QStringLiteral("Copied")));
        if (!QTest::qWaitFor([&] { return shownIn(top, QStringLiteral("vmToast")) != nullptr; }, 15000))
            return fault("the toast did not show");
        // It stays up while the state is looked at.
        for (auto *t : top->findChildren<QTimer *>(QStringLiteral("vmToastTimer")))
            t->stop();
    } else if (page == QLatin1String("peer-menu")) {
        PeersView *view = nullptr;
        if (!QTest::qWaitFor([&] {
                for (auto *v : top->findChildren<PeersView *>())
                    if (v->isVisible() && v->model()->rowCount() > 0)
                        view = v;
                return view != nullptr;
            }, 15000))
            return fault("no peer card on the home page");
        const PeerPtr peer = view->model()->peers().front();
        const QRect card = view->listView()->visualRect(view->model()->index(0, 0));
        view->openMenu(peer, view->listView()->viewport()->mapToGlobal(card.center()));
        if (!QTest::qWaitFor([&] { return shownIn(top, QStringLiteral("vmPopupMenuRoute")) != nullptr; }, 15000))
            return fault("the peer card's menu did not open");
    }
    return -1;
}

int visitState(const QString &look, const QString &role, const QString &page)
{
    QWidget *top = nullptr;
    if (role == QLatin1String("main")) {
        auto start = runMainApp();
        top = waitTopLevel("vm::ShellWindow");
        if (!top)
            return fault("no main window shown");
        top->setWindowOpacity(1.0);
        top->resize(1100, 720);
        if (page == QLatin1String("live-dark")) {
            // Settings -> Dark with the home page open behind: back on the home page, every
            // part of it is dark (its left pane was built light).
            DesktopSettingPage::switch2page(SettingsTabKey::general);
            _Radio *dark = nullptr;
            if (!QTest::qWaitFor([&] { return (dark = top->findChild<_Radio *>(QStringLiteral("radio:dark"))) != nullptr; }, 15000))
                return fault("no Dark radio in General");
            dark->tap();
            if (!QTest::qWaitFor([] { return MyTheme::isDark(); }, 10000))
                return fault("the window did not turn dark");
            if (auto *tabs = top->findChild<DesktopTabPage *>())
                tabs->controller()->jumpTo(0);
        } else if (page == QLatin1String("live-german")) {
            // Deutsch chosen in General with the About tab built before: About shows no text of
            // the old language, the composed ones ("Build Date: ...") too.
            DesktopSettingPage::switch2page(SettingsTabKey::about);
            if (!QTest::qWaitFor([&] { return !testsupport::labelTexts(top).filter(QStringLiteral("Build Date")).isEmpty(); }, 15000))
                return fault("the About tab shows no build date");
            DesktopSettingPage::switch2page(SettingsTabKey::general);
            QComboBox *langs = nullptr;
            if (!QTest::qWaitFor([&] {
                    auto *holder = top->findChild<QWidget *>(QStringLiteral("languageCombo"));
                    return holder && (langs = holder->findChild<QComboBox *>()) != nullptr;
                }, 15000))
                return fault("no language drop-down in General");
            const int de = langs->findText(QStringLiteral("Deutsch"));
            if (de < 0)
                return fault("no Deutsch in the language drop-down");
            langs->setCurrentIndex(de);
            emit langs->activated(de);
            if (!QTest::qWaitFor([&] { return translate(QStringLiteral("About")) == QStringLiteral("Über"); }, 10000))
                return fault("the translations did not turn German");
            // English words whose German differs, as the pages compose them ("Incoming: ...").
            const auto leftInEnglish = [&](const char *where) {
                QStringList shown = testsupport::labelTexts(top);
                for (auto *b : top->findChildren<QAbstractButton *>())
                    if (b->isVisible())
                        shown << b->text();
                for (const char *english : {"Build Date", "Fingerprint", "Privacy Statement", "Website", "Incoming", "Outgoing",
                                            "Theme", "Language", "Light", "Dark", "Follow System"})
                    for (const QString &t : shown)
                        if (t == QLatin1String(english) || t.startsWith(QLatin1String(english) + QStringLiteral(":")))
                            std::printf("FAULT left in the old language on %s: %s\n", where, qPrintable(t));
            };
            // The General tab the language was chosen in follows too, while it stays open.
            if (!QTest::qWaitFor([&] { return !testsupport::labelTexts(top).filter(QStringLiteral("Sprache")).isEmpty(); }, 10000))
                std::printf("FAULT the General tab did not turn German\n");
            leftInEnglish("General");
            DesktopSettingPage::switch2page(SettingsTabKey::about);
            if (!QTest::qWaitFor([&] { return !testsupport::labelTexts(top).filter(QStringLiteral("Erstellungsdatum")).isEmpty(); }, 15000))
                std::printf("FAULT the About tab did not turn German\n");
            leftInEnglish("About");
        } else if (page == QLatin1String("signin") || page == QLatin1String("server") || page == QLatin1String("peer-menu")
                   || page == QLatin1String("toast")) {
            const int code = visitMainOverlay(top, page);
            if (code >= 0)
                return code;
        } else if (page != QLatin1String("home")) {
            const auto key = settingsTabKeyFromName(page);
            if (!key) {
                std::printf("FAULT no settings tab %s\n", qPrintable(page));
                return 2;
            }
            DesktopSettingPage::switch2page(*key);
            QWidget *tab = nullptr;
            if (!QTest::qWaitFor([&] {
                    for (auto *p : top->findChildren<DesktopSettingPage *>())
                        if (p->isVisible())
                            tab = p;
                    return tab != nullptr;
                }, 15000)) {
                std::printf("FAULT settings tab %s not shown\n", qPrintable(page));
                return 2;
            }
        }
    } else if (role == QLatin1String("install")) {
        auto start = runInstallPage();
        top = waitTopLevel("vm::ShellWindow");
    } else if (role == QLatin1String("cm")) {
        auto start = runConnectionManagerScreen();
        top = waitTopLevel("vm::ShellWindow");
        // A client asking for access; for "left" one that was let in and then went (a client
        // that leaves while still asking keeps its request shown).
        QStringList add {QStringLiteral("client"), QStringLiteral("add"), QStringLiteral("--name"), QStringLiteral("Alice Example")};
        if (page == QLatin1String("left"))
            add << QStringLiteral("--authorized");
        const QString id = simctl(add);
        if (!QTest::qWaitFor([&] { return top && !testsupport::labelTexts(top).filter(QStringLiteral("Alice Example")).isEmpty(); }, 15000))
            std::printf("FAULT the client asking for access is not shown\n");
        if (page == QLatin1String("left")) {
            simctl({QStringLiteral("client"), QStringLiteral("leave"), id});
            if (!QTest::qWaitFor([&] { return !testsupport::labelTexts(top).filter(translate(QStringLiteral("Disconnected"))).isEmpty(); }, 15000))
                std::printf("FAULT the client that left is not shown as disconnected\n");
        }
        const int code = settleAndCheck(top, look, role, page);
        simctl({QStringLiteral("client"), QStringLiteral("leave"), id, QStringLiteral("--close")});
        return code;
    }
    if (!top) {
        std::printf("FAULT no window for %s\n", qPrintable(role));
        return 2;
    }
    return settleAndCheck(top, look, role, page);
}

// The session this window process has with the stand-in (its session streams carry the id).
QString ownSessionId()
{
    const auto state = nlohmann::json::parse(simctl({QStringLiteral("state")}).toStdString(), nullptr, false);
    if (!state.is_object() || !state.contains("streams"))
        return {};
    for (const auto &s : state["streams"])
        if (s.value("scope", "") == "session" && s.value("pid", 0) == int64_t(::getpid()) && s.contains("key"))
            return QString::fromStdString(s["key"].is_string() ? s["key"].get<std::string>() : s["key"].dump());
    return {};
}

// Inside a connection window's own process (started by the main window as it starts every
// window): the page as it opens, then the page's menus and boxes.
int visitConnectionWindow(const QString &look, const QString &role, const QString &page)
{
    QWidget *top = waitTopLevel("vm::ShellWindow", 60000);
    if (!top)
        return fault("no connection window shown");
    top->setWindowOpacity(1.0);
    top->resize(1100, 720);
    if (role == QLatin1String("remote")) {
        // The page has its picture and its pinned toolbar.
        if (!QTest::qWaitFor([&] { return shownIn(top, QStringLiteral("vmDisplayMenuButton")) != nullptr; }, 30000))
            return fault("the remote page shows no toolbar");
        if (page == QLatin1String("display-menu")) {
            auto *b = shownIn<_IconMenuButton>(top, QStringLiteral("vmDisplayMenuButton"));
            b->press();
            if (!QTest::qWaitFor([&] {
                    int rows = 0;
                    for (auto *r : top->findChildren<ToolbarMenuRow *>())
                        rows += r->isVisible();
                    return rows >= 3;
                }, 15000))
                return fault("the Display Settings menu did not open");
        } else if (page == QLatin1String("tab-menu")) {
            if (!openTabMenu(top, QString::fromLatin1(kPeer)))
                return fault("the tab's menu did not open");
        } else if (page == QLatin1String("msgbox")) {
            QString session;
            if (!QTest::qWaitFor([&] { return !(session = ownSessionId()).isEmpty(); }, 15000))
                return fault("no session of this window in the stand-in");
            simctl({QStringLiteral("session-event"), session,
                    QStringLiteral(R"({"name":"msgbox","type":"info","title":"Remote desktop","text":"The remote side has restarted its display.","link":""})")});
            if (!QTest::qWaitFor([&] { return shownIn<QLabel>(top, QStringLiteral("dialogContent")) != nullptr; }, 15000))
                return fault("the core's message box did not show");
        }
    } else if (role == QLatin1String("files")) {
        // Both panes list their folders (the peer's comes over the connection, and always holds
        // files). The local pane shows this machine's home, which may hold nothing it lists (no
        // file that is not hidden): then only the peer's pane fills. Only a bound either way: a
        // pane without rows is not a fault of the page, and the picture is checked regardless.
        const bool homeListsSomething =
            !QDir::home().entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
        const int panesWithRows = homeListsSomething ? 2 : 1;
        (void)QTest::qWaitFor([&] {
            int listed = 0;
            for (auto *v : top->findChildren<QAbstractItemView *>())
                listed += v->isVisible() && v->model() && v->model()->rowCount() > 0;
            return listed >= panesWithRows;
        }, 20000);
    } else if (role == QLatin1String("terminal")) {
        if (page == QLatin1String("tab-menu") && !openTabMenu(top, QString::fromLatin1(kPeer)))
            return fault("the terminal tab's menu did not open");
    }
    return settleAndCheck(top, look, role, page);
}

int settleAndCheck(QWidget *top, const QString &look, const QString &role, const QString &page)
{
    // The page has settled when two pictures a moment apart agree (its texts come from the core).
    QImage last;
    // A page that never holds still (a blinking caret, a spinner) is checked as it is at the
    // bound: the checks below judge what is shown, settled or not.
    (void)QTest::qWaitFor([&] {
        QCoreApplication::processEvents();
        const QImage now = RemoteImageView::grabAsShown(top);
        const bool same = now == last;
        last = now;
        return same;
    }, 8000);
    // What the next paint shows: the layouts that the last texts set asked for are done before
    // it (a status polled a moment ago may have changed a text after the last picture).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QDir().mkpath(tourDir());
    const QString png = tourDir() + QStringLiteral("/%1-%2-%3.png").arg(look, role, page);
    RemoteImageView::grabAsShown(top).save(png);
    std::printf("PICTURE %s\n", qPrintable(png));
    QStringList faults = faultsOf(top);
    if (top->windowIcon().pixmap(32).isNull())
        faults << QStringLiteral("the window has no icon");
    for (const QString &f : faults)
        std::printf("FAULT %s\n", qPrintable(f));
    std::printf("CHECKED %s\n", qPrintable(role));
    std::fflush(stdout);
    return faults.isEmpty() ? 0 : 1;
}

QStringList stateParts() { return qEnvironmentVariable("VELMORAN_TOUR_STATE").split(QLatin1Char('|')); }

// Run from the application object's constructor in a connection window's process: the visit
// starts once its event loop runs, and the process ends with it.
void startWindowVisit()
{
    QTimer::singleShot(0, qApp, [] {
        const QStringList p = stateParts();
        const int code = visitConnectionWindow(p.value(0), p.value(1), p.value(2));
        std::fflush(stdout);
        std::_Exit(code);
    });
}

// The same in the main window that opened the connection: it ends once its window has gone
// (after its visit), or when none came.
void startMainWatch()
{
    QTimer::singleShot(0, qApp, [] {
        auto *timer = new QTimer(qApp);
        auto seen = std::make_shared<bool>(false);
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        QObject::connect(timer, &QTimer::timeout, qApp, [seen, clock] {
            const bool any = !WindowHost::instance().getAllSubWindowIds().isEmpty();
            *seen = *seen || any;
            if (*seen && !any) {
                std::fflush(stdout);
                std::_Exit(0);
            }
            if (clock->elapsed() > 90000)
                std::_Exit(fault(*seen ? "the connection window did not end" : "no connection window was opened"));
        });
        timer->start(100);
    });
}

// ---- the table of states ----

struct State {
    QString look, role, page;
    bool alone = false; // changes the stored look: nothing else runs beside it
    QString name() const { return look + QLatin1Char(' ') + role + QLatin1Char(' ') + page; }
    // States of one group share what the stand-in holds for them (the connection manager's
    // clients; the one main window that opens connections): one of a group at a time.
    QString group() const
    {
        if (role == QLatin1String("cm"))
            return role;
        return isConnectionRole(role) ? QStringLiteral("connection") : QString();
    }
};

QList<State> allStates()
{
    QList<State> out;
    // The connection windows' states, each in every look.
    const struct {
        const char *role, *page;
    } windows[] = {
        {"remote", "page"},  {"remote", "display-menu"}, {"remote", "tab-menu"},     {"remote", "msgbox"},
        {"files", "page"},   {"terminal", "page"},       {"terminal", "tab-menu"},   {"forward", "page"},
    };
    for (const Look &l : kLooks) {
        const QString look = QString::fromLatin1(l.name);
        if (look == QLatin1String("light"))
            for (const char *p : {"live-dark", "live-german"})
                out << State {look, QStringLiteral("main"), QString::fromLatin1(p), true};
        for (const char *p : kMainPages)
            out << State {look, QStringLiteral("main"), QString::fromLatin1(p)};
        for (const char *p : {"signin", "server", "peer-menu", "toast"})
            out << State {look, QStringLiteral("main"), QString::fromLatin1(p)};
        out << State {look, QStringLiteral("install"), QStringLiteral("page")};
        for (const char *p : {"client", "left"})
            out << State {look, QStringLiteral("cm"), QString::fromLatin1(p)};
        for (const auto &w : windows)
            out << State {look, QString::fromLatin1(w.role), QString::fromLatin1(w.page)};
    }
    return out;
}

struct Outcome {
    bool ended = false;
    int exitCode = -1;
    QStringList faults;
    bool checked = false;
};

} // namespace

class TstTour : public QObject {
    Q_OBJECT
    QHash<QString, Outcome> _outcomes;

    void storeLook(const Look &l)
    {
        vm::waitFor(bind().mainSetLocalOption(QStringLiteral("theme"), QString::fromLatin1(l.theme)));
        vm::waitFor(bind().mainSetLocalOption(QStringLiteral("lang"), QString::fromLatin1(l.lang)));
    }

private slots:
    // This program stays a client of the stand-in for the whole tour, so its stores and clients
    // live from one state to the next; it stores each look, then runs that look's states, each
    // in a program of its own (a few at once where they share nothing), and the rows below
    // read what each found.
    void initTestCase()
    {
        // A peer in the recent list, for its card and its menu on the home page.
        const QString world = testsupport::tempDir() + QStringLiteral("/tour-world.json");
        QFile f(world);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(R"({"peers":{"recent":[{"id":"111222333","info":{"username":"alice","hostname":"studio","platform":"Linux"}}]}})");
        f.close();
        qputenv("VELMORAN_SIM_WORLD", world.toUtf8());
        vm::waitFor(platformFFI().init(QStringLiteral("main")));
        // The remote window's toolbar stays out (pinned), as a person who uses it leaves it.
        simctl({QStringLiteral("set"), QStringLiteral("fluxen"), QStringLiteral("remoteMenubarState"), QStringLiteral(R"({"pin":true})")});
        const int width = std::clamp(QThread::idealThreadCount() / 2, 1, 4);
        QList<State> pending = allStates();
        struct Running {
            State state;
            std::unique_ptr<QProcess> proc;
            QElapsedTimer clock;
        };
        std::vector<Running> running;
        QString currentLook;
        const auto finish = [&](Running &r, bool ended) {
            Outcome o;
            o.ended = ended;
            if (!ended) {
                r.proc->kill();
                r.proc->waitForFinished(5000);
            }
            o.exitCode = r.proc->exitCode();
            for (const QByteArray &line : r.proc->readAllStandardOutput().split('\n')) {
                if (line.startsWith("FAULT "))
                    o.faults << QString::fromUtf8(line.mid(6));
                o.checked = o.checked || line.startsWith("CHECKED ");
            }
            _outcomes.insert(r.state.name(), o);
        };
        while (!pending.isEmpty() || !running.empty()) {
            // Reap.
            for (auto it = running.begin(); it != running.end();) {
                if (it->proc->state() == QProcess::NotRunning || it->clock.elapsed() > 120000) {
                    finish(*it, it->proc->state() == QProcess::NotRunning);
                    // A live switch stored a look of its own: the next states start from theirs.
                    if (it->state.alone)
                        for (const Look &l : kLooks)
                            if (currentLook == QLatin1String(l.name))
                                storeLook(l);
                    it = running.erase(it);
                } else {
                    ++it;
                }
            }
            // Start what may start now: states of the current look, one of each group, an
            // "alone" state by itself; a new look once the last one's states are all done.
            bool started = false;
            for (int i = 0; i < pending.size() && int(running.size()) < width; ++i) {
                const State &s = pending[i];
                if (s.look != currentLook) {
                    if (!running.empty())
                        break;
                    currentLook = s.look;
                    for (const Look &l : kLooks)
                        if (currentLook == QLatin1String(l.name))
                            storeLook(l);
                }
                const bool busyGroup = !s.group().isEmpty() && std::any_of(running.begin(), running.end(), [&](const Running &r) {
                    return r.state.group() == s.group();
                });
                const bool aloneRunning = std::any_of(running.begin(), running.end(), [](const Running &r) { return r.state.alone; });
                if (busyGroup || aloneRunning || (s.alone && !running.empty()))
                    continue;
                Running r;
                r.state = s;
                r.proc = std::make_unique<QProcess>();
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                env.insert(QStringLiteral("VELMORAN_TOUR_STATE"), s.look + QLatin1Char('|') + s.role + QLatin1Char('|') + s.page);
                for (const Look &l : kLooks)
                    if (s.look == QLatin1String(l.name) && l.scale)
                        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(l.scale));
                r.proc->setProcessEnvironment(env);
                r.proc->setProcessChannelMode(QProcess::ForwardedErrorChannel);
                r.proc->start(QCoreApplication::applicationFilePath(), {});
                r.clock.start();
                running.push_back(std::move(r));
                pending.removeAt(i);
                started = true;
                break;
            }
            if (!started)
                QTest::qWait(50);
        }
    }

    void state_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("role");
        for (const State &s : allStates())
            QTest::newRow(qPrintable(s.name())) << s.name() << s.role;
    }
    void state()
    {
        QFETCH(QString, name);
        QFETCH(QString, role);
        QVERIFY2(_outcomes.contains(name), "the state was not run");
        Outcome o = _outcomes.value(name);
        QVERIFY2(o.ended, "the state's program did not end within 120 s");
        QVERIFY2(o.exitCode == 0 || !o.faults.isEmpty(), qPrintable(QStringLiteral("exit %1 with no fault named").arg(o.exitCode)));
        QVERIFY2(o.checked || !o.faults.isEmpty(), "the state's window was never checked");
        QStringList known;
        QString reason;
        for (const Known &k : kKnown)
            for (const QString &f : o.faults.filter(QString::fromUtf8(k.fault))) {
                known << f;
                reason = QString::fromUtf8(k.reason);
            }
        for (const QString &f : known)
            o.faults.removeAll(f);
        QVERIFY2(o.faults.isEmpty(), qPrintable(QStringLiteral("\n  ") + o.faults.join(QStringLiteral("\n  "))));
        if (!known.isEmpty()) {
            QEXPECT_FAIL("", qPrintable(reason), Continue);
            QVERIFY2(known.isEmpty(), qPrintable(known.join(QStringLiteral("; "))));
        }
    }
};

int main(int argc, char **argv)
{
    const QStringList state = stateParts();
    if (!qEnvironmentVariable("VELMORAN_TOUR_STATE").isEmpty()) {
        // A connection window of the state: started by its main window as the program starts
        // every window, and run as the program runs it.
        if (argc > 1 && std::strcmp(argv[1], "multi_window") == 0) {
            qAddPreRoutine(startWindowVisit);
            return vm::appMain(argc, argv);
        }
        // A connection state's main window, launched with the link a person would use.
        if (isConnectionRole(state.value(1))) {
            QByteArray flag, peer = kPeer;
            for (const auto &c : kConnectionRoles)
                if (state.value(1) == QLatin1String(c.role))
                    flag = c.flag;
            char *args[] = {argv[0], flag.data(), peer.data(), nullptr};
            qAddPreRoutine(startMainWatch);
            return vm::appMain(3, args);
        }
        QApplication app(argc, argv);
        const int code = visitState(state.value(0), state.value(1), state.value(2));
        // The roles' windows and tasks are left as they are: the state's program ends here.
        std::fflush(stdout);
        std::_Exit(code);
    }
    QApplication app(argc, argv);
    TstTour t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_tour.moc"
