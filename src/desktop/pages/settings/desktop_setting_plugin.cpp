/*
 * Draws one card for each plugin the manager knows and passes button presses on to the core.
 * Building the tab asks the core to reload its list, but the cards are drawn at once from what the
 * manager holds and replaced when it signals a change. A card listens for changes of its plugin,
 * its install progress and the settings location, and answers each by discarding its content and
 * building it again. Installing and uninstalling run detached, so their outcome reaches a card
 * through those signals, while enabling is a direct call followed by a rebuild.
 */
#include "desktop/pages/settings/desktop_setting_plugin.h"

#include "common/theme.h"
#include "common/widgets/views/ui_support.h"
#include "desktop/pages/settings/desktop_setting_controls.h"
#include "models/native_model.h"
#include "plugin/model.h"
#include "plugin/widgets/desc_ui.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace vm {

namespace {
// A core error becomes its code and message joined by a colon; anything else gives its what()
// text, read as UTF-8.
QString errorText(const std::exception &e)
{
    if (auto *c = dynamic_cast<const CoreCallError *>(&e))
        return c->code + QStringLiteral(": ") + c->message;
    return QString::fromUtf8(e.what());
}

void detachCall(QCoro::Task<void> task, QString what)
{
    // The lambda captures nothing and takes the task and its name as parameters, because
    // parameters live in the coroutine's own frame. Captures would die with the lambda object at
    // the end of this statement, while the coroutine may still be suspended.
    [](QCoro::Task<void> t, QString w) -> QCoro::Task<void> {
        // Nobody awaits this outer task, so an exception that got past here would go unreported.
        try {
            co_await std::move(t);
        } catch (const std::exception &e) {
            qCInfo(lcPlugin).noquote() << w + QStringLiteral(" failed: ") + errorText(e);
        }
    }(std::move(task), std::move(what));
}

QLabel *sized(const QString &text, int px, QWidget *parent)
{
    auto *l = plainLabel(text, parent);
    QFont f = l->font();
    // Only the size changes, on a copy of the label's font, so family and weight stay as they
    // were.
    f.setPixelSize(px);
    l->setFont(f);
    return l;
}

// Redraws its cards whenever the plugin list changes; the tab itself is not rebuilt (a build
// asks the core for a new list).
class PluginList : public QWidget {
public:
    explicit PluginList(QWidget *parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("pluginList"));
        _lay = new QVBoxLayout(this);
        _lay->setContentsMargins(0, 0, 0, 15);
        _lay->setSpacing(0);
        connect(&PluginManager::instance(), &PluginManager::changed, this, [this] { redraw(); });
        redraw();
    }
private:
    // Replaces all cards with new ones in the manager's order. Old cards are deleted later rather
    // than at once, since the signal that leads here may have come from a call one of them is
    // still running.
    void redraw()
    {
        while (QLayoutItem *it = _lay->takeAt(0)) {
            if (QWidget *w = it->widget()) {
                // Until the event loop deletes it, an old card is still a child of this list. The
                // mark lets searches among the children tell it from the new ones.
                w->setProperty("vmGone", true);
                w->hide();
                w->deleteLater();
            }
            // A layout item does not own its widget, so the two are released separately; the
            // stretch at the end is an item without a widget.
            delete it;
        }
        // Shown at once (a layout would show them a turn later): no frame without the cards.
        for (const PluginInfoPtr &p : PluginManager::instance().plugins())
            _lay->addWidget(new DesktopSettingsCard(p, this));
        // Without the check for the mark, the cards hidden above would be shown again next to
        // their successors.
        for (auto *c : findChildren<DesktopSettingsCard *>(QString(), Qt::FindDirectChildrenOnly))
            if (!c->property("vmGone").toBool())
                c->show();
        _lay->addStretch(1);
    }
    QVBoxLayout *_lay;
};
} // namespace

// ---- DesktopSettingsCard ----

DesktopSettingsCard::DesktopSettingsCard(PluginInfoPtr plugin, QWidget *parent) : QWidget(parent), _plugin(std::move(plugin))
{
    setObjectName(QStringLiteral("pluginCard:") + _plugin->meta.id);
    _lay = new QVBoxLayout(this);
    _lay->setContentsMargins(15, 15, 0, 0);
    connect(_plugin.get(), &PluginInfo::changed, this, [this] { rebuild(); });
    // The signal names the plugin it is about, so cards of other plugins do nothing.
    connect(&PluginManager::instance(), &PluginManager::installProgressChanged, this, [this](const QString &id) {
        if (id == _plugin->meta.id)
            rebuild();
    });
    // Options appear once the plugin describes them, also after this card was drawn.
    connect(&PluginRegistryNotifier::instance(), &PluginRegistryNotifier::locationChanged, this,
            [this](const QString &location) {
                if (location == kLocationSettings)
                    rebuild();
            });
    rebuild();
}

void DesktopSettingsCard::rebuild()
{
    if (_content) {
        // A rebuild can start in a click on a button inside this very content, so it must outlive
        // the call. Hidden, it takes no room in the layout while it waits for deletion.
        _content->hide();
        _content->deleteLater();
    }
    // Both describe the discarded content; header() and more() fill them again below.
    _buttonKeys.clear();
    _expander = nullptr;
    try {
        // Read before header() and body(), since the button's wording and the options section both
        // depend on it.
        _enabled = bind().pluginIsEnabled(_plugin->meta.id);
    } catch (const std::exception &e) {
        // Shown as off; the log says why.
        qCInfo(lcPlugin).noquote() << QStringLiteral("Failed to read whether plugin '") + _plugin->meta.id
                + QStringLiteral("' is enabled: ") + errorText(e);
        _enabled = false;
    }
    auto *row = new QWidget(this);
    auto *rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 0, 0, 0);
    auto *card = new QFrame(row);
    card->setObjectName(QStringLiteral("vmPluginCard"));
    card->setFixedWidth(540);
    // The rule is tied to the object name because QLabel is itself a QFrame: a plain QFrame rule
    // would also give each label in the card this background and rounding.
    card->setStyleSheet(QStringLiteral("QFrame#vmPluginCard { background: %1; border-radius: 12px; }")
                            .arg(ui::css(MyTheme::current().cardColor)));
    auto *cl = new QVBoxLayout(card);
    cl->setContentsMargins(0, 0, 0, 10);
    cl->setSpacing(0);
    cl->addWidget(header());
    cl->addWidget(body());
    rl->addWidget(card);
    rl->addStretch(1);
    _lay->addWidget(row);
    row->show(); // at once, so no frame shows the card empty
    _content = row;
}

QWidget *DesktopSettingsCard::header()
{
    auto *h = new QWidget;
    auto *l = new QHBoxLayout(h);
    l->setContentsMargins(15, 10, 15, 10);
    l->setSpacing(0);
    auto *name = sized(_plugin->meta.name, 20, h);
    name->setObjectName(QStringLiteral("pluginName"));
    auto *version = sized(_plugin->meta.version, 12, h);
    version->setObjectName(QStringLiteral("pluginVersion"));
    l->addWidget(name);
    l->addSpacing(5);
    l->addWidget(version, 0, Qt::AlignBottom);
    l->addStretch(1);
    // The key serves as the button's identity and is translated only for its caption, so press()
    // can compare the same words in any language.
    auto button = [&](const QString &key) {
        auto *b = new QPushButton(ui::tr(key), h);
        b->setObjectName(QStringLiteral("pluginButton:") + _plugin->meta.id + QLatin1Char(':') + key);
        b->setStyleSheet(QStringLiteral("QPushButton { padding: 4px 15px; }"));
        QPointer<DesktopSettingsCard> self(this);
        connect(b, &QPushButton::clicked, this, [self, key] {
            if (self)
                self->press(key);
        });
        _buttonKeys << key;
        return b;
    };
    // While the core installs, asking again would only start a second install.
    const InstallProgress *progress = PluginManager::instance().installProgress(_plugin->meta.id);
    // A failed install keeps its progress entry but does not count as running, so the button can
    // be pressed again for another try.
    const bool installing = progress && !progress->failed;
    if (!_plugin->installed()) {
        QPushButton *b = button(QStringLiteral("Install"));
        b->setEnabled(!installing);
        l->addWidget(b);
    } else {
        if (_plugin->needUpdate()) {
            QPushButton *b = button(QStringLiteral("Update"));
            b->setEnabled(!installing);
            l->addWidget(b);
            l->addSpacing(10);
        }
        l->addWidget(button(QStringLiteral("Uninstall")));
        l->addSpacing(10);
        l->addWidget(button(_enabled ? QStringLiteral("Disable") : QStringLiteral("Enable")));
    }
    return h;
}

// progress() and more() return null when they have nothing to show, and then no row is added.
QWidget *DesktopSettingsCard::body()
{
    auto *b = new QWidget;
    auto *l = new QVBoxLayout(b);
    l->setContentsMargins(15, 4, 15, 0);
    l->setSpacing(4);
    auto *author = plainLabel(_plugin->meta.author, b);
    author->setObjectName(QStringLiteral("pluginAuthor"));
    auto *desc = plainLabel(_plugin->meta.description, b);
    desc->setObjectName(QStringLiteral("pluginDescription"));
    desc->setWordWrap(true);
    l->addWidget(author);
    l->addWidget(desc);
    if (QWidget *p = progress())
        l->addWidget(p);
    if (QWidget *m = more())
        l->addWidget(m);
    return b;
}

// Three outcomes: null without a progress entry, the message with a bar while installing, and the
// message alone in the error colour after a failure.
QWidget *DesktopSettingsCard::progress()
{
    const InstallProgress *p = PluginManager::instance().installProgress(_plugin->meta.id);
    if (!p)
        return nullptr;
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("pluginInstallProgress:") + _plugin->meta.id);
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 4, 0, 0);
    l->setSpacing(4);
    // The core's own words, as it sends them; before its first message, that the install began.
    auto *text = plainLabel(p->message.isEmpty() ? ui::tr(QStringLiteral("Installing")) + QStringLiteral("...") : ui::tr(p->message), w);
    text->setObjectName(QStringLiteral("pluginInstallMessage"));
    text->setWordWrap(true);
    if (p->failed)
        text->setStyleSheet(QStringLiteral("color: %1;").arg(ui::css(MyTheme::current().errorColor)));
    l->addWidget(text);
    if (!p->failed) {
        auto *bar = new QProgressBar(w);
        bar->setObjectName(QStringLiteral("pluginInstallBar"));
        bar->setTextVisible(false);
        bar->setFixedHeight(4);
        // Zero counts as a known share and gives an empty bar; 40 fills it to 40 of 100. Only a
        // negative percent leads to the moving bar.
        if (p->percent >= 0) {
            bar->setRange(0, 100);
            bar->setValue(p->percent);
        } else {
            bar->setRange(0, 0); // the core named no share: a bar that runs to and fro
        }
        l->addWidget(bar);
    }
    return w;
}

QWidget *DesktopSettingsCard::more()
{
    // Options exist only for a plugin that is both installed and enabled.
    if (!_plugin->installed() || !_enabled)
        return nullptr;
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("pluginOptions"));
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    auto *exp = new QToolButton(w);
    exp->setObjectName(QStringLiteral("pluginOptionsExpander:") + _plugin->meta.id);
    exp->setText(QStringLiteral("Options"));
    exp->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    exp->setAutoRaise(true);
    exp->setCheckable(true);
    // Set before the toggled signal is connected, so restoring the open state does not run the
    // handler.
    exp->setChecked(_optionsOpen);
    exp->setArrowType(_optionsOpen ? Qt::DownArrow : Qt::RightArrow);
    l->addWidget(exp, 0, Qt::AlignLeft);
    auto *inside = new QWidget(w);
    inside->setObjectName(QStringLiteral("pluginOptionsBody"));
    auto *il = new QVBoxLayout(inside);
    il->setContentsMargins(0, 0, 0, 0);
    // Without a model the section stays empty; a later change of the settings location rebuilds
    // the card and asks again.
    if (PluginModelPtr model = getPluginModel(_plugin->meta.id))
        il->addWidget(new PluginItem(_plugin->meta.id, QString(), nullptr, kLocationSettings, model, false, inside));
    inside->setVisible(_optionsOpen);
    l->addWidget(inside);
    QPointer<QWidget> body(inside);
    connect(exp, &QToolButton::toggled, this, [this, exp, body](bool open) {
        // Kept across redraws of this card, as an open section stays open.
        _optionsOpen = open;
        exp->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        if (body)
            body->setVisible(open);
    });
    _expander = exp;
    return w;
}

// Takes the untranslated key given to the button; an unknown key does nothing. Update calls
// install() directly because onInstall() would uninstall a plugin that is already installed.
void DesktopSettingsCard::press(const QString &key)
{
    if (key == QLatin1String("Install") || key == QLatin1String("Uninstall"))
        onInstall();
    else if (key == QLatin1String("Enable") || key == QLatin1String("Disable"))
        onEnable();
    else if (key == QLatin1String("Update"))
        // The core's only way to bring a plugin to its listed version is to install it again.
        install(true);
}

void DesktopSettingsCard::onInstall()
{
    // By the state at the press; the install state changes only when the core reports it.
    install(!_plugin->installed());
}

// Starts an install or uninstall and returns without waiting for it. The progress entry is set or
// cleared before the core is called, so an early report from the core is not overwritten by it.
void DesktopSettingsCard::install(bool on)
{
    const QString id = _plugin->meta.id;
    auto &manager = PluginManager::instance();
    if (on)
        manager.installStarted(id);
    else
        manager.clearInstallProgress(id);
    // The coroutine holds only the id and the flag, not the card, which a list redraw may delete
    // before the core answers.
    [](QCoro::Task<void> t, QString id, bool on) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (const std::exception &e) {
            qCInfo(lcPlugin).noquote() << QStringLiteral("plugin_install failed: ") + errorText(e);
            // Only a failed install is shown on the card; a failed uninstall is just logged.
            if (on)
                PluginManager::instance().installFailed(id, QStringLiteral("Failed to install plugin: ") + errorText(e));
        }
    }(bind().pluginInstall(id, on), id, on);
}

// Flips the state read at the last rebuild: with _enabled true, the plugin is cleared, the core is
// told false, and the rebuilt card offers Enable.
void DesktopSettingsCard::onEnable()
{
    const QString id = _plugin->meta.id;
    if (_enabled)
        clearPlugin(id);
    try {
        bind().pluginEnable(id, !_enabled);
    } catch (const std::exception &e) {
        qCInfo(lcPlugin).noquote() << QStringLiteral("Failed to enable plugin '") + id + QStringLiteral("': ") + errorText(e);
    }
    // Runs after a failure too, so the card shows the state the core reports and not the one asked
    // for.
    rebuild();
}

// ---- _Plugin ----

_Plugin::_Plugin(QWidget *parent) : SettingsTab(parent) { setObjectName(QStringLiteral("_Plugin")); }

// The reload is skipped while there is no binding to the core. It is not awaited, so the list
// returned here may still be the old one.
QWidget *_Plugin::build()
{
    if (platformFFI().hasBind())
        detachCall(bind().pluginListReload(), QStringLiteral("plugin_list_reload"));
    return new PluginList;
}

// The cards now on show, in list order, leaving out those that wait for deletion; empty before the
// tab is first built.
QList<DesktopSettingsCard *> _Plugin::cards() const
{
    QList<DesktopSettingsCard *> out;
    if (!content())
        return out;
    for (auto *c : content()->findChildren<DesktopSettingsCard *>(QString(), Qt::FindDirectChildrenOnly))
        if (!c->property("vmGone").toBool())
            out << c;
    return out;
}

} // namespace vm
