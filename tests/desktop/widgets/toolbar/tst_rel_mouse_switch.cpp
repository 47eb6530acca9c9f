// The keyboard menu's "Relative mouse mode" switch when the mode refuses to start: it shows its
// old value again, and whatever shows the mode hears of it.
#include "desktop/widgets/toolbar/toolbar_keyboard_menu.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "utils/wait_for.h"

#include <QSignalSpy>
#include <QtTest>

using namespace vm;

class TstRelMouseSwitch : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { vm::waitFor(platformFFI().init(QStringLiteral("remote,1"))); }

    // Before the first picture the mode cannot start ("rel-mouse-not-ready-tip"): the switch
    // puts the old value back and its listeners are told, so a switch that already showed
    // the new value shows the old one again.
    void refusedEnablePutsTheOldValueBack()
    {
        FFI ffi;
        ffi.ffiModel.pi.platform = QStringLiteral("Windows");
        ffi.ffiModel.pi.version = QStringLiteral("1.4.5");
        ffi.ffiModel.pi.isSet = true;
        QVERIFY(ffi.inputModel.isRelativeMouseModeSupported());
        const auto toggles = toolbarKeyboardToggles(&ffi);
        auto it = std::find_if(toggles.begin(), toggles.end(),
                               [](const TToggleMenu &m) { return m.child.contains(QLatin1String("Relative mouse")); });
        QVERIFY(it != toggles.end());
        QCOMPARE(it->value, false);
        QSignalSpy told(&ffi.inputModel.relativeMouseMode, &RxBase::changed);
        it->onChanged(true);
        QCOMPARE(ffi.inputModel.relativeMouseMode.value(), false);
        QCOMPARE(told.count(), 1);
        // Switching off always takes: nothing to put back.
        told.clear();
        it->onChanged(false);
        QCOMPARE(ffi.inputModel.relativeMouseMode.value(), false);
        QCOMPARE(told.count(), 0);
    }
};

QTEST_MAIN(TstRelMouseSwitch)
#include "tst_rel_mouse_switch.moc"
