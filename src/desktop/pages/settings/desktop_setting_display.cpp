// The Display tab: the defaults every new outgoing connection starts with.
#include "desktop/pages/settings/desktop_setting_controls.h"
#include "desktop/pages/settings/desktop_setting_tabs.h"

#include "common.h"
#include "common/widgets/views/setting_widgets.h"
#include "common/widgets/views/ui_support.h"
#include "desktop/widgets/toolbar/toolbar_small_menus.h"
#include "models/native_model.h"
#include "utils/json_parse.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace vm {

namespace {
// Runs one read of the core and turns a thrown std::exception into the fallback, so a single
// failed read costs one value and not the whole tab. The result has the type f returns, and the
// fallback is converted to it. The failure leaves just a debug line.
template <class F>
auto orElse(F &&f, decltype(f()) fallback) -> decltype(f())
{
    try {
        return f();
    } catch (const std::exception &e) {
        qCDebug(lcSettings).noquote() << e.what();
        return fallback;
    }
}

// A failed read comes back as a null string, which compares equal to an empty one. Callers
// therefore handle a failure like a value that matches nothing: numberOr takes its fallback and a
// test for "Y" is false.
QString userDefault(const QString &key)
{
    return orElse([&] { return bind().mainGetUserDefaultOption(key); }, QString());
}

// A failed query counts as not fixed, so the control stays usable.
bool fixedKey(const QString &key)
{
    return orElse([&] { return isOptionFixed(key); }, false);
}

/// The number in a stored text, or `fallback` when it does not parse.
double numberOr(const QString &text, double fallback)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    // Qt parses "inf" and "nan" successfully, so finiteness is tested separately. " 75 " gives 75,
    // while "abc" and "nan" give the fallback. The range is not checked: "500" comes back as 500.
    return ok && std::isfinite(v) ? v : fallback;
}

/// Stores a user default without waiting; a failure is logged.
void storeLater(QString key, QString value)
{
    // Key and value are parameters, not captures: the lambda object dies at the end of this
    // statement while the coroutine may still be suspended, and parameters live in the coroutine's
    // own frame. The task is dropped, so the catch has to sit inside or the error would vanish
    // with it.
    [](QString key, QString value) -> QCoro::Task<void> {
        try {
            co_await bind().mainSetUserDefaultOption(key, value);
        } catch (const std::exception &e) {
            qCWarning(lcSettings).noquote() << "Failed to set the default " + key + ": " << e.what();
        }
    }(std::move(key), std::move(value));
}

/// A row whose box and tap act only when not fixed.
class OtherRow : public QWidget {
public:
    // `on` is the state at build time. The row does not change its own tick: `toggle` has to store
    // the new value and have the tab built again.
    OtherRow(const QString &label, const QString &key, bool on, bool fixed, std::function<void()> toggle)
        : _fixed(fixed), _toggle(std::move(toggle))
    {
        setObjectName(QStringLiteral("default:") + key);
        auto *lay = new QHBoxLayout(this);
        lay->setContentsMargins(10, 0, 0, 0);
        box = new QCheckBox(this);
        box->setChecked(on);
        // A disabled box emits no clicked signal; a click on the rest of the row is stopped by the
        // test in tap().
        box->setEnabled(!fixed);
        lay->addWidget(box);
        lay->addSpacing(5);
        auto *l = plainLabel(ui::tr(label), this);
        l->setWordWrap(true);
        lay->addWidget(l, 1);
        QObject::connect(box, &QCheckBox::clicked, this, [this](bool c) {
            // Qt has already flipped the box when clicked arrives, so the flip is undone and the
            // tick keeps showing the stored value until the rebuild. setChecked emits toggled but
            // not clicked, so this handler does not call itself.
            box->setChecked(!c);
            tap();
        });
    }
    void tap()
    {
        // Box and row both end here, so the fixed test covers both ways in.
        if (!_fixed && _toggle)
            _toggle();
    }
    QCheckBox *box;

protected:
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // Releasing outside the row cancels the tap, as with an ordinary button.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            tap();
    }

private:
    bool _fixed;
    std::function<void()> _toggle;
};
} // namespace

// Reads a list of [key, label] pairs. No value means the text was malformed; an empty list is a
// valid answer. For a repeated key the first label stays: [["a","A"],["b","B"],["a","C"]] gives a
// with A and b with B.
std::optional<QList<QPair<QString, QString>>> parsePrivacyImpls(const QString &text)
{
    std::string error;
    const auto j = vmjson::parse(text.toStdString(), &error);
    if (j.is_discarded() || !j.is_array()) {
        qCDebug(lcSettings).noquote() << "failed to parse supported privacy mode impls, err="
                                             + QString::fromStdString(error.empty() ? std::string("not a list") : error);
        return std::nullopt;
    }
    QList<QPair<QString, QString>> impls;
    for (const auto &e : j) {
        // One bad entry rejects the whole list, including the entries already read. The size test
        // comes first so that e[0] and e[1] exist when their types are checked.
        if (!e.is_array() || e.size() < 2 || !e[0].is_string() || !e[1].is_string()) {
            qCDebug(lcSettings).noquote() << "failed to parse supported privacy mode impls, err=an entry is not two texts";
            return std::nullopt;
        }
        const QString key = QString::fromStdString(e[0].get<std::string>());
        bool seen = false;
        for (const auto &[k, l] : impls)
            seen = seen || k == key;
        if (!seen) // one radio per key
            impls.append({key, QString::fromStdString(e[1].get<std::string>())});
    }
    return impls;
}

_Display::_Display(QWidget *parent) : SettingsTab(parent) {}

// Each pair is the label's translation key, then the option key, and the order here is the order
// on screen. other() makes one row per pair, so a new switch stored as "Y" or offValue() needs
// just a new pair.
QList<QPair<QString, QString>> _Display::otherDefaultSettings()
{
    return {
        {"View Mode", "view_only"},
        {"show_monitors_tip", "show_monitors_toolbar"},
        {"Collapse toolbar", "collapse_toolbar"},
        {"Show remote cursor", "show_remote_cursor"},
        {"Follow remote cursor", "follow_remote_cursor"},
        {"Follow remote window focus", "follow_remote_window"},
        {"Zoom cursor", "zoom-cursor"},
        {"Show quality monitor", "show_quality_monitor"},
        {"Mute", "disable_audio"},
        {"Enable file copy and paste", "enable-file-copy-paste"},
        {"Disable clipboard", "disable_clipboard"},
        {"Lock after session end", "lock_after_session_end"},
        {"Privacy mode", "privacy_mode"},
        {"True color (4:4:4)", "i444"},
        {"Reverse mouse wheel", "reverse_mouse_wheel"},
        {"swap-left-right-mouse", "swap-left-right-mouse"},
        {"Show displays as individual windows", "displays_as_individual_windows"},
        {"Use all my displays for the remote session", "use_all_my_displays_for_the_remote_session"},
        {"Keep terminal sessions on disconnect", "terminal-persistent"},
    };
}

// Chooses what otherRow writes when a switch is turned off. Turning off view_only writes an empty
// value in a standard client and "N" in a custom one; enable-file-copy-paste gets "N" in both.
QString _Display::offValue(const QString &key, bool customClient)
{
    if (key == QLatin1String("enable-file-copy-paste") || customClient)
        return QStringLiteral("N");
    return QString();
}

// Returns the codecs reported as true, h264 before h265. {"h264":true,"h265":false} gives just
// h264, and text that is not an object gives an empty list.
QStringList _Display::hwCodecs(const QString &supported)
{
    QStringList out;
    std::string error;
    const auto j = vmjson::parse(supported.toStdString(), &error);
    if (j.is_discarded() || !j.is_object()) {
        qCDebug(lcSettings).noquote() << "failed to parse supported hwdecodings, err="
                                             + QString::fromStdString(error.empty() ? std::string("not an object") : error);
        return out;
    }
    for (const char *k : {"h264", "h265"}) {
        // A missing key means not supported and is not an error.
        if (!j.contains(k))
            continue;
        if (!j[k].is_boolean()) {
            qCDebug(lcSettings).noquote() << QStringLiteral("failed to parse supported hwdecodings, err=%1 is not a boolean").arg(k);
            // Reading stops at the first value of the wrong type but keeps what was found:
            // {"h264":true,"h265":1} still yields h264, while a bad h264 means h265 is not looked
            // at.
            break;
        }
        if (j[k].get<bool>())
            out << QString::fromLatin1(k);
    }
    return out;
}

// Makes a fresh column from the stored values. The change handlers below rely on this: they write,
// then call rebuild() in place of adjusting single widgets.
QWidget *_Display::build()
{
    auto *col = new QWidget;
    auto *lay = new QVBoxLayout(col);
    lay->setContentsMargins(0, 0, 0, 15);
    lay->setSpacing(0);
    // privacyModeImpl() returns null when there is nothing to choose, hence the test.
    for (QWidget *w : {viewStyle(), scrollStyle(), imageQuality(), codec(), trackpadSpeed(), privacyModeImpl(), other()})
        if (w)
            lay->addWidget(w);
    // The stretch takes the spare height, so the cards stay together at the top.
    lay->addStretch(1);
    return col;
}

// Shared by the cards that pick one text value for one user default. `choices` holds label then
// value, and `below` is an optional extra row placed under the radios in the same card.
QWidget *_Display::radioCard(const QString &title, const QString &key, const QList<QPair<QString, QString>> &choices,
                             QWidget *below)
{
    const bool fixed = fixedKey(key);
    const QString current = userDefault(key);
    // The write may finish after the tab is gone, so the coroutine holds a guarded pointer and
    // tests it before the rebuild.
    QPointer<_Display> self(this);
    std::function<void(QString)> onChanged;
    // For a fixed key the callback stays empty, which is how _Radio knows to be disabled.
    if (!fixed)
        onChanged = [self, key](QString v) {
            [](QPointer<_Display> self, QString key, QString v) -> QCoro::Task<void> {
                try {
                    co_await bind().mainSetUserDefaultOption(key, v);
                } catch (const std::exception &e) {
                    qCWarning(lcSettings).noquote() << "Failed to set the default " + key + ": " << e.what();
                }
                // Also after a failure: the radios show what is stored.
                if (self)
                    self->rebuild();
            }(self, key, v);
        };
    QList<QWidget *> rows;
    for (const auto &[label, value] : choices)
        rows << new _Radio(value, current, label, onChanged);
    // A null `below` is normal: it means the stored choice has no extra setting.
    if (below)
        rows << below;
    return _Card(title, rows);
}

QWidget *_Display::viewStyle()
{
    return radioCard(QStringLiteral("Default View Style"), QStringLiteral("view_style"),
                     {{"Scale original", "original"}, {"Scale adaptive", "adaptive"}});
}

// The thickness slider exists only while the stored style is scrolledge. Picking another style
// goes through radioCard's handler, whose rebuild calls this again and so adds or drops the
// slider.
QWidget *_Display::scrollStyle()
{
    QWidget *band = nullptr;
    if (userDefault(QStringLiteral("scroll_style")) == QLatin1String("scrolledge")) {
        const QString key = QStringLiteral("edge-scroll-edge-thickness");
        QPointer<_Display> self(this);
        // The callback is passed to the control's constructor and yet needs the control, so it
        // gets a shared slot that is filled right after construction. The slot holds a QPointer,
        // which turns null once a rebuild has deleted the control.
        auto slider = std::make_shared<QPointer<EdgeThicknessControl>>();
        std::function<void(double)> onChanged;
        if (!fixedKey(key))
            onChanged = [self, key, slider](double v) {
                // The slider's double is stored as a whole number: 99.6 becomes "100".
                [](QPointer<_Display> self, QString key, QString v, std::shared_ptr<QPointer<EdgeThicknessControl>> slider)
                    -> QCoro::Task<void> {
                    try {
                        co_await bind().mainSetUserDefaultOption(key, v);
                    } catch (const std::exception &e) {
                        qCWarning(lcSettings).noquote() << "Failed to set the default " + key + ": " << e.what();
                        // The slider shows what is stored again (not while its thumb is held).
                        if (self && !(*slider && (*slider)->isSliderDown()))
                            self->rebuild();
                    }
                    // Stored: the slider shows it already and keeps the focus for the next step.
                }(self, key, QString::number(std::lround(v)), slider);
            };
        auto *row = new QWidget;
        auto *rl = new QHBoxLayout(row);
        rl->setContentsMargins(15, 0, 0, 0);
        // Without a readable stored number the slider starts at 100.
        auto *control = new EdgeThicknessControl(numberOr(userDefault(key), 100), onChanged);
        *slider = control;
        rl->addWidget(control, 1);
        band = row;
    }
    return radioCard(QStringLiteral("Default Scroll Style"), QStringLiteral("scroll_style"),
                     {{"ScrollAuto", "scrollauto"}, {"Scrollbar", "scrollbar"}, {"ScrollEdge", "scrolledge"}}, band);
}

// The row shown under the Custom choice. Quality falls back to 50 and fps to 30, each on its own
// when its stored text is not a number.
QWidget *_Display::customImageQualitySetting()
{
    const QString qKey = QStringLiteral("custom_image_quality"), fKey = QStringLiteral("custom-fps");
    const double quality = numberOr(userDefault(qKey), 50);
    const double fps = numberOr(userDefault(fKey), 30);
    // The actions only store: the tab may be gone when a pending value arrives.
    std::function<void(double)> setQuality, setFps;
    // The two keys can be fixed independently; an empty callback is handed over for the one that
    // is.
    if (!fixedKey(qKey))
        setQuality = [qKey](double v) { storeLater(qKey, doubleText(v)); };
    if (!fixedKey(fKey))
        setFps = [fKey](double v) { storeLater(fKey, doubleText(v)); };
    auto *row = new QWidget;
    auto *rl = new QHBoxLayout(row);
    rl->setContentsMargins(15, 0, 0, 0);
    rl->addWidget(customImageQualityWidget(quality, fps, setQuality, setFps, true, true), 1);
    return row;
}

QWidget *_Display::imageQuality()
{
    // Read at build time, so choosing Custom brings this row in with the rebuild that follows the
    // write.
    QWidget *custom = userDefault(QStringLiteral("image_quality")) == QLatin1String("custom") ? customImageQualitySetting() : nullptr;
    return radioCard(QStringLiteral("Default Image Quality"), QStringLiteral("image_quality"),
                     {{"Good image quality", "best"}, {"Balanced", "balanced"}, {"Optimize reaction time", "low"}, {"Custom", "custom"}},
                     custom);
}

// The first four choices are offered regardless of hardware. If the hardware query fails,
// hwCodecs() gets unusable text and adds nothing. A report of {"h264":true,"h265":false} gives
// five radios.
QWidget *_Display::codec()
{
    QList<QPair<QString, QString>> choices{{"Auto", "auto"}, {"VP8", "vp8"}, {"VP9", "vp9"}, {"AV1", "av1"}};
    const QStringList hw = hwCodecs(orElse([] { return bind().mainSupportedHwdecodings(); }, QString()));
    if (hw.contains(QStringLiteral("h264")))
        choices.append({QStringLiteral("H264"), QStringLiteral("h264")});
    if (hw.contains(QStringLiteral("h265")))
        choices.append({QStringLiteral("H265"), QStringLiteral("h265")});
    return radioCard(QStringLiteral("Default Codec"), QStringLiteral("codec-preference"), choices);
}

QWidget *_Display::trackpadSpeed()
{
    const QString key = QStringLiteral("trackpad-speed");
    bool ok = false;
    // Only whole numbers count: "150" gives 150, but "12.5" and "abc" fail and give 100. The flag
    // is tested because a failed toInt returns 0.
    int v = userDefault(key).trimmed().toInt(&ok);
    if (!ok)
        v = 100;
    // The widget takes its value through a shared holder, not as a plain int.
    auto holder = std::make_shared<SimpleWrapper<int>>(SimpleWrapper<int>{v});
    auto *row = new QWidget;
    auto *rl = new QHBoxLayout(row);
    rl->setContentsMargins(15, 0, 0, 0);
    // Changes are stored without a rebuild, so the widget stays in place while the user goes on
    // adjusting it.
    rl->addWidget(new TrackpadSpeedWidget(holder, [key](int value) { storeLater(key, QString::number(value)); }), 1);
    return _Card(QStringLiteral("Default trackpad speed"), {row});
}

QWidget *_Display::privacyModeImpl()
{
    const auto parsed = parsePrivacyImpls(orElse([] { return bind().mainSupportedPrivacyModeImpls(); }, QString()));
    if (!parsed)
        return nullptr;
    const auto &impls = *parsed;
    // With fewer than two implementations there is nothing to choose, so the card is left out.
    if (impls.size() < 2)
        return nullptr;
    // This choice is kept in the main options, not among the user defaults as on the other cards,
    // so it is read and written through different calls.
    QString current = mainOptionSync(QStringLiteral("privacy-mode-impl-key"));
    // With nothing stored, the core's own default is the one shown as selected.
    if (current.isEmpty())
        current = orElse([] { return bind().mainDefaultPrivacyModeImpl(); }, QString());
    QPointer<_Display> self(this);
    auto onChanged = [self](QString v) {
        [](QPointer<_Display> self, QString v) -> QCoro::Task<void> {
            try {
                co_await bind().mainSetOption(QStringLiteral("privacy-mode-impl-key"), v);
            } catch (const std::exception &e) {
                qCWarning(lcSettings).noquote() << "Failed to set the privacy mode: " << e.what();
            }
            // Reached after success and failure alike, so the radios show what the store then
            // holds.
            if (self)
                self->rebuild();
        }(self, v);
    };
    QList<QWidget *> rows;
    // These pairs are key then label, the reverse of the label and value order that radioCard
    // takes.
    for (const auto &[key, label] : impls)
        rows << new _Radio(key, current, label, onChanged);
    return _Card(QStringLiteral("Privacy mode"), rows);
}

// The state is read once and captured, and a toggle writes its opposite. Two taps before the
// rebuild therefore write the same value twice; the new row made by the rebuild carries the new
// state.
QWidget *_Display::otherRow(const QString &label, const QString &key)
{
    const bool on = userDefault(key) == QLatin1String("Y");
    const bool fixed = fixedKey(key);
    QPointer<_Display> self(this);
    return new OtherRow(label, key, on, fixed, [self, key, on] {
        [](QPointer<_Display> self, QString key, bool on) -> QCoro::Task<void> {
            // Whether this is a custom client matters just for switching off, so it is asked only
            // then; a failed query counts as a standard client.
            const QString value = on ? offValue(key, orElse([] { return isCustomClient(); }, false)) : QStringLiteral("Y");
            try {
                co_await bind().mainSetUserDefaultOption(key, value);
            } catch (const std::exception &e) {
                qCWarning(lcSettings).noquote() << "Failed to set the default " + key + ": " << e.what();
            }
            if (self)
                self->rebuild();
        }(self, key, on);
    });
}

QWidget *_Display::other()
{
    QList<QWidget *> rows;
    for (const auto &[label, key] : otherDefaultSettings())
        rows << otherRow(label, key);
    return _Card(QStringLiteral("Other Default Options"), rows);
}

} // namespace vm
