// Pixels and pictures from outside: the frame decoder with any size (zero, negative, huge,
// bytes short or long), the frame conversion into a reused buffer whose size changes, an
// avatar text (data URL) and avatar picture bytes through the bounded image reader, and a display
// texture as the core left it (any shape, length and room over the bytes given).
#include "common/widgets/views/small_views.h"
#include "desktop/widgets/remote/texture_frame.h"
#include "models/session/image_model.h"
#include "support/fuzz_app.h"
#include "utils/image.h"

#include <cstdlib>

using namespace vm;

namespace {
int32_t anySize(fuzzsupport::Reader &in)
{
    // Small sizes most of the time, so that whole frames fit in an input; any value otherwise.
    const uint8_t shape = in.byte();
    if (shape < 200)
        return int32_t(shape % 40) - 2;
    return int32_t(in.u32());
}

void checkFrame(const QImage &img, int w, int h)
{
    if (img.isNull() || img.width() != w || img.height() != h)
        std::abort();
}
} // namespace

static int initialize(int *argc, char ***argv)
{
    fuzzsupport::initApp(argc, argv, true);
    return 0;
}

static int testOneInput(const uint8_t *data, size_t size)
{
    static QImage reused;
    fuzzsupport::Reader in(data, size);
    switch (in.byte() % 5) {
    case 0: {
        const int w = anySize(in), h = anySize(in);
        const QByteArray px = in.rest();
        if (auto img = decodeImageFromPixels(QByteArrayView(px), w, h))
            checkFrame(*img, w, h);
        break;
    }
    case 1: {
        const int w = anySize(in), h = anySize(in);
        const QByteArray px = in.rest();
        if (convertRgbaFrame(QByteArrayView(px), w, h, reused))
            checkFrame(reused, w, h);
        break;
    }
    case 2: {
        const AvatarSource src = parseAvatar(QString::fromUtf8(in.rest()));
        if (src.kind == AvatarSource::Kind::data)
            (void)decodeAvatarImage(src.bytes);
        break;
    }
    case 3: (void)decodeAvatarImage(in.rest()); break;
    case 4: {
        VmPixelbufferTexture t {};
        t.width = anySize(in);
        t.height = anySize(in);
        t.len = in.u32();
        QByteArray px = in.rest();
        // The room is what this side gave: the bytes there are; the core's numbers are its own.
        t.capacity = uint64_t(px.size());
        t.data = px.isEmpty() ? nullptr : reinterpret_cast<uint8_t *>(px.data());
        const QImage view = textureFrameView(t, 16384);
        if (!view.isNull()) {
            // Every pixel the view shows lies in the room (the sanitizers watch the reads).
            uint32_t sum = 0;
            for (int y = 0; y < view.height(); ++y)
                for (int x = 0; x < view.width(); ++x)
                    sum += view.pixel(x, y);
            volatile uint32_t sink = sum;
            (void)sink;
            if (view.width() != t.width || view.height() != t.height)
                std::abort();
        }
        break;
    }
    }
    return 0;
}

// The entry points stay thin: GCC gives lambdas inside an extern "C" function clashing symbols.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) { return initialize(argc, argv); }
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return testOneInput(data, size); }
