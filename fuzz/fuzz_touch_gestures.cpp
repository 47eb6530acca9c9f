// Touch and pen events as the window system delivers them, in any order: touch points with any
// ids, states and places (also not a number), tablet presses, moves and releases of any pointer
// type, and time passing between them, through the view's touch adapter into the gestures and
// the connection's input model on the recording core. Once every touch is cancelled and the
// gestures' timers ran out, no drag may be left pressed.
//
// Input: records; the first byte's low two bits say which: 0 a touch event (its type, a point
// count, then per point an id, a state and x, y as 16 bits each), 1 a tablet event (type, pointer
// type, button, x, y), 2 time passing (a byte, times 4 ms), 3 time passing without a byte.
#include "common/widgets/views/touch_input.h"
#include "models/session/ffi.h"
#include "models/input/input_model.h"
#include "models/input/touch_region.h"
#include "support/core_app.h"
#include "support/fuzz_app.h"

#include <QPointingDevice>
#include <QTabletEvent>
#include <QTouchEvent>
#include <QWidget>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>

using namespace vm;

namespace {

class StepClock : public InputClock {
public:
    int64_t now = 1'000'000'000;
    std::multimap<int64_t, std::pair<uint64_t, std::function<void()>>> due;
    uint64_t next = 0;
    int64_t nowMicros() const override { return now; }
    uint64_t startTimer(int64_t ms, std::function<void()> fn) override
    {
        due.emplace(now + ms * 1000, std::make_pair(++next, std::move(fn)));
        return next;
    }
    void cancelTimer(uint64_t id) override
    {
        for (auto it = due.begin(); it != due.end(); ++it)
            if (it->second.first == id) {
                due.erase(it);
                return;
            }
    }
    void advanceMs(int64_t ms)
    {
        const int64_t until = now + ms * 1000;
        while (!due.empty() && due.begin()->first <= until) {
            now = due.begin()->first;
            auto fn = std::move(due.begin()->second.second);
            due.erase(due.begin());
            fn();
        }
        now = until;
    }
};

double coordinate(fuzzsupport::Reader &in)
{
    const int16_t v = int16_t(uint16_t(in.byte() << 8 | in.byte()));
    if (v == std::numeric_limits<int16_t>::min())
        return std::nan("");
    return v / 4.0;
}

} // namespace

static int initialize(int *argc, char ***argv)
{
    fuzzsupport::initApp(argc, argv, true);
    fuzzsupport::startOnRecordingCore("remote");
    return 0;
}

static int testOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Reader in(data, size);
    FFI ffi;
    // A peer with one 1920 x 1080 display shown at half size: the gestures have a picture to act on.
    vm::Display d;
    d.width = 1920;
    d.height = 1080;
    ffi.ffiModel.pi.setDisplays({d});
    ffi.ffiModel.pi.platform = in.byte() % 2 ? QStringLiteral("Android") : QStringLiteral("Windows");
    ffi.ffiModel.pi.currentDisplay = 0;
    ffi.ffiModel.pi.isSet = true;
    ffi.ffiModel.rect = QRectF(0, 0, 1920, 1080);
    ffi.canvasModel.size = QSizeF(960, 540);
    ffi.canvasModel.scale = 0.5;
    auto clock = std::make_shared<StepClock>();
    QWidget view;
    view.resize(960, 540);
    TouchInputAdapter adapter([&ffi] { return &ffi; }, false, nullptr, clock);
    adapter.attach(&view);
    QPointingDevice screen(QStringLiteral("screen"), 9001, QInputDevice::DeviceType::TouchScreen,
                           QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 10, 0);
    QPointingDevice pen(QStringLiteral("pen"), 9002, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
                        QInputDevice::Capability::Position, 1, 2);
    QPointingDevice eraser(QStringLiteral("eraser"), 9003, QInputDevice::DeviceType::Stylus,
                           QPointingDevice::PointerType::Eraser, QInputDevice::Capability::Position, 1, 2);
    static const QEvent::Type touchTypes[] = {QEvent::TouchBegin, QEvent::TouchUpdate, QEvent::TouchEnd, QEvent::TouchCancel};
    static const QEvent::Type tabletTypes[] = {QEvent::TabletPress, QEvent::TabletMove, QEvent::TabletRelease};
    static const QEventPoint::State states[] = {QEventPoint::Pressed, QEventPoint::Updated, QEventPoint::Stationary,
                                                QEventPoint::Released};
    int records = 0;
    while (!in.atEnd() && ++records < 400) {
        const uint8_t op = in.byte();
        switch (op % 4) {
        case 0: {
            const QEvent::Type type = touchTypes[in.byte() % 4];
            QList<QEventPoint> points;
            const int n = in.byte() % 5;
            for (int i = 0; i < n; ++i) {
                const int id = in.byte() % 6;
                const QEventPoint::State st = states[in.byte() % 4];
                const QPointF p(coordinate(in), coordinate(in));
                points << QEventPoint(id, st, p, p);
            }
            QTouchEvent e(type, &screen, Qt::NoModifier, points);
            QCoreApplication::sendEvent(&view, &e);
            break;
        }
        case 1: {
            const QEvent::Type type = tabletTypes[in.byte() % 3];
            const uint8_t b = in.byte();
            const QPointingDevice *dev = b & 1 ? &eraser : &pen;
            const Qt::MouseButton button = b & 2 ? Qt::LeftButton : b & 4 ? Qt::RightButton : Qt::NoButton;
            const Qt::MouseButtons held = b & 8 ? Qt::LeftButton : Qt::NoButton;
            const QPointF p(coordinate(in), coordinate(in));
            QTabletEvent e(type, dev, p, p, 0.5, 0, 0, 0, 0, 0, Qt::NoModifier, button, held);
            QCoreApplication::sendEvent(&view, &e);
            break;
        }
        case 2: clock->advanceMs(in.byte() * 4); break;
        default: clock->advanceMs(op >> 2); break;
        }
    }
    // Every touch taken back, the pen lifted, and all the gestures' timers run out.
    QTouchEvent cancel(QEvent::TouchCancel, &screen, Qt::NoModifier, QList<QEventPoint>());
    QCoreApplication::sendEvent(&view, &cancel);
    QTabletEvent lift(QEvent::TabletRelease, &pen, {}, {}, 0, 0, 0, 0, 0, 0, Qt::NoModifier, Qt::LeftButton, Qt::NoButton);
    QCoreApplication::sendEvent(&view, &lift);
    clock->advanceMs(5000);
    if (adapter.region().touchModePanStarted)
        std::abort();
    fuzzsupport::settle();
    return 0;
}

// The entry points stay thin: GCC gives lambdas inside an extern "C" function clashing symbols.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) { return initialize(argc, argv); }
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return testOneInput(data, size); }
