// Runs a fuzz target over saved inputs without libFuzzer, so the normal build compiles every
// target and the test suite replays each seed and every input that once crashed.
//
//   fuzz_<name> <file or folder>...                  a target of its own
//   velmoran_fuzz_replay fuzz_<name> <file or folder>...   a target of the batched program
//
// Each file is one input, read whole; folders are read one level deep, in name order.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#ifdef VELMORAN_FUZZ_BATCH
#include "support/fuzz_batch.h"
#else
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) __attribute__((weak));
#endif

namespace {
int replay(int (*init)(int *, char ***), int (*one)(const uint8_t *, size_t), int argc, char **argv)
{
    if (init)
        init(&argc, &argv);
    QStringList files;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        const QFileInfo info(arg);
        if (info.isDir()) {
            for (const QFileInfo &f : QDir(arg).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
                files << f.filePath();
        } else if (info.isFile()) {
            files << arg;
        } else {
            std::fprintf(stderr, "no such input: %s\n", argv[i]);
            return 2;
        }
    }
    int ran = 0;
    for (const QString &path : files) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
            return 2;
        }
        const QByteArray bytes = f.readAll();
        // An empty input is one libFuzzer always tries first.
        one(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
        ++ran;
    }
    one(nullptr, 0);
    std::printf("replayed %d inputs\n", ran);
    return 0;
}

} // namespace

#ifdef VELMORAN_FUZZ_BATCH
int main(int argc, char **argv)
{
    const fuzzbatch::Target t = fuzzbatch::find(argc > 1 ? argv[1] : "");
    if (!t.one) {
        std::fprintf(stderr, "usage: %s TARGET <file or folder>...\ntargets:", argv[0]);
        for (const auto &n : fuzzbatch::names())
            std::fprintf(stderr, " %s", n.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    // The target sees the arguments its own program would have.
    for (int i = 1; i < argc; ++i)
        argv[i] = argv[i + 1];
    return replay(t.init, t.one, argc - 1, argv);
}
#else
int main(int argc, char **argv)
{
    return replay(LLVMFuzzerInitialize, LLVMFuzzerTestOneInput, argc, argv);
}
#endif
