// What the settings tabs read back from the core and its stores: the language list, the
// hardware decoders, the privacy-mode implementations, the stored print-job choices against a
// printer list, a stored proxy text, a port or minutes text as the field keeps it, and stored
// numbers of the Display defaults as the quality and trackpad controls take them.
//
// Input: pieces, each a selector byte and the bytes of one value.
#include "common/widgets/views/setting_widgets.h"
#include "desktop/pages/settings/desktop_setting_controls.h"
#include "desktop/pages/settings/desktop_setting_tabs.h"
#include "models/settings/printer_model.h"
#include "support/fuzz_app.h"

#include <cmath>
#include <cstdlib>

using namespace vm;

static int initialize(int *argc, char ***argv)
{
    fuzzsupport::initApp(argc, argv, true);
    return 0;
}

static int testOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Reader in(data, size);
    while (!in.atEnd()) {
        const uint8_t which = in.byte();
        const QString text = QString::fromUtf8(in.piece(4096));
        switch (which % 7) {
        case 0: {
            const auto [keys, values] = parseLangs(text, QString(), QStringLiteral("Default"));
            // One name per key, "Default" first, names distinct (the drop-down needs them so).
            if (keys.size() != values.size() || keys.isEmpty() || !keys[0].isEmpty() || values[0] != QLatin1String("Default"))
                std::abort();
            for (qsizetype i = 1; i < keys.size(); ++i)
                if (keys.indexOf(keys[i]) != i || values.indexOf(values[i]) != i)
                    std::abort();
            break;
        }
        case 1: {
            const QStringList hw = _Display::hwCodecs(text);
            for (const QString &c : hw)
                if (c != QLatin1String("h264") && c != QLatin1String("h265"))
                    std::abort();
            break;
        }
        case 2: {
            if (const auto impls = parsePrivacyImpls(text))
                for (qsizetype i = 0; i < impls->size(); ++i)
                    for (qsizetype j = 0; j < i; ++j)
                        if ((*impls)[i].first == (*impls)[j].first)
                            std::abort();
            break;
        }
        case 3: {
            const QString name = QString::fromUtf8(in.piece(256));
            QStringList printers;
            for (const QString &p : QString::fromUtf8(in.piece(1024)).split(QLatin1Char('\n')))
                printers << p;
            int writes = 0;
            const auto o = PrinterOptions::repair(text, name, printers, [&](QString, QString) { ++writes; });
            if (o.action != QLatin1String("dismiss") && !o.action.isEmpty() && o.action != QLatin1String("selected"))
                std::abort();
            if (o.action == QLatin1String("selected") && !printers.contains(o.printerName))
                std::abort();
            if (writes != 0 && writes != 2)
                std::abort();
            break;
        }
        case 4: {
            const QString address = proxyTestAddress(text);
            if (address.size() > text.size() || address.contains(QStringLiteral("://")))
                std::abort();
            break;
        }
        case 5: {
            const QString kept = portFilter(text);
            if (!kept.isEmpty()) {
                bool ok = false;
                const int n = kept.toInt(&ok);
                if (!ok || n < 0 || n > 65535 || QString::number(n) != kept)
                    std::abort();
            }
            break;
        }
        case 6: {
            // A stored quality or speed, as the Display tab hands it to its controls.
            bool ok = false;
            const double q = text.trimmed().toDouble(&ok);
            CustomImageQualityWidget w(ok && std::isfinite(q) ? q : 50, 30, [](double) {}, [](double) {}, true, true);
            const double v = w.qualityValue.value();
            if (!(v >= 10 && v <= 2000))
                std::abort();
            const int speed = text.trimmed().toInt(&ok);
            auto holder = std::make_shared<SimpleWrapper<int>>(SimpleWrapper<int>{ok ? speed : 100});
            TrackpadSpeedWidget t(holder, {});
            t.updateValue(holder->value);
            if (holder->value < 10 || holder->value > 1000)
                std::abort();
            if (ok && std::isfinite(q) && q == std::floor(q) && std::fabs(q) < 1e15
                && doubleText(q) != QString::number(qint64(q)) + QStringLiteral(".0"))
                std::abort();
            break;
        }
        }
    }
    return 0;
}

// The entry points stay thin: GCC gives lambdas inside an extern "C" function clashing symbols.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) { return initialize(argc, argv); }
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return testOneInput(data, size); }
