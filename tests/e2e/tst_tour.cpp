// A tour of what a person sees: each state (window role, page, look) is opened by a run of this
// program of its own, as the real roles start, on the stand-in core, and every shown widget is
// checked on the screen: no text cut (font metrics against its contents rectangle, unless it
// elides on purpose and shows the whole text as its tool tip), no raw translation key or unfilled
// "{...}", opaque popups and menus, and text readable against what is drawn behind it (contrast
// of at least 3:1). A picture of each state is saved under the build folder (tour/).
//
// The looks: light, dark, German, and QT_SCALE_FACTOR=2 (which must be set before the
// application starts: hence a run per state).
#include "app/app.h"
#include "common.h"
#include "common/theme.h"
#include "desktop/pages/home/desktop_tab_page.h"
#include "desktop/pages/settings/desktop_setting_controls.h"
#include "desktop/pages/settings/desktop_setting_page.h"
#include "desktop/widgets/tabs/desktop_tab_controller.h"
#include "models/native_model.h"
#include "support/dialog_probe.h"
#include "support/test_support.h"
#include "utils/wait_for.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTextDocument>
#include <QToolButton>
#include <QtTest>

#include <cmath>
#include <cstdio>
#include <cstdlib>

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
const Known kKnown[] = {
    {"QLabel \"idInputTip\": contrast", "the connect box's help mark is drawn in the hint colour (connect box)"},
    {"QLabel \"clientStatus\": contrast", "the connection manager's status is white on the accent blue of its header"},
};

QString tourDir() { return QDir(testsupport::binDir()).absoluteFilePath(QStringLiteral("../tour")); }

// ---- the checks, run inside the state's own program ----

double luminance(const QColor &c)
{
    auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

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

// Every fault of the widgets shown in `top`, one line each.
QStringList faultsOf(QWidget *top)
{
    QStringList out;
    const QImage shot = top->grab().toImage();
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
        }
    }
    for (QWidget *p : QApplication::topLevelWidgets()) {
        if (!p->isVisible() || !(p->windowFlags() & Qt::Popup) || qobject_cast<QMenu *>(p) == nullptr)
            continue;
        const QImage img = p->grab().toImage();
        const QRgb corner = img.pixel(img.width() / 2, img.height() / 2);
        if (qAlpha(corner) < 255)
            out << describe(p) + QStringLiteral(": popup not opaque");
    }
    return out;
}

// ---- one state's own program ----

QWidget *waitTopLevel(const char *className, int ms = 30000)
{
    QWidget *found = nullptr;
    QTest::qWaitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->inherits(className))
                found = w;
        return found != nullptr;
    }, ms);
    return found;
}

QString simctl(const QStringList &args)
{
    QProcess p;
    p.start(testsupport::binDir() + QStringLiteral("/velmoran-simctl"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

int settleAndCheck(QWidget *top, const QString &look, const QString &role, const QString &page);

int visitState(const QString &look, const QString &role, const QString &page)
{
    QWidget *top = nullptr;
    if (role == QLatin1String("main")) {
        auto start = runMainApp();
        top = waitTopLevel("vm::ShellWindow");
        if (!top) {
            std::printf("FAULT no main window shown\n");
            return 2;
        }
        top->setWindowOpacity(1.0);
        top->resize(1100, 720);
        if (page == QLatin1String("live-dark")) {
            // Settings -> Dark with the home page open behind: back on the home page, every
            // part of it is dark (its left pane was built light).
            DesktopSettingPage::switch2page(SettingsTabKey::general);
            _Radio *dark = nullptr;
            QTest::qWaitFor([&] { return (dark = top->findChild<_Radio *>(QStringLiteral("radio:dark"))) != nullptr; }, 15000);
            if (!dark) {
                std::printf("FAULT no Dark radio in General\n");
                return 2;
            }
            dark->tap();
            if (!QTest::qWaitFor([] { return MyTheme::isDark(); }, 10000)) {
                std::printf("FAULT the window did not turn dark\n");
                return 2;
            }
            if (auto *tabs = top->findChild<DesktopTabPage *>())
                tabs->controller()->jumpTo(0);
        } else if (page == QLatin1String("live-german")) {
            // Deutsch chosen in General with the About tab built before: About shows no text of
            // the old language, the composed ones ("Build Date: ...") too.
            DesktopSettingPage::switch2page(SettingsTabKey::about);
            QTest::qWaitFor([&] { return !testsupport::labelTexts(top).filter(QStringLiteral("Build Date")).isEmpty(); }, 15000);
            DesktopSettingPage::switch2page(SettingsTabKey::general);
            QComboBox *langs = nullptr;
            QTest::qWaitFor([&] {
                auto *holder = top->findChild<QWidget *>(QStringLiteral("languageCombo"));
                return holder && (langs = holder->findChild<QComboBox *>()) != nullptr;
            }, 15000);
            const int de = langs ? langs->findText(QStringLiteral("Deutsch")) : -1;
            if (de < 0) {
                std::printf("FAULT no Deutsch in the language drop-down\n");
                return 2;
            }
            langs->setCurrentIndex(de);
            emit langs->activated(de);
            QTest::qWaitFor([&] { return translate(QStringLiteral("About")) == QStringLiteral("Über"); }, 10000);
            DesktopSettingPage::switch2page(SettingsTabKey::about);
            QTest::qWaitFor([&] { return !testsupport::labelTexts(top).filter(QStringLiteral("Erstellungsdatum")).isEmpty(); }, 15000);
            QStringList old;
            for (const char *english : {"Build Date", "Fingerprint", "Privacy Statement", "Website"})
                old += testsupport::labelTexts(top).filter(QString::fromLatin1(english));
            for (const QString &t : old)
                std::printf("FAULT left in the old language: %s\n", qPrintable(t));
        } else if (page != QLatin1String("home")) {
            const auto key = settingsTabKeyFromName(page);
            if (!key) {
                std::printf("FAULT no settings tab %s\n", qPrintable(page));
                return 2;
            }
            DesktopSettingPage::switch2page(*key);
            QWidget *tab = nullptr;
            QTest::qWaitFor([&] {
                for (auto *p : top->findChildren<DesktopSettingPage *>())
                    if (p->isVisible())
                        tab = p;
                return tab != nullptr;
            }, 15000);
            if (!tab) {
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
        const QString id = simctl({QStringLiteral("client"), QStringLiteral("add"), QStringLiteral("--name"), QStringLiteral("Alice Example")});
        QTest::qWaitFor([&] { return top && !testsupport::labelTexts(top).filter(QStringLiteral("Alice Example")).isEmpty(); }, 15000);
        if (page == QLatin1String("left")) {
            simctl({QStringLiteral("client"), QStringLiteral("leave"), id});
            QTest::qWaitFor([&] { return !testsupport::labelTexts(top).filter(translate(QStringLiteral("Disconnected"))).isEmpty(); }, 15000);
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

int settleAndCheck(QWidget *top, const QString &look, const QString &role, const QString &page)
{
    // The page has settled when two pictures a moment apart agree (its texts come from the core).
    QImage last;
    QTest::qWaitFor([&] {
        QCoreApplication::processEvents();
        const QImage now = top->grab().toImage();
        const bool same = now == last;
        last = now;
        return same;
    }, 8000);
    QDir().mkpath(tourDir());
    const QString png = tourDir() + QStringLiteral("/%1-%2-%3.png").arg(look, role, page);
    top->grab().save(png);
    std::printf("PICTURE %s\n", qPrintable(png));
    QStringList faults = faultsOf(top);
    if (top->windowIcon().pixmap(32).isNull())
        faults << QStringLiteral("the window has no icon");
    for (const QString &f : faults)
        std::printf("FAULT %s\n", qPrintable(f));
    std::fflush(stdout);
    return faults.isEmpty() ? 0 : 1;
}

} // namespace

class TstTour : public QObject {
    Q_OBJECT
private slots:
    // This program stays a client of the stand-in for the whole tour, so its stores and clients
    // live from one state to the next, and it stores each state's look.
    void initTestCase() { vm::waitFor(platformFFI().init(QStringLiteral("main"))); }

    void state_data()
    {
        QTest::addColumn<QString>("look");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("page");
        for (const Look &l : kLooks) {
            if (QLatin1String(l.name) == QLatin1String("light"))
                for (const char *p : {"live-dark", "live-german"})
                    QTest::newRow(qPrintable(QStringLiteral("light main %1").arg(QLatin1String(p))))
                        << QString::fromLatin1(l.name) << QStringLiteral("main") << QString::fromLatin1(p);
            for (const char *p : kMainPages)
                QTest::newRow(qPrintable(QStringLiteral("%1 main %2").arg(QLatin1String(l.name), QLatin1String(p))))
                    << QString::fromLatin1(l.name) << QStringLiteral("main") << QString::fromLatin1(p);
            QTest::newRow(qPrintable(QStringLiteral("%1 install").arg(QLatin1String(l.name))))
                << QString::fromLatin1(l.name) << QStringLiteral("install") << QStringLiteral("page");
            for (const char *p : {"client", "left"})
                QTest::newRow(qPrintable(QStringLiteral("%1 cm %2").arg(QLatin1String(l.name), QLatin1String(p))))
                    << QString::fromLatin1(l.name) << QStringLiteral("cm") << QString::fromLatin1(p);
        }
    }
    void state()
    {
        QFETCH(QString, look);
        QFETCH(QString, role);
        QFETCH(QString, page);
        const Look *l = nullptr;
        for (const Look &k : kLooks)
            if (look == QLatin1String(k.name))
                l = &k;
        QVERIFY(l);
        // The look is stored as a person would leave it, then the state's program starts.
        vm::waitFor(bind().mainSetLocalOption(QStringLiteral("theme"), QString::fromLatin1(l->theme)));
        vm::waitFor(bind().mainSetLocalOption(QStringLiteral("lang"), QString::fromLatin1(l->lang)));
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELMORAN_TOUR_STATE"), look + QLatin1Char('|') + role + QLatin1Char('|') + page);
        if (l->scale)
            env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(l->scale));
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        run.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY2(run.waitForStarted(10000), "the state's program did not start");
        const bool ended = run.waitForFinished(120000);
        if (!ended)
            run.kill();
        QStringList faults;
        for (const QByteArray &line : run.readAllStandardOutput().split('\n'))
            if (line.startsWith("FAULT "))
                faults << QString::fromUtf8(line.mid(6));
        QVERIFY2(ended, "the state's program did not end within 120 s");
        QVERIFY2(run.exitCode() == 0 || !faults.isEmpty(), qPrintable(QStringLiteral("exit %1 with no fault named").arg(run.exitCode())));
        QStringList known;
        QString reason;
        for (const Known &k : kKnown)
            for (const QString &f : faults.filter(QString::fromUtf8(k.fault))) {
                known << f;
                reason = QString::fromUtf8(k.reason);
            }
        for (const QString &f : known)
            faults.removeAll(f);
        QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("\n  ") + faults.join(QStringLiteral("\n  "))));
        if (!known.isEmpty()) {
            QEXPECT_FAIL("", qPrintable(reason), Continue);
            QVERIFY2(known.isEmpty(), qPrintable(known.join(QStringLiteral("; "))));
        }
    }
};

int main(int argc, char **argv)
{
    const QString state = qEnvironmentVariable("VELMORAN_TOUR_STATE");
    QApplication app(argc, argv);
    if (!state.isEmpty()) {
        const QStringList p = state.split(QLatin1Char('|'));
        const int code = visitState(p.value(0), p.value(1), p.value(2));
        // The roles' windows and tasks are left as they are: the state's program ends here.
        std::fflush(stdout);
        std::_Exit(code);
    }
    TstTour t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_tour.moc"
