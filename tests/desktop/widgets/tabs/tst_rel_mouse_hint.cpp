// The relative-mouse-mode hint of a remote-desktop window's tab bar: shown only for the selected
// tab's peer while its flag in the window-wide map is true and the tab is a remote-desktop page;
// otherwise it takes no space. Its picture: orange text and mouse on a light orange box.
#include "common.h"
#include "desktop/widgets/tabs/desktop_tab_controller.h"
#include "desktop/widgets/tabs/tabbar_widget.h"
#include "models/state_model.h"

#include <QtTest>

using namespace vm;

namespace {
class DisplayPage : public QWidget, public TabDisplayPage {
public:
    explicit DisplayPage(bool camera) : _camera(camera) {}
    bool isCameraPage() const override { return _camera; }
    std::optional<int> currentDisplay() const override { return 0; }

private:
    bool _camera;
};

TabInfo tab(const QString &key, QWidget *page)
{
    TabInfo t;
    t.key = key;
    t.label = key;
    t.page = page;
    return t;
}

void setMode(const QString &peer, std::optional<bool> on)
{
    stateGlobal().relativeMouseModeState.update([&](QMap<QString, bool> &m) {
        if (on)
            m[peer] = *on;
        else
            m.remove(peer);
    });
}
} // namespace

class TstRelMouseHint : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        vm::testing::setTranslateOverride([](const QString &k) {
            return k == QLatin1String("rel-mouse-exit-{Ctrl+Alt}-tip") ? QStringLiteral("Press Ctrl+Alt to exit") : k;
        });
    }

    void shownFor_data()
    {
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("onPeer"); // the peer whose flag is true, "" for none
        QTest::addColumn<bool>("shown");
        // Tabs: "A" and "B" remote-desktop pages, "C" a camera page, "D" some other page.
        QTest::newRow("selected peer on") << 0 << "A" << true;
        QTest::newRow("another tab's peer on") << 1 << "A" << false;
        QTest::newRow("second tab on and selected") << 1 << "B" << true;
        QTest::newRow("nobody on") << 0 << "" << false;
        QTest::newRow("camera page") << 2 << "C" << false;
        QTest::newRow("not a display page") << 3 << "D" << false;
    }
    void shownFor()
    {
        QFETCH(int, selected);
        QFETCH(QString, onPeer);
        QFETCH(bool, shown);
        DesktopTabController c(DesktopTabType::remoteScreen);
        c.add(tab(QStringLiteral("A"), new DisplayPage(false)));
        c.add(tab(QStringLiteral("B"), new DisplayPage(false)));
        c.add(tab(QStringLiteral("C"), new DisplayPage(true)));
        c.add(tab(QStringLiteral("D"), new QWidget));
        QWidget host;
        auto *hint = new RelativeMouseModeHint(&c, &host);
        host.show();
        c.jumpTo(selected);
        QVERIFY(!hint->isVisible()); // the map is empty
        if (!onPeer.isEmpty())
            setMode(onPeer, true);
        QCOMPARE(hint->isVisible(), shown);
        // It follows the map and the selection.
        if (!onPeer.isEmpty()) {
            setMode(onPeer, false);
            QVERIFY(!hint->isVisible());
            setMode(onPeer, true);
            c.jumpTo(selected == 0 ? 1 : 0);
            QCOMPARE(hint->isVisible(), onPeer == QLatin1String(selected == 0 ? "B" : "A"));
            setMode(onPeer, std::nullopt);
        }
        QVERIFY(!hint->isVisible());
    }

    void picture()
    {
        DesktopTabController c(DesktopTabType::remoteScreen);
        c.add(tab(QStringLiteral("A"), new DisplayPage(false)));
        auto *hint = new RelativeMouseModeHint(&c);
        setMode(QStringLiteral("A"), true);
        QVERIFY(hint->isVisible() || !hint->isHidden());
        const QImage img = hint->grab().toImage();
        if (qEnvironmentVariableIsSet("VELMORAN_HINT_PNG"))
            img.save(qEnvironmentVariable("VELMORAN_HINT_PNG"));
        // 8 px right margin outside the box; the box's fill is orange at 20 %.
        QVERIFY(img.width() >= 8 + 8 + 14 + 4 + 8 + 20);
        QCOMPARE(img.height(), std::max(14, QFontMetrics([&] {
                                                  QFont f = hint->font();
                                                  f.setPointSizeF(11);
                                                  return f;
                                              }()).height()) + 8);
        int orange = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width() - 8; ++x) {
                const QColor p = img.pixelColor(x, y);
                orange += p.red() > 200 && p.green() > 80 && p.green() < 170 && p.blue() < 60 && p.alpha() > 200;
            }
        QVERIFY2(orange > 20, qPrintable(QString::number(orange))); // the text and the mouse
        setMode(QStringLiteral("A"), std::nullopt);
        delete hint;
    }
};

QTEST_MAIN(TstRelMouseHint)
#include "tst_rel_mouse_hint.moc"
