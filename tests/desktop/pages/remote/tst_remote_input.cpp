// The remote view's input regions: Qt's mouse, wheel and key events as the input model gets
// them (buttons of a held drag, double clicks, the wheel's sign, auto-repeat, keys kept from the
// window's shortcuts and focus chain), and the X key layer below them.
#include "common/widgets/views/remote_input.h"
#include "models/session/canvas_model.h"
#include "platform/key_mapping.h"
#include "support/input_fakes.h"

#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest>

using namespace vm;
using namespace inputfakes;

namespace {

// Calls the adapter directly, with no widget, focus or event loop between, so a test sees just
// what the adapter and the model behind it do with an event.
struct AdapterRig : Rig {
    // The callback reads the model of the Rig base, which is built before this member. It holds
    // this rig's address, so the rig has to stay where it was built.
    RemoteInputAdapter adapter {[this] { return &model; }, false};
    AdapterRig()
    {
        // The adapter places the view in the window as the canvas does; the mapping takes it off.
        host->left = CanvasModel::leftToEdge();
        host->top = CanvasModel::topToEdge();
    }
    // button is the one that changed and held is the mask after the change: a press includes its
    // own button in held, a release leaves it out. The one position serves as local, scene and
    // global position alike.
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held,
               const QPointingDevice *device = QPointingDevice::primaryPointingDevice())
    {
        QMouseEvent e(type, at, at, at, button, held, Qt::NoModifier, device);
        adapter.inputEvent(&e);
    }
};

// The arguments come in the order of reading, type then button, while the text has the button
// first, as %1. Coordinates are strings in the message, not numbers.
QString downUp(const char *type, const char *button)
{
    return QStringLiteral("{\"buttons\":\"%1\",\"type\":\"%2\",\"x\":\"0\",\"y\":\"0\"}").arg(button, type);
}

// X key codes of the default keymap and their keysyms.
struct XKey {
    quint32 code, sym;
    int qtKey;
    QString text;
};
const XKey shiftL {50, 0xffe1, Qt::Key_Shift, {}};
const XKey ctrlL {37, 0xffe3, Qt::Key_Control, {}};
const XKey keyA {38, 0x61, Qt::Key_A, QStringLiteral("a")};

// Goes through the widget, so the view's own event path is covered, and returns only when the
// event has been handled. The text is passed apart from the key because one key gives different
// texts: A gives "A" with Shift and a control character with Ctrl.
void sendKey(QWidget *w, QEvent::Type type, const XKey &k, const QString &text, bool autoRepeat = false,
             Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    // The X key code travels as Qt's native scan code and the keysym as its native virtual key.
    QKeyEvent e(type, k.qtKey, mods, k.code, k.sym, 0, text, autoRepeat);
    QCoreApplication::sendEvent(w, &e);
}

} // namespace

class TestRemoteInput : public QObject {
    Q_OBJECT
private slots:
    // Qt reports a second button and the release of one while another stays held with the whole
    // mask; the peer gets each button's own press and release.
    void heldButtonsBecomeTheirOwnPressesAndReleases()
    {
        AdapterRig r;
        r.model.enterOrLeave(true);
        // Drops what entering the view recorded. The expected list still opens with a message
        // without button or type, the position sent ahead of the first press.
        r.core->calls.clear();
        r.mouse(QEvent::MouseButtonPress, {0, 0}, Qt::LeftButton, Qt::LeftButton);
        r.mouse(QEvent::MouseButtonPress, {0, 0}, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
        // The mask now says right while left is the button that changed, so the peer must get "up"
        // for left. A message made from the mask would release the wrong button.
        r.mouse(QEvent::MouseButtonRelease, {0, 0}, Qt::LeftButton, Qt::RightButton);
        r.mouse(QEvent::MouseButtonRelease, {0, 0}, Qt::RightButton, Qt::NoButton);
        // A press on the view's first pixel is the display's left, top.
        QCOMPARE(r.core->texts(),
                 QStringList({"{\"buttons\":\"\",\"type\":\"\",\"x\":\"0\",\"y\":\"0\"}", downUp("down", "left"),
                              downUp("down", "right"), downUp("up", "left"), downUp("up", "right")}));
    }

    void buttonsAndDoubleClick_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("name");
        // In the buttons field "wheel" names the middle button; scrolling is a message whose type
        // is "wheel".
        QTest::newRow("middle") << int(Qt::MiddleButton) << "wheel";
        QTest::newRow("back") << int(Qt::BackButton) << "back";
        QTest::newRow("forward") << int(Qt::ForwardButton) << "forward";
    }
    void buttonsAndDoubleClick()
    {
        QFETCH(int, button);
        QFETCH(QString, name);
        AdapterRig r;
        // With a hover already reported and its calls cleared, the list expected below starts at
        // the press, without a leading position message.
        r.model.onPointHoverImage(PointerInput {PointerKind::mouse, {40, 40}, {40, 40}, 0});
        r.core->calls.clear();
        const auto b = Qt::MouseButton(button);
        r.mouse(QEvent::MouseButtonPress, {10, 10}, b, b);
        r.mouse(QEvent::MouseButtonRelease, {10, 10}, b, Qt::NoButton);
        // Qt sends a double click in place of the second press. It has to become a plain "down",
        // or the peer would get a release with no press before it.
        r.mouse(QEvent::MouseButtonDblClick, {10, 10}, b, b);
        r.mouse(QEvent::MouseButtonRelease, {10, 10}, b, Qt::NoButton);
        const QString n = name;
        const QString down = QStringLiteral("{\"buttons\":\"%1\",\"type\":\"down\",\"x\":\"0\",\"y\":\"0\"}").arg(n);
        const QString up = QStringLiteral("{\"buttons\":\"%1\",\"type\":\"up\",\"x\":\"0\",\"y\":\"0\"}").arg(n);
        QCOMPARE(r.core->texts(), QStringList({down, up, down, up}));
    }

    // A full press, drag and release from each device must leave no call of any kind at the core,
    // not just no mouse message.
    void touchAndPenAreNoMouse()
    {
        AdapterRig r;
        QPointingDevice touch(QStringLiteral("touch"), 1001, QInputDevice::DeviceType::TouchScreen,
                              QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 10, 0);
        QPointingDevice pen(QStringLiteral("pen"), 1002, QInputDevice::DeviceType::Stylus,
                            QPointingDevice::PointerType::Pen, QInputDevice::Capability::Position, 1, 0);
        for (const QPointingDevice *d : {&touch, &pen}) {
            r.mouse(QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton, d);
            r.mouse(QEvent::MouseMove, {12, 10}, Qt::NoButton, Qt::LeftButton, d);
            r.mouse(QEvent::MouseButtonRelease, {12, 10}, Qt::LeftButton, Qt::NoButton, d);
        }
        QVERIFY(r.core->calls.empty());
    }

    // The sign is kept and the size becomes one step: an angle of -120 gives -1, and so does a
    // pixel delta of -2. In the last row the two deltas disagree on the axis, so using the angle
    // would show as y -1 instead of x -1.
    void wheelDirections_data()
    {
        QTest::addColumn<QPoint>("pixel");
        QTest::addColumn<QPoint>("angle");
        QTest::addColumn<QString>("msg");
        QTest::newRow("toward the user") << QPoint() << QPoint(0, -120) << "{\"type\": \"wheel\", \"x\": \"0\", \"y\": \"-1\"}";
        QTest::newRow("away") << QPoint() << QPoint(0, 120) << "{\"type\": \"wheel\", \"x\": \"0\", \"y\": \"1\"}";
        QTest::newRow("right") << QPoint() << QPoint(-120, 0) << "{\"type\": \"wheel\", \"x\": \"-1\", \"y\": \"0\"}";
        // A pixel delta counts when Qt gives one.
        QTest::newRow("pixel delta first") << QPoint(-2, 0) << QPoint(0, -120) << "{\"type\": \"wheel\", \"x\": \"-1\", \"y\": \"0\"}";
    }
    void wheelDirections()
    {
        QFETCH(QPoint, pixel);
        QFETCH(QPoint, angle);
        AdapterRig r;
        // No scroll phase marks this as a wheel; the same event type with phases is handled as a
        // trackpad, as the next test shows.
        QWheelEvent e(QPointF(5, 5), QPointF(5, 5), pixel, angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        r.adapter.inputEvent(&e);
        // value(0) is an empty string when nothing was sent, so a missing message fails the
        // comparison instead of reading past the list.
        QTEST(r.core->texts().value(0), "msg");
    }

    // Of the whole gesture only the update's 6 becomes a trackpad message; the momentum's 40 must
    // not reach the peer as scrolling. The gesture also gives exactly one pointer message, a scale
    // of 0.
    void scrollPhasesAreTheTrackpad()
    {
        AdapterRig r;
        for (auto [phase, delta] : {std::pair {Qt::ScrollBegin, QPoint()}, {Qt::ScrollUpdate, QPoint(0, 6)},
                                    {Qt::ScrollMomentum, QPoint(0, 40)}, {Qt::ScrollEnd, QPoint()}}) {
            QWheelEvent e(QPointF(5, 5), QPointF(5, 5), delta, delta * 8, Qt::NoButton, Qt::NoModifier, phase, false);
            r.adapter.inputEvent(&e);
        }
        QCOMPARE(r.core->texts(), QStringList({"{\"type\": \"trackpad\", \"x\": \"0\", \"y\": \"6\"}"}));
        QCOMPARE(r.core->texts("pointer"), QStringList({"{\"k\":\"touch\",\"v\":{\"t\":\"scale\",\"v\":0}}"}));
    }

    void keyEvents()
    {
        AdapterRig r;
        QWidget view;
        // Keys reach the adapter only through the attached view, so this comes before the first
        // key. The view is never shown, since sendEvent needs neither visibility nor focus.
        r.adapter.attach(&view);
        sendKey(&view, QEvent::KeyPress, shiftL, {});
        sendKey(&view, QEvent::KeyPress, keyA, QStringLiteral("A"), false, Qt::ShiftModifier);
        sendKey(&view, QEvent::KeyRelease, keyA, QStringLiteral("A"), true, Qt::ShiftModifier); // auto-repeat: dropped
        sendKey(&view, QEvent::KeyPress, keyA, QStringLiteral("A"), true, Qt::ShiftModifier);   // a repeat: a press
        sendKey(&view, QEvent::KeyRelease, keyA, QStringLiteral("A"), false, Qt::ShiftModifier);
        sendKey(&view, QEvent::KeyRelease, shiftL, {});
        // Ctrl+A: Qt's text is the control character; the peer gets A's usage with Control held.
        sendKey(&view, QEvent::KeyPress, ctrlL, {});
        sendKey(&view, QEvent::KeyPress, keyA, QStringLiteral("\x01"), false, Qt::ControlModifier);
        sendKey(&view, QEvent::KeyRelease, keyA, QStringLiteral("\x01"), false, Qt::ControlModifier);
        sendKey(&view, QEvent::KeyRelease, ctrlL, {});
        // Ten events give nine reports, the auto-repeat release being the one left out. The second
        // field is the low part of the HID usage: 225 is 0xE1 (left Shift), 224 is 0xE0 (left
        // Control) and 4 is A. Releases carry no character, and neither does A while Control is
        // held.
        QCOMPARE(r.core->keys(), QStringList({",225,0,true", "A,4,0,true", "A,4,0,true", ",4,0,false", ",225,0,false",
                                              ",224,0,true", ",4,0,true", ",4,0,false", ",224,0,false"}));
    }

    // Shortcuts of the window and the focus chain never see a key of the view.
    void keysStayInTheView()
    {
        AdapterRig r;
        QWidget window;
        auto *lay = new QVBoxLayout(&window);
        auto *view = new QWidget;
        view->setFocusPolicy(Qt::StrongFocus);
        // Gives Tab somewhere to go; without a second focusable widget the view would keep the
        // focus whatever the adapter did.
        auto *next = new QLineEdit;
        lay->addWidget(view);
        lay->addWidget(next);
        int fired = 0;
        auto *shortcut = new QAction(&window);
        shortcut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
        shortcut->setShortcutContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QAction::triggered, [&] { ++fired; });
        window.addAction(shortcut);
        r.adapter.attach(view);
        window.show();
        // Window shortcuts and keyboard focus work only in an active window, so without this wait
        // the check that nothing fired could pass for the wrong reason.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        QTest::keyClick(view, Qt::Key_Tab);
        QTest::keyClick(view, Qt::Key_Backtab);
        // keyClick presses and releases Control around W by itself, so this line makes four of the
        // eight keys counted below; Tab and Backtab make two each.
        QTest::keyClick(view, Qt::Key_W, Qt::ControlModifier);
        QVERIFY(view->hasFocus());
        QCOMPARE(fired, 0);
        // Each key went to the peer instead (Tab, Backtab, Control and W, down and up).
        QCOMPARE(r.core->keys().size(), 8);
    }

    // An X key code is the evdev code plus 8: left Control is 37 - 8 = 29. Code 5 would fall below
    // zero and code 8 becomes evdev 0, which is no key; both must give usage 0.
    void evdevToHid_data()
    {
        QTest::addColumn<uint>("xcode");
        QTest::addColumn<uint>("usage");
        QTest::newRow("left control") << 37u << 0x700E0u;
        QTest::newRow("left shift") << 50u << 0x700E1u;
        QTest::newRow("a") << 38u << 0x70004u;
        QTest::newRow("tab") << 23u << 0x7002Bu;
        QTest::newRow("caps lock") << 66u << 0x70039u;
        QTest::newRow("left meta") << 133u << 0x700E3u;
        QTest::newRow("right meta") << 134u << 0x700E7u;
        QTest::newRow("keypad enter") << 104u << 0x70058u;
        QTest::newRow("below the evdev range") << 5u << 0u;
        QTest::newRow("no key") << 8u << 0u;
    }
    void evdevToHid()
    {
        QFETCH(uint, xcode);
        QTEST(uint(hidUsageFromXKeycode(xcode)), "usage");
        // The evdev table asked directly, with the 29 that X code 37 stands for, gives the same
        // usage as the first row.
        QCOMPARE(hidUsageFromEvdev(29), 0x700E0u);
    }

    // Left and right modifiers stay apart, and Meta and Super are different logical keys. A
    // printable keysym such as 0x61 (a) is "other".
    void keysymToLogicalKey()
    {
        QCOMPARE(logicalKeyFromKeysym(0xffe1), LogicalKey::shiftLeft);
        QCOMPARE(logicalKeyFromKeysym(0xffe2), LogicalKey::shiftRight);
        QCOMPARE(logicalKeyFromKeysym(0xffe4), LogicalKey::controlRight);
        QCOMPARE(logicalKeyFromKeysym(0xffea), LogicalKey::altRight);
        QCOMPARE(logicalKeyFromKeysym(0xffe7), LogicalKey::metaLeft);
        QCOMPARE(logicalKeyFromKeysym(0xffeb), LogicalKey::superKey);
        QCOMPARE(logicalKeyFromKeysym(0x61), LogicalKey::other);
    }

    // Which locks are on depends on the machine running the test, so only the range is checked: no
    // bit outside the three lock flags, and 0 is fine.
    void lockModesAreLockBits()
    {
        const int m = platformLockModes();
        QCOMPARE(m & ~(capsLock | numLock | scrollLock), 0);
    }
};

QTEST_MAIN(TestRemoteInput)
#include "tst_remote_input.moc"
