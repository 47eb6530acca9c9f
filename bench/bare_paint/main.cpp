// The baseline of the paint benchmark: a bare Qt widget covering the screen that, on the stand-in's
// frame schedule, writes the frame counter into a picture held in memory and paints the picture
// 1:1 at its centre on black (as the remote view does at "original" scale). Like the remote view
// it asks to repaint only the picture's rectangle and paints black only around the picture, so
// both move the same pixels. Its two time stamps are taken as the program's are: the write time
// (VELMORAN_SIM_FRAME_TIMES) when the counter is in the picture, the paint time by the same paint
// probe (VELMORAN_PAINT_PROBE).
// Usage: bench_bare_paint WIDTH HEIGHT [PERIOD_MS, default 16 as the stand-in's 60 a second]
#include "app/paint_probe.h"

#include "../../simcore/common/frame_counter.h"

#include <QApplication>
#include <QPainter>
#include <QRegion>
#include <QPaintEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

int64_t monotonicNs()
{
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// A desktop-like picture like the stand-in's: gradient, two windows, a task bar.
QImage desktop(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, QColor(20, 40, 120));
    g.setColorAt(1, QColor(80, 120, 120));
    p.fillRect(img.rect(), g);
    p.fillRect(w / 10, h / 8, w / 3, h / 3, QColor(0xEE, 0xEE, 0xEE));
    p.fillRect(w / 2, h / 3, w / 3, h / 2, QColor(0xDD, 0xDD, 0xDD));
    p.fillRect(0, h - h / 25, w, h / 25, QColor(0x20, 0x20, 0x30));
    return img;
}

class View : public QWidget {
public:
    View(int w, int h, int periodMs) : _image(desktop(w, h)), _periodNs(int64_t(periodMs) * 1000000)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        if (const char *path = std::getenv("VELMORAN_SIM_FRAME_TIMES"))
            _times = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setSingleShot(true);
        connect(&_timer, &QTimer::timeout, this, &View::tick);
        _start = std::chrono::steady_clock::now();
        _timer.start(0);
    }

protected:
    void paintEvent(QPaintEvent *e) override
    {
        QPainter p(this);
        const QRect picture = pictureRect();
        for (const QRect &r : QRegion(e->rect()).subtracted(picture))
            p.fillRect(r, Qt::black);
        p.drawImage(picture.topLeft(), _image);
        vm::paintProbeImagePainted(this, _image);
    }

private:
    QRect pictureRect() const
    {
        return QRect(QPoint((width() - _image.width()) / 2, (height() - _image.height()) / 2), _image.size());
    }

    // One frame per period on a fixed schedule, so late ticks do not push the later ones.
    void tick()
    {
        ++_frame;
        const int side = std::max(4, _image.height() / 12);
        const int moving = int(_frame * 8 % uint64_t(std::max(1, _image.width() - side)));
        QPainter p(&_image);
        p.fillRect(_lastMoving, _image.height() / 2 - side / 2, side, side, QColor(0xDD, 0xDD, 0xDD));
        p.fillRect(moving, _image.height() / 2 - side / 2, side, side, QColor(0xFF, 0xC0, 0x00));
        p.end();
        _lastMoving = moving;
        simcore::framecounter::encode(_image.bits(), _image.width(), _image.height(), size_t(_image.bytesPerLine()),
                                      uint32_t(_frame));
        if (_times >= 0) {
            char line[48];
            const int n = std::snprintf(line, sizeof line, "%llu %lld\n", static_cast<unsigned long long>(_frame),
                                        static_cast<long long>(monotonicNs()));
            if (n > 0 && ::write(_times, line, size_t(n)) < 0)
                _times = -1;
        }
        update(pictureRect());
        const auto next = _start + std::chrono::nanoseconds(int64_t(_frame) * _periodNs);
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
        _timer.start(int(std::max<int64_t>(0, wait.count())));
    }

    QImage _image;
    QTimer _timer;
    std::chrono::steady_clock::time_point _start;
    int64_t _periodNs;
    uint64_t _frame = 0;
    int _lastMoving = 0;
    int _times = -1;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int w = argc > 2 ? std::atoi(argv[1]) : 1920, h = argc > 2 ? std::atoi(argv[2]) : 1080;
    const int period = argc > 3 ? std::atoi(argv[3]) : 16;
    if (w <= 0 || h <= 0 || w > 8192 || h > 8192 || period <= 0 || period > 1000) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT [PERIOD_MS]\n", argv[0]);
        return 2;
    }
    View v(w, h, period);
    v.setGeometry(QGuiApplication::primaryScreen()->geometry());
    v.show();
    return app.exec();
}
