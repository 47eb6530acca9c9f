// What every fuzz target shares: an application object on the offscreen platform, private
// config and runtime folders, quiet logging, and running the event loop after an input.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace fuzzsupport {

/// Makes the application object once (a QApplication when `widgets`, else a QCoreApplication),
/// with XDG_CONFIG_HOME, XDG_RUNTIME_DIR and HOME in a fresh folder of its own.
void initApp(int *argc, char ***argv, bool widgets);
/// The target's private folder.
QString privateDir();
/// Runs the event loop until nothing is pending (a few rounds) and for at most `ms` more.
void settle(int ms = 0);

/// Reads an input piece by piece; past the end every read gives zero or empty.
class Reader {
public:
    Reader(const uint8_t *data, size_t size) : _p(data), _end(data + size) {}
    uint8_t byte() { return _p < _end ? *_p++ : 0; }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | byte();
        return v;
    }
    /// A piece of at most `max` bytes, its length from the input.
    QByteArray piece(size_t max);
    QByteArray rest();
    bool atEnd() const { return _p >= _end; }
    size_t left() const { return size_t(_end - _p); }

private:
    const uint8_t *_p;
    const uint8_t *_end;
};

} // namespace fuzzsupport
