// The General tab: the local service, theme, language, hardware codec, audio input, recording,
// the Wayland screen selection and the other switches.
#include "desktop/pages/settings/desktop_setting_controls.h"
#include "desktop/pages/settings/desktop_setting_tabs.h"

#include "common.h"
#include "common/closing.h"
#include "common/theme.h"
#include "common/widgets/chat/audio_input.h"
#include "common/widgets/views/small_views.h"
#include "common/widgets/views/toast.h"
#include "common/widgets/views/ui_support.h"
#include "desktop/pages/settings/setting_dialog_entries.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "utils/json_parse.h"
#include "utils/service_registry.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace vm {

namespace {
// Wraps the many small queries to the core on this tab: a thrown std::exception becomes the
// fallback and a debug line, so one failing query cannot stop the tab from being built. The
// fallback is converted to the type f returns.
template <class F>
auto generalOrElse(F &&f, decltype(f()) fallback) -> decltype(f())
{
    try {
        return f();
    } catch (const std::exception &e) {
        qCDebug(lcSettings).noquote() << e.what();
        return fallback;
    }
}

// Stacks the cards from the top. Null children are skipped, which lets service(), hwcodec() and
// audio() return null when their card does not apply.
QWidget *column(const QList<QWidget *> &children, int bottom = 15)
{
    auto *col = new QWidget;
    auto *lay = new QVBoxLayout(col);
    lay->setContentsMargins(0, 0, 0, bottom);
    lay->setSpacing(0);
    for (QWidget *c : children)
        if (c)
            lay->addWidget(c);
    lay->addStretch(1);
    return col;
}

/// A box that builds its content again whenever one of `sources` changes.
QWidget *observing(const QList<RxBase *> &sources, std::function<QWidget *()> builder)
{
    auto *box = new QWidget;
    auto *lay = new QVBoxLayout(box);
    lay->setContentsMargins(0, 0, 0, 0);
    // The layout pointer stays valid for as long as this can run: the connections below use the
    // box as context, so they end when the box, which owns the layout, is destroyed.
    auto fill = [lay, builder] {
        // takeAt(0) returns null once the layout is empty, which ends the loop.
        while (QLayoutItem *it = lay->takeAt(0)) {
            if (QWidget *w = it->widget()) {
                // The change may come from a click inside the old content, as with the Start/Stop
                // button, so deleting it at once would destroy the button while its handler runs.
                // It is hidden now and deleted when control is back in the event loop.
                w->hide();
                w->deleteLater();
            }
            // takeAt hands the layout item to the caller. Deleting the item does not delete its
            // widget.
            delete it;
        }
        // A null result leaves the box empty but still listening, so content can appear at a later
        // change.
        if (QWidget *w = builder())
            lay->addWidget(w);
    };
    // The first fill is done by hand, since the signals report only later changes.
    fill();
    for (RxBase *s : sources)
        QObject::connect(s, &RxBase::changed, box, fill);
    return box;
}

/// Opens a folder in the file browser; a path that is not an existing folder is not opened.
void openFolder(const QString &dir)
{
    // This also covers a folder that was removed after the tab had been built, as the test runs at
    // the click.
    if (!QFileInfo(dir).isDir())
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(dir));
}

// Shows an existing folder as an underlined link and any other path as plain text without a click
// handler.
QWidget *directoryText(const QString &dir, bool exists)
{
    auto *l = new QLabel;
    l->setWordWrap(true);
    l->setObjectName(QStringLiteral("directory"));
    if (exists) {
        l->setTextFormat(Qt::RichText);
        // The label is in rich text mode here, so the path is escaped: a folder named a<b> would
        // otherwise be read as markup and shown wrongly.
        l->setText(QStringLiteral("<u>%1</u>").arg(dir.toHtmlEscaped()));
        l->setCursor(Qt::PointingHandCursor);
        // Only a click on an existing folder opens it; the path is read again at the click.
        l->setTextInteractionFlags(Qt::NoTextInteraction);
        // A local class cannot have Q_OBJECT, and none is needed: overriding the virtual
        // eventFilter takes no signals or slots.
        struct Click : QObject {
            QString dir;
            bool eventFilter(QObject *, QEvent *e) override
            {
                if (e->type() == QEvent::MouseButtonRelease)
                    openFolder(dir);
                // Returning false lets the label handle the event as well.
                return false;
            }
        };
        auto *c = new Click;
        c->dir = dir;
        // The label becomes the owner, so the filter lives exactly as long as the label it
        // watches.
        c->setParent(l);
        l->installEventFilter(c);
    } else {
        l->setTextFormat(Qt::PlainText);
        l->setText(dir);
    }
    return l;
}

QWidget *indented(QWidget *w, int left)
{
    auto *row = new QWidget;
    auto *lay = new QHBoxLayout(row);
    lay->setContentsMargins(left, 0, 0, 0);
    lay->addWidget(w, 1);
    return row;
}
} // namespace

// Turns the core's [code, name] pairs into two parallel lists, where keys[i] belongs to values[i],
// with the default entry first. If en is named English and a later entry names it US English, en
// keeps its place and takes the later name. Of two codes with the same name, the first keeps it
// and the second becomes "name (code)".
QPair<QStringList, QStringList> parseLangs(const QString &text, const QString &defaultKey, const QString &defaultName)
{
    QStringList keys, values;
    const auto j = vmjson::parse(text.toStdString());
    // Text that is not a list leaves just the default entry, so the drop-down still has something
    // to show.
    if (j.is_array()) {
        for (const auto &pair : j) {
            // A malformed entry is skipped alone and the remaining languages are kept.
            if (!pair.is_array() || pair.size() < 2 || !pair[0].is_string() || !pair[1].is_string())
                continue;
            const QString code = QString::fromStdString(pair[0].get<std::string>());
            const QString name = QString::fromStdString(pair[1].get<std::string>());
            if (code == defaultKey)
                continue; // "Default" stands for it
            const qsizetype at = keys.indexOf(code);
            if (at >= 0) {
                values[at] = name;
            } else {
                keys << code;
                values << name;
            }
        }
    } else {
        qCDebug(lcSettings) << "The core's language list is not a list";
    }
    // The drop-down needs distinct names: a name already shown gets its code beside it.
    for (qsizetype i = 0; i < values.size(); ++i)
        if (values[i] == defaultName || values.indexOf(values[i]) < i)
            values[i] += QStringLiteral(" (") + keys[i] + QStringLiteral(")");
    // The default entry goes in last so that the loops above work on the core's languages alone.
    // That is why the loop compares with defaultName separately: the name is not yet in the list.
    keys.prepend(defaultKey);
    values.prepend(defaultName);
    return {keys, values};
}

_General::_General(QWidget *parent) : SettingsTab(parent)
{
    // The value is shared through the registry, so a change made elsewhere redraws the service
    // card. Without a registered value the tab uses one of its own that says not stopped, and the
    // button reads Stop.
    _serviceStop = Registry::tryFind<Rx<bool>>(QStringLiteral("stop-service"));
    if (!_serviceStop)
        _serviceStop = std::make_shared<Rx<bool>>(false);
}

QWidget *_General::build()
{
    // The remembered row belongs to the previous content. It is cleared first because other() sets
    // it again only when the row is shown.
    _minToolbarRow = nullptr;
    return column({service(), theme(), _Card(QStringLiteral("Language"), {language()}), hwcodec(), audio(), record(),
                   new WaylandCard, other()});
}

// Builds the Start/Stop card inside observing(), so it follows the service state and the button's
// enabled state without a rebuild of the whole tab.
QWidget *_General::service()
{
    if (generalOrElse([] { return bind().isOutgoingOnly(); }, false))
        return nullptr;
    // The option hides the card just while the service runs; once it is stopped, the card returns
    // so that it can be started.
    const bool hideStop = generalOrElse([] { return bind().mainGetBuildinOption(QStringLiteral("hide-stop-service")); }, QString())
                          == QLatin1String("Y");
    QPointer<_General> self(this);
    auto stop = _serviceStop;
    // observing() takes raw pointers, but the builder's copy of `stop` keeps the shared value
    // alive as long as the box may use it.
    return observing({_serviceStop.get(), &_serviceButtonEnabled}, [self, stop, hideStop]() -> QWidget * {
        if (!self || (hideStop && !stop->value()))
            return nullptr;
        ButtonArgs args;
        args.enabled = self->_serviceButtonEnabled.value();
        return _Card(QStringLiteral("Service"),
                     {_Button(stop->value() ? QStringLiteral("Start") : QStringLiteral("Stop"), [self, stop] {
                          if (!self)
                              return;
                          // This changes a watched value, so the card is replaced by one with a
                          // disabled button while this handler is still running. The handler can
                          // go on reading `self` and `stop` because observing() deletes the old
                          // button later.
                          self->_serviceButtonEnabled.setValue(false);
                          [](QPointer<_General> self, bool start) -> QCoro::Task<void> {
                              try {
                                  co_await start_service(start);
                              } catch (const std::exception &e) {
                                  qCWarning(lcSettings).noquote() << "Failed to switch the service: " << e.what();
                              }
                              // The button comes back one second after the attempt has ended,
                              // whether or not it succeeded, since the timer starts after the
                              // catch.
                              QTimer::singleShot(1000, self, [self] {
                                  if (self)
                                      self->_serviceButtonEnabled.setValue(true);
                              });
                          }(self, stop->value());
                      }, args)});
    });
}

// The radios use the names from MyTheme::themeModeName as their values, and themeModeFromString
// turns the chosen one back into a mode.
QWidget *_General::theme()
{
    const QString current = MyTheme::themeModeName(MyTheme::getThemeModePreference());
    const bool fixed = generalOrElse([] { return isOptionFixed(QStringLiteral("theme")); }, false);
    QPointer<_General> self(this);
    std::function<void(QString)> onChanged;
    // With a fixed theme the callback stays empty, which disables the three radios.
    if (!fixed)
        onChanged = [self](QString v) {
            [](QPointer<_General> self, QString v) -> QCoro::Task<void> {
                try {
                    // The new theme is awaited before the rebuild, so the radios are not read
                    // while the change is still under way.
                    co_await MyTheme::changeDarkMode(MyTheme::themeModeFromString(v));
                } catch (const std::exception &e) {
                    qCWarning(lcSettings).noquote() << "Failed to change the theme: " << e.what();
                    // The radio goes back to what is stored (the rebuild reads it).
                    showToast(translate(QStringLiteral("Failed to change the theme")), QPointF(0, 0.8), true);
                }
                if (self)
                    self->rebuild();
            }(self, v);
        };
    return _Card(QStringLiteral("Theme"), {new _Radio(QStringLiteral("light"), current, QStringLiteral("Light"), onChanged),
                                           new _Radio(QStringLiteral("dark"), current, QStringLiteral("Dark"), onChanged),
                                           new _Radio(QStringLiteral("system"), current, QStringLiteral("Follow System"), onChanged)});
}

// The language list arrives asynchronously, and the drop-down is built from it by the callback.
QWidget *_General::language()
{
    QPointer<_General> self(this);
    return futureBuilder<QString>(bind().mainGetLangs(), [self](const QString &text) -> QWidget * {
        const QString def = defaultOptionLang();
        const auto [keys, values] = parseLangs(text, def, ui::tr(QStringLiteral("Default")));
        QString current = generalOrElse([] { return bind().mainGetLocalOption(QStringLiteral("lang")); }, QString());
        // A stored code that the list does not hold, or a failed read, selects the default entry,
        // so the drop-down starts on a key it has.
        if (!keys.contains(current))
            current = def;
        const bool fixed = generalOrElse([] { return isOptionFixed(QStringLiteral("lang")); }, false);
        auto *combo = new ComboBox(keys, values, current, [self](QString key) {
            [](QPointer<_General> self, QString key) -> QCoro::Task<void> {
                try {
                    co_await bind().mainSetLocalOption(QStringLiteral("lang"), key);
                } catch (const std::exception &e) {
                    qCWarning(lcSettings).noquote() << "Failed to store the language: " << e.what();
                    // The drop-down shows the stored language again.
                    showToast(translate(QStringLiteral("Failed to change the language")), QPointF(0, 0.8), true);
                    if (self)
                        self->rebuild();
                    // Leaves before the reload, so windows are not reloaded for a language that
                    // was not stored.
                    co_return;
                }
                // Runs after the write has finished, so the reloaded windows can read the new
                // language from the store.
                reloadAllWindows();
                bind().mainChangeLanguage(key);
            }(self, key);
        }, !fixed);
        combo->setObjectName(QStringLiteral("languageCombo"));
        return indented(combo, 15);
    });
}

// Shown when either the hardware codec or the VRAM query says yes. Each has its own fallback, so a
// failure of the first does not hide a yes from the second.
QWidget *_General::hwcodec()
{
    const bool has = generalOrElse([] { return bind().mainHasHwcodec(); }, false) || generalOrElse([] { return bind().mainHasVram(); }, false);
    if (!has)
        return nullptr;
    OptionCheckBoxArgs a;
    a.update = [](bool v) {
        // The core is asked to check its hardware codecs only when the option is on; switching it
        // off starts no check.
        if (v)
            bind().mainCheckHwcodec();
    };
    return _Card(QStringLiteral("Hardware Codec"),
                 {new _OptionCheckBox(QStringLiteral("Enable hardware codec"), QStringLiteral("enable-hwcodec"), a)});
}

QWidget *_General::audio()
{
    if (generalOrElse([] { return bind().isOutgoingOnly(); }, false))
        return nullptr;
    QPointer<_General> self(this);
    return new AudioInput(
        [self](const QStringList &devices, const QString &current, std::function<void(QString)> setDevice) -> QWidget * {
            // The devices have no separate key, so the same list serves as keys and shown names
            // and the callback receives the device name itself.
            auto *combo = new ComboBox(devices, devices, current, [self, setDevice](QString name) {
                setDevice(name);
                // The rebuild follows setDevice, and `self` is tested because this callback may
                // outlive the tab.
                if (self)
                    self->rebuild();
            });
            combo->setObjectName(QStringLiteral("audioInputCombo"));
            return _Card(QStringLiteral("Audio Input Device"), {indented(combo, 15)});
        },
        false, false);
}

QWidget *_General::record()
{
    // The second, root folder matters only for an installed program; otherwise its path is not
    // even asked for.
    const bool showRoot = generalOrElse([] { return bind().mainIsInstalled(); }, false);
    const bool outgoingOnly = generalOrElse([] { return bind().isOutgoingOnly(); }, false);
    const bool incomingOnly = generalOrElse([] { return bind().isIncomingOnly(); }, false);
    QList<QWidget *> rows;
    if (!outgoingOnly)
        rows << new _OptionCheckBox(QStringLiteral("Automatically record incoming sessions"),
                                    QStringLiteral("allow-auto-record-incoming"));
    if (!incomingOnly) {
        OptionCheckBoxArgs a;
        a.isServer = false;
        rows << new _OptionCheckBox(QStringLiteral("Automatically record outgoing sessions"),
                                    QStringLiteral("allow-auto-record-outgoing"), a);
    }
    const QString userDir = generalOrElse([] { return bind().mainVideoSaveDirectory(false); }, QString());
    const QString rootDir = showRoot ? generalOrElse([] { return bind().mainVideoSaveDirectory(true); }, QString()) : QString();
    // Whether the folder exists decides between the clickable and the plain form in directoryText.
    const bool userExists = !userDir.isEmpty() && QFileInfo(userDir).isDir();
    const bool rootExists = showRoot && !rootDir.isEmpty() && QFileInfo(rootDir).isDir();
    auto dirRow = [](const QString &label, const QString &dir, bool exists, QWidget *trailing) {
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("dirRow:") + label);
        auto *lay = new QHBoxLayout(row);
        lay->setContentsMargins(15, 0, 0, 0);
        lay->addWidget(plainLabel(ui::tr(label) + QStringLiteral(":")));
        lay->addSpacing(5);
        lay->addWidget(directoryText(dir, exists), 1);
        if (trailing)
            lay->addWidget(trailing);
        return row;
    };
    // The two folder rows depend on the kind of client. Installed with both directions: Incoming
    // shows the root folder and Outgoing the user folder. Installed and incoming only: just the
    // root folder, named Directory. Installed and outgoing only, or not installed: just the user
    // folder, named Directory.
    if (showRoot && !outgoingOnly)
        rows << dirRow(incomingOnly ? QStringLiteral("Directory") : QStringLiteral("Incoming"), rootDir, rootExists, nullptr);
    if (!(showRoot && incomingOnly)) {
        auto *change = new QPushButton(ui::tr(QStringLiteral("Change")));
        change->setObjectName(QStringLiteral("changeVideoDir"));
        // Disables the button when the deployment fixes the folder; the path itself is still
        // shown.
        change->setEnabled(!generalOrElse([] { return isOptionFixed(QStringLiteral("video-save-directory")); }, false));
        QPointer<_General> self(this);
        // The handler keeps its own copy of the folder path, which is where the dialog opens.
        QObject::connect(change, &QPushButton::clicked, change, [self, userDir] {
            const QString dir = QFileDialog::getExistingDirectory(self, ui::tr(QStringLiteral("Change")), userDir);
            // Cancelling the dialog gives an empty string, and the stored folder is then left
            // alone.
            if (dir.isEmpty())
                return;
            [](QPointer<_General> self, QString dir) -> QCoro::Task<void> {
                try {
                    co_await bind().mainSetLocalOption(QStringLiteral("video-save-directory"), dir);
                } catch (const std::exception &e) {
                    qCWarning(lcSettings).noquote() << "Failed to store the recording folder: " << e.what();
                }
                // The rebuild also runs after a failed write, and the row then shows the folder
                // that is in force.
                if (self)
                    self->rebuild();
            }(self, dir);
        });
        rows << dirRow(showRoot && !outgoingOnly ? QStringLiteral("Outgoing") : QStringLiteral("Directory"), userDir,
                       userExists, change);
    }
    return _Card(QStringLiteral("Recording"), rows);
}

// Whether wallpaper removal is supported is answered asynchronously, so the row is filled in once
// the answer is there.
QWidget *_General::wallpaper()
{
    if (generalOrElse([] { return bind().isOutgoingOnly(); }, false))
        return nullptr;
    QPointer<_General> self(this);
    return futureBuilder<bool>(bind().mainSupportRemoveWallpaper(), [self](const bool &supported) -> QWidget * {
        // The tab may have been closed before the answer came, hence the test of `self` beside the
        // answer.
        if (!supported || !self)
            return nullptr;
        auto *row = new QWidget;
        auto *lay = new QHBoxLayout(row);
        lay->setContentsMargins(0, 0, 0, 0);
        OptionCheckBoxArgs a;
        // Ticking the box changes whether the Test button belongs in the row, so the tab is built
        // again.
        a.update = [self](bool) {
            if (self)
                self->rebuild();
        };
        lay->addWidget(new _OptionCheckBox(QStringLiteral("Remove wallpaper during incoming sessions"),
                                           QStringLiteral("allow-remove-wallpaper"), a), 1);
        // Test is offered only while the option is on. After a press the button is blocked for a
        // five second countdown.
        if (mainGetBoolOptionSync(QStringLiteral("allow-remove-wallpaper")))
            lay->addWidget(new _CountDownButton(QStringLiteral("Test"), 5, [] { bind().mainTestWallpaper(); }));
        return row;
    });
}

// Collects the remaining switches in screen order. Rows for outgoing connections are left out of
// an incoming-only client and the other way round; the other conditions are tested next to their
// rows.
QWidget *_General::other()
{
    const bool incomingOnly = generalOrElse([] { return bind().isIncomingOnly(); }, false);
    const bool outgoingOnly = generalOrElse([] { return bind().isOutgoingOnly(); }, false);
    const bool installed = generalOrElse([] { return bind().mainIsInstalled(); }, false);
    QPointer<_General> self(this);
    QList<QWidget *> rows;
    auto local = [](const char *label, const char *key, OptionCheckBoxArgs a = {}) {
        // Set here for every row made through `local`, so callers pass just the arguments that
        // differ. `main` leaves the default of true.
        a.isServer = false;
        return new _OptionCheckBox(QString::fromUtf8(label), QString::fromUtf8(key), a);
    };
    auto main = [](const char *label, const char *key, OptionCheckBoxArgs a = {}) {
        return new _OptionCheckBox(QString::fromUtf8(label), QString::fromUtf8(key), a);
    };
    OptionCheckBoxArgs reload;
    reload.update = [](bool) { reloadAllWindows(); };
    if (!incomingOnly) {
        rows << local("Confirm before closing multiple tabs", "enable-confirm-closing-tabs");
        rows << local("allow-remote-toolbar-docking-any-edge", "allow-multi-edge-toolbar-dock", reload);
    }
    if (!outgoingOnly)
        rows << main("Adaptive bitrate", "enable-abr");
    // This is null in an outgoing-only client, so _Card has to accept a null among its children.
    rows << wallpaper();
    if (!incomingOnly) {
        rows << local("Open connection in new tab", "enable-open-new-connections-in-tabs");
        OptionCheckBoxArgs tex;
        tex.tooltip = QStringLiteral("texture_render_tip");
        // The tick comes from the core's own answer on texture rendering and not from the text
        // under the key, which is why the row brings its own getter and setter.
        tex.optGetter = [] { return bind().mainGetUseTextureRender(); };
        tex.optSetter = [](QString key, bool v) -> QCoro::Task<void> {
            co_await bind().mainSetLocalOption(key, v ? QStringLiteral("Y") : QStringLiteral("N"));
        };
        rows << local("Use texture rendering", "use-texture-render", tex);
        OptionCheckBoxArgs d3d;
        d3d.tooltip = QStringLiteral("d3d_render_tip");
        rows << local("Use D3D rendering", "allow-d3d-render", d3d);
    }
    // A failed query counts as not a custom client, so the row is shown.
    if (!generalOrElse([] { return isCustomClient(); }, false))
        rows << local("Check for software update on startup", "enable-check-update");
    if (installed)
        rows << main("Auto update", "allow-auto-update");
    if (!outgoingOnly)
        rows << main("Capture screen using DirectX", "enable-directx-capture");
    if (!incomingOnly) {
        rows << local("Enable UDP hole punching", "enable-udp-punch");
        rows << local("Enable IPv6 P2P connection", "enable-ipv6-punch");
        rows << local("keep-awake-during-outgoing-sessions-label", "keep-awake-during-outgoing-sessions");
    }
    if (generalOrElse([] { return bind().mainShowOption(); }, false))
        rows << main("Allow linux headless", "allow-linux-headless");
    if (!generalOrElse([] { return bind().isDisableAccount(); }, false)) {
        OptionCheckBoxArgs note;
        // Switching the option on without a signed-in user opens the login dialog first. If that
        // does not succeed, the setter ends without writing, and the check box, which reads the
        // store again after a change, stays unticked. Switching off needs no sign-in.
        note.optSetter = [](QString key, bool v) -> QCoro::Task<void> {
            if (v && gFFI().userModel.userName.value().isEmpty()) {
                // Notes go to the account server: sign in first, store nothing without it.
                if (!co_await settingdialogs::loginDialog())
                    co_return;
            }
            co_await mainSetLocalBoolOption(key, v);
        };
        rows << local("note-at-conn-end-tip", "allow-ask-for-note", note);
    }
    OptionCheckBoxArgs mainBar;
    // The minimized toolbar option depends on this one. Switching this one off also stores false
    // for the other, so it does not stay on while its row is hidden.
    mainBar.update = [self](bool v) {
        [](QPointer<_General> self, bool v) -> QCoro::Task<void> {
            if (!v) {
                try {
                    co_await mainSetLocalBoolOption(QStringLiteral("allow-monitor-switch-min-toolbar"), false);
                } catch (const std::exception &e) {
                    qCWarning(lcSettings).noquote() << "Failed to set option allow-monitor-switch-min-toolbar: " << e.what();
                }
            }
            if (self) {
                // Has to be set before the rebuild, because other() reads it while making the new
                // rows. It is true just when the option was switched on, which is when the sub-row
                // appears.
                self->_scrollToMinToolbar = v;
                self->rebuild();
            }
            // Comes after both writes and does not depend on the tab still being there, so the
            // other windows follow the change even if it was closed.
            reloadAllWindows();
        }(self, v);
    };
    rows << local("Show monitor switch button on the main toolbar", "allow-monitor-switch-main-toolbar", mainBar);
    // The dependent row is created only while the main option is on in the store.
    if (mainGetLocalBoolOptionSync(QStringLiteral("allow-monitor-switch-main-toolbar"))) {
        auto *sub = indented(local("Show on the minimized toolbar", "allow-monitor-switch-min-toolbar", reload), 30);
        _minToolbarRow = sub;
        rows << sub;
        if (_scrollToMinToolbar) {
            // The request counts for one build; left set, later rebuilds would scroll the page
            // again.
            _scrollToMinToolbar = false;
            // At this point the row is not yet in the scroll area and has no position. A zero
            // timer waits for the event loop, by which time the new content is in place.
            QTimer::singleShot(0, this, [self] {
                // Another rebuild may have come in between, so both pointers are tested. The
                // vertical margin of half the area's height brings the row towards the middle:
                // with a height of 600 it asks for 300 pixels around it.
                if (self && self->_minToolbarRow)
                    self->scrollArea()->ensureWidgetVisible(self->_minToolbarRow, 0, self->scrollArea()->height() / 2);
            });
        }
    }
    return _Card(QStringLiteral("Other"), rows);
}

} // namespace vm
