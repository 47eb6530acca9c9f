/*
 * Shows the settings as a list of entries beside a stack of tabs, and lets other code open a given
 * tab. One cached list of keys sets the order of the entries, the stack slots and the built tabs,
 * so a single index is valid for all of them. A tap or switch2page() sends that index through the
 * controller, whose signal sets the selected key and shows the tab; the key in turn repaints the
 * list. A tab is created on its first visit and fills itself when shown, then again after a change
 * of theme or language. A poll each second decides whether a cover blocks the page.
 */
#include "desktop/pages/settings/desktop_setting_page.h"

#include "common.h"
#include "common/theme.h"
#include "common/widgets/views/small_views.h"
#include "common/widgets/views/ui_support.h"
#include "desktop/pages/settings/desktop_setting_controls.h"
#include "desktop/pages/settings/desktop_setting_tabs.h"
#include "desktop/pages/settings/desktop_setting_plugin.h"
#include "desktop/pages/home/desktop_tab_page.h"
#include "models/native_model.h"
#include "models/state_model.h"
#include "platform/stack_trace.h"
#include "utils/event_loop.h"
#include "utils/service_registry.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

// Q_INIT_RESOURCE declares a global function and so must not be used inside a namespace; this
// wrapper stands outside for that reason.
static void initSettingsIcons() { Q_INIT_RESOURCE(settings_icons); }

namespace vm {

namespace {
// The name is an identifier: it goes into object names, icon names and lookups by text. The label
// is the translation key for what people read. Changing a name therefore needs matching icons.
struct TabInfoRow {
    SettingsTabKey key;
    const char *name;
    const char *label;
};
// Rows are found by key, so their order does not set the order of the tabs; computeTabKeys() does
// that. The first row also serves as the fallback of infoOf().
constexpr TabInfoRow kTabs[] = {
    {SettingsTabKey::general, "general", "General"}, {SettingsTabKey::safety, "safety", "Security"},
    {SettingsTabKey::network, "network", "Network"}, {SettingsTabKey::display, "display", "Display"},
    {SettingsTabKey::plugin, "plugin", "Plugin"},    {SettingsTabKey::account, "account", "Account"},
    {SettingsTabKey::printer, "printer", "Printer"}, {SettingsTabKey::about, "about", "About"},
};
const TabInfoRow &infoOf(SettingsTabKey key)
{
    for (const auto &t : kTabs)
        if (t.key == key)
            return t;
    return kTabs[0];
}

const QColor kAccent = QColor::fromRgba(0xFF0071FF);
// The constructor, the destructor and switch2page() must use the same two tags, or the page is not
// found or its entries stay behind.
const QString kTabKeyTag = QStringLiteral("settingPageTabKey");
const QString kControllerTag = QStringLiteral("settingPageController");

// An empty optional means "not worked out yet", which differs from an empty list. The reference
// lets tabKeys() fill the cache and the test hook clear it.
std::optional<QList<SettingsTabKey>> &tabKeysCache()
{
    static std::optional<QList<SettingsTabKey>> keys;
    return keys;
}

// Calls f and turns a std::exception into the fallback, so one failing core call does not stop the
// page from opening.
template <class F>
auto safely(F &&f, decltype(f()) fallback) -> decltype(f())
{
    try {
        return f();
    } catch (const std::exception &e) {
        qCDebug(lcSettings).noquote() << e.what();
        return fallback;
    }
}

/// One entry of the side list: a 4-wide bar, the icon and the label; 200 × 42.
class SideEntry : public QWidget {
public:
    SideEntry(SettingsTabKey key, std::function<void()> onTap, QWidget *parent) : QWidget(parent), _key(key), _onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("settingsEntry:") + settingsTabKeyName(key));
        setFixedSize(200, 42);
        setCursor(Qt::PointingHandCursor);
        // Reached with Tab and chosen with Enter or Space, as with the mouse.
        setFocusPolicy(Qt::StrongFocus);
        _label = ui::tr(QString::fromLatin1(infoOf(key).label));
        // The text is painted and not held in a label widget, so a screen reader needs it given
        // here.
        setAccessibleName(_label);
    }
    // updateSideList() calls this for each entry on each change; the comparison limits repaints to
    // the entries that really changed.
    void setSelected(bool s)
    {
        if (s != _selected) {
            _selected = s;
            update();
        }
    }
    bool selected() const { return _selected; }

protected:
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // A release outside the entry does not count, so a press can be cancelled by dragging
        // away.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _onTap)
            _onTap();
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) && _onTap) {
            _onTap();
            return;
        }
        QWidget::keyPressEvent(e);
    }
    void focusInEvent(QFocusEvent *e) override
    {
        QWidget::focusInEvent(e);
        update();
    }
    void focusOutEvent(QFocusEvent *e) override
    {
        QWidget::focusOutEvent(e);
        update();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (_selected)
            p.fillRect(QRect(0, 0, 4, height()), kAccent);
        if (hasFocus()) {
            p.setPen(QPen(kAccent, 1.5));
            // The ring starts at 6, to the right of the 4-wide bar, so the two stay apart when the
            // selected entry has the focus.
            p.drawRoundedRect(QRectF(rect()).adjusted(6, 3, -3, -3), 4, 4);
        }
        const QColor fg = _selected ? kAccent : MyTheme::current().textColor;
        // Gives, for example, "settings_network_filled" for the selected Network entry and
        // "settings_network_outlined" otherwise.
        const QString icon = QStringLiteral("settings_%1_%2")
                                 .arg(QString::fromLatin1(infoOf(_key).name), _selected ? "filled" : "outlined");
        // The 20-pixel icon starts at x = 19 and, in a height of 42, at y = 11. The device pixel
        // ratio keeps it sharp on scaled screens.
        p.drawPixmap(QPoint(4 + 15, (height() - 20) / 2), ui::svgPixmap(icon, fg, 20, devicePixelRatioF()));
        // A long label (German "Erweiterungsmodule") is drawn smaller until it fits; what still
        // does not fit ends in "…", with the whole label as the tool tip.
        const QString label = ui::tr(QString::fromLatin1(infoOf(_key).label));
        // The text starts at 54, after bar, gap, icon and gap. Its width is 200 - 58 - 4 = 138, so
        // it ends at 192 and leaves 8 free at the right.
        const QRect box(4 + 15 + 20 + 15, 0, width() - 58 - 4, height());
        QFont f = font();
        int px = 15;
        f.setPixelSize(px);
        // The size goes down from 15 one pixel at a time and stops at 12, even if the label is
        // still too wide.
        while (px > 12 && QFontMetrics(f).horizontalAdvance(label) > box.width())
            f.setPixelSize(--px);
        const QString shown = QFontMetrics(f).elidedText(label, Qt::ElideRight, box.width());
        // An empty text removes the tool tip when the whole label fits, for instance after a
        // change to a shorter language.
        setToolTip(shown == label ? QString() : label);
        p.setFont(f);
        p.setPen(fg);
        p.drawText(box, Qt::AlignVCenter | Qt::AlignLeft, shown);
    }

private:
    SettingsTabKey _key;
    std::function<void()> _onTap;
    QString _label;
    bool _selected = false;
};
} // namespace

QString settingsTabKeyName(SettingsTabKey key) { return QString::fromLatin1(infoOf(key).name); }

// The match is exact, including case. An unknown name gives nullopt and not the General fallback
// of infoOf(), so the caller can tell the difference.
std::optional<SettingsTabKey> settingsTabKeyFromName(const QString &name)
{
    for (const auto &t : kTabs)
        if (name == QLatin1String(t.name))
            return t.key;
    return std::nullopt;
}

// The signal is sent even for the same page, and the number is not checked here; the page's own
// handler ignores one out of range.
void SettingPageController::jumpToPage(int page)
{
    _page = page;
    emit changed();
}

// ---- SettingsTab ----

SettingsTab::SettingsTab(QWidget *parent) : QWidget(parent)
{
    // Only the frame is made here. build() belongs to the derived class, whose constructor has not
    // run yet, so the content waits for the first show.
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    _scroll = new QScrollArea(this);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lay->addWidget(_scroll);
    // Its texts and colours are built in: a switch of theme or language builds it again.
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, [this] { rebuildLater(); });
}

void SettingsTab::changeEvent(QEvent *e)
{
    QWidget::changeEvent(e);
    if (e->type() == QEvent::LanguageChange)
        rebuildLater();
}

void SettingsTab::rebuildLater()
{
    // Before the first build there is nothing to replace, and showEvent() will use the current
    // theme and language anyway. A pending rebuild covers further requests, so a burst of changes
    // costs one build.
    if (_builds == 0 || _rebuildPending)
        return;
    // The tab a person is using (the language drop-down they just turned) is not built again
    // under their keys: its texts were translated in place, and it is built anew when shown next.
    if (QWidget *f = QApplication::focusWidget(); f && isAncestorOf(f)) {
        _stale = true;
        return;
    }
    _rebuildPending = true;
    // A zero timer runs after the current event has been handled. With the tab as context, it is
    // dropped if the tab is deleted first.
    QTimer::singleShot(0, this, [this] {
        _rebuildPending = false;
        rebuild();
    });
}

void SettingsTab::showEvent(QShowEvent *e)
{
    // Builds before the base call, on the first show or when a rebuild was put off because the tab
    // had the focus.
    if (_builds == 0 || _stale) {
        _stale = false;
        rebuild();
    }
    QWidget::showEvent(e);
}

void SettingsTab::rebuild()
{
    // Read before the old content is taken out, since the scroll range changes with the content.
    const int scrolled = _scroll->verticalScrollBar()->value();
    // The control that has the focus keeps it in the new build (found again by the name of it
    // or of its nearest named holder, e.g. the language drop-down), so that a keyboard user goes on
    // where they were.
    QString focusName;
    QByteArray focusClass;
    if (QWidget *f = QApplication::focusWidget(); f && _content && _content->isAncestorOf(f)) {
        // The class is kept beside the name, because the named holder may be a parent of the
        // control that had the focus.
        focusClass = f->metaObject()->className();
        // The walk stops below the content widget, whose name is the same in each build and would
        // say nothing about the control. A switch such as "switch:disable-udp" has its own name
        // and is found in the first step.
        for (QWidget *w = f; w && w != _content; w = w->parentWidget())
            if (!w->objectName().isEmpty()) {
                focusName = w->objectName();
                break;
            }
    }
    ++_builds;
    QWidget *col = build();
    // build() may return null; an empty widget keeps the scroll area and _content valid.
    if (!col)
        col = new QWidget;
    col->setObjectName(QStringLiteral("settingsTabContent"));
    // A rebuild runs inside a handler of the old content: it goes on the next turn.
    if (QWidget *old = _scroll->takeWidget()) {
        old->hide();
        // takeWidget() handed the ownership over, so the old content must be deleted here. Leaving
        // it in place would let setWidget() delete it at once, under the handler that is still
        // running.
        old->deleteLater();
    }
    _scroll->setWidget(col);
    _content = col;
    // The scroll bar limits the value to its present range, so an old position beyond it does no
    // harm.
    _scroll->verticalScrollBar()->setValue(scrolled);
    if (!focusName.isEmpty())
        restoreFocus(QPointer<QWidget>(col), focusName, focusClass, 40);
}

// Looks for the named holder and retries while it is missing. The first call allows 40 retries at
// 25 ms, about one second in all, and then gives up without an error.
void SettingsTab::restoreFocus(QPointer<QWidget> content, QString name, QByteArray className, int tries)
{
    // A newer build has replaced this content, and a search for the old one must not touch the
    // focus.
    if (!content || content != _content)
        return;
    // Someone chose another control meanwhile: that one keeps the focus.
    if (QWidget *f = QApplication::focusWidget(); f && !content->isAncestorOf(f) && f != window())
        return;
    QWidget *holder = content->findChild<QWidget *>(name);
    if (!holder) {
        // Parts built from a core answer (the language list) come a moment later.
        if (tries > 0)
            QTimer::singleShot(25, this, [this, content, name, className, tries] { restoreFocus(content, name, className, tries - 1); });
        return;
    }
    QWidget *target = holder;
    // The QByteArray comparison looks at the characters, not the pointers. If the holder has
    // another class, the first descendant of the right class is taken; without one, the holder
    // itself gets the focus.
    if (holder->metaObject()->className() != className)
        for (QWidget *c : holder->findChildren<QWidget *>())
            if (c->metaObject()->className() == className) {
                target = c;
                break;
            }
    target->setFocus(Qt::OtherFocusReason);
}

// ---- DesktopSettingPage ----

QList<SettingsTabKey> DesktopSettingPage::computeTabKeys(const SettingsTabFlags &f)
{
    // General and About are present whatever the flags say. The order of these steps is the order
    // on screen. With incomingOnly as the only flag set, the result is General, Security, Network,
    // Account, Printer, About.
    QList<SettingsTabKey> keys{SettingsTabKey::general};
    // Only the exact text "Y" hides a tab; an empty value from a failed read leaves it visible.
    const auto yes = [](const QString &v) { return v == QLatin1String("Y"); };
    if (!f.outgoingOnly && !f.disableSettings && !yes(f.hideSecurity))
        keys << SettingsTabKey::safety;
    if (!f.disableSettings && !yes(f.hideNetwork))
        keys << SettingsTabKey::network;
    if (!f.incomingOnly)
        keys << SettingsTabKey::display;
    if (!f.incomingOnly && f.pluginFeature)
        keys << SettingsTabKey::plugin;
    if (!f.disableAccount)
        keys << SettingsTabKey::account;
    if (!yes(f.hidePrinter))
        keys << SettingsTabKey::printer;
    keys << SettingsTabKey::about;
    return keys;
}

const QList<SettingsTabKey> &DesktopSettingPage::tabKeys()
{
    auto &cache = tabKeysCache();
    // Worked out once and then kept, so the indexes stay stable while pages exist. A later change
    // of these options has no effect until the cache is reset.
    if (!cache) {
        SettingsTabFlags f;
        // Without a bound core the default flags are used, and that result is cached too.
        if (platformFFI().hasBind()) {
            auto &b = bind();
            // Each call has its own fallback, so one failure does not spoil the other answers. The
            // fallbacks hide nothing, except that the plugin tab needs a successful "true".
            f.outgoingOnly = safely([&] { return b.isOutgoingOnly(); }, false);
            f.incomingOnly = safely([&] { return b.isIncomingOnly(); }, false);
            f.disableSettings = safely([&] { return b.isDisableSettings(); }, false);
            f.disableAccount = safely([&] { return b.isDisableAccount(); }, false);
            f.pluginFeature = safely([&] { return b.pluginFeatureIsEnabled(); }, false);
            f.hideSecurity = safely([&] { return b.mainGetBuildinOption(QStringLiteral("hide-security-settings")); }, QString());
            f.hideNetwork = safely([&] { return b.mainGetBuildinOption(QStringLiteral("hide-network-settings")); }, QString());
            f.hidePrinter =
                safely([&] { return b.mainGetBuildinOption(QStringLiteral("hide-remote-printer-settings")); }, QString());
        }
        cache = computeTabKeys(f);
    }
    return *cache;
}

namespace testing {
// Ends the life of the list that tabKeys() returned by reference; such a reference must not be
// used after this call.
void resetSettingsTabKeys() { tabKeysCache().reset(); }
} // namespace testing

// With a page registered, the settings tab is requested first and the page is then steered to the
// key. Without one, the key's name goes along with the request. A key that is not in the list does
// nothing.
void DesktopSettingPage::switch2page(SettingsTabKey key)
{
    try {
        const int index = int(tabKeys().indexOf(key));
        if (index < 0)
            return;
        if (auto c = Registry::tryFind<SettingPageController>(kControllerTag)) {
            DesktopTabPage::onAddSetting(settingsTabKeyName(key));
            if (auto sel = Registry::tryFind<Rx<SettingsTabKey>>(kTabKeyTag))
                sel->setValue(key);
            c->jumpToPage(index);
        } else {
            DesktopTabPage::onAddSetting(settingsTabKeyName(key));
        }
    } catch (const std::exception &e) {
        qCWarning(lcSettings).noquote() << QString::fromUtf8(e.what()) << currentStackTrace();
    }
}

DesktopSettingPage::DesktopSettingPage(SettingsTabKey initialPage, QWidget *parent) : QWidget(parent)
{
    // The icon resources must be registered before the first entry is painted.
    initSettingsIcons();
    setObjectName(QStringLiteral("DesktopSettingPage"));
    const auto &keys = tabKeys();
    int index = int(keys.indexOf(initialPage));
    // A start page that is hidden on this installation falls back to the first tab, General.
    if (index < 0)
        index = 0;
    selectedTab = std::make_shared<Rx<SettingsTabKey>>(keys.value(index));
    // The registry makes the selection and the controller reachable from the static switch2page(),
    // which has no pointer to the page.
    Registry::put<Rx<SettingsTabKey>>(selectedTab, kTabKeyTag);
    controller = std::make_shared<SettingPageController>(index);
    Registry::put<SettingPageController>(controller, kControllerTag);
    connect(controller.get(), &SettingPageController::changed, this, [this] {
        const int page = controller->page();
        // jumpToPage() accepts any number, so the range is checked here before it is used as an
        // index.
        if (page >= 0 && page < tabKeys().size()) {
            selectedTab->setValue(tabKeys()[page]);
            showPage(page);
        }
    });
    selectedTab->onChanged(this, [this](const SettingsTabKey &) { updateSideList(); });

    // Left column, divider, pages.
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("settingsRow"));
    auto *rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(0);
    auto *left = new QWidget(row);
    left->setFixedWidth(200);
    auto *ll = new QVBoxLayout(left);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->setSpacing(0);
    auto *header = new QWidget(left);
    header->setFixedHeight(62);
    auto *hl = new QHBoxLayout(header);
    hl->setContentsMargins(20, 10, 0, 0);
    auto *title = plainLabel(ui::tr(QStringLiteral("Settings")), header);
    title->setObjectName(QStringLiteral("settingsTitle"));
    QFont tf = title->font();
    tf.setPixelSize(20);
    title->setFont(tf);
    title->setStyleSheet(QStringLiteral("color: %1;").arg(ui::css(kAccent)));
    title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    hl->addWidget(title);
    ll->addWidget(header);
    auto *listArea = new QScrollArea(left);
    listArea->setFrameShape(QFrame::NoFrame);
    listArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listArea->setWidgetResizable(true);
    auto *list = new QWidget;
    auto *lsl = new QVBoxLayout(list);
    lsl->setContentsMargins(0, 0, 0, 0);
    lsl->setSpacing(0);
    for (SettingsTabKey k : keys) {
        auto *e = new SideEntry(k, [this, k] { onTapEntry(k); }, list);
        // Entries are added in the order of the keys; sideEntry() and updateSideList() rely on
        // equal indexes.
        _entries << e;
        lsl->addWidget(e);
    }
    // Keeps the entries together at the top when the list is shorter than the window.
    lsl->addStretch(1);
    listArea->setWidget(list);
    ll->addWidget(listArea, 1);
    rl->addWidget(left);
    auto *divider = new QFrame(row);
    divider->setFixedWidth(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(ui::css(MyTheme::color().divider)));
    rl->addWidget(divider);
    _pages = new QStackedWidget(row);
    _pages->setObjectName(QStringLiteral("settingsPages"));
    _pages->setAutoFillBackground(true);
    QPalette pp = _pages->palette();
    pp.setColor(QPalette::Window, MyTheme::current().scaffoldBackground);
    _pages->setPalette(pp);
    // One empty slot per key keeps the stack index equal to the key index, though the tabs
    // themselves are created later. Each null in _built marks a tab still to be made.
    for (int i = 0; i < keys.size(); ++i) {
        auto *slot = new QWidget;
        auto *sl = new QVBoxLayout(slot);
        sl->setContentsMargins(0, 0, 0, 0);
        _pages->addWidget(slot);
        _built << nullptr;
    }
    rl->addWidget(_pages, 1);

    // While covered the row takes no input and a black layer at 50 % lies over it; a remote
    // user's pointer entering the page blocks it too.
    _cover = new PreventMouseKey(false, row);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(buildRemoteBlock(&_block, _cover, false, [] { return canBeBlocked(); }, this));
    setAutoFillBackground(true);

    // The cover depends on two values, so a change of either one has to work it out again.
    _canBeBlocked.onChanged(this, [this](const bool &) { updateCover(); });
    stateGlobal().videoConnCount.onChanged(this, [this](const int &) { updateCover(); });
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &DesktopSettingPage::onApplicationStateChanged);

    showPage(index);
    // The first selection was set before the listener was added, so the list is brought up to date
    // by hand.
    updateSideList();

    // The timer's function may run while the page is being torn down; the guarded pointer then
    // makes it do nothing.
    QPointer<DesktopSettingPage> self(this);
    _pollTimer = periodic_immediate(std::chrono::seconds(1), [self]() -> QCoro::Task<void> {
        if (self)
            co_await self->pollOnce();
    });
}

DesktopSettingPage::~DesktopSettingPage()
{
    _pollTimer.reset();
    // Another page may have registered itself under the same tags meanwhile. Comparing the
    // pointers makes sure this page removes only its own entries.
    if (Registry::tryFind<SettingPageController>(kControllerTag) == controller)
        Registry::remove<SettingPageController>(kControllerTag);
    if (Registry::tryFind<Rx<SettingsTabKey>>(kTabKeyTag) == selectedTab)
        Registry::remove<Rx<SettingsTabKey>>(kTabKeyTag);
}

QCoro::Task<void> DesktopSettingPage::pollOnce()
{
    // Taken before the first suspension, because the page may be deleted while the answer is on
    // its way, and "this" must not be used then.
    QPointer<DesktopSettingPage> self(this);
    bool v = false;
    try {
        v = co_await canBeBlocked();
    } catch (const std::exception &e) {
        qCDebug(lcSettings).noquote() << "Failed to check the remote block: " << e.what();
        // After a failure the last known value stays, so the cover does not flicker on a single
        // failed call.
        co_return;
    }
    // A result that arrives after the page has gone is dropped.
    if (self)
        self->_canBeBlocked.setValue(v);
}

// Both are needed: the block must apply and at least one video connection must be open.
bool DesktopSettingPage::covered() const { return _canBeBlocked.value() && stateGlobal().videoConnCount.value() > 0; }

void DesktopSettingPage::updateCover()
{
    const bool c = covered();
    _cover->setMask(c);
    _cover->setBlocked(c);
    _cover->update();
}

void DesktopSettingPage::onApplicationStateChanged(Qt::ApplicationState state)
{
    // Coming back to the program checks the remote block right away.
    if (state == Qt::ApplicationActive)
        shouldBeBlocked(&_block, [] { return canBeBlocked(); });
}

bool DesktopSettingPage::event(QEvent *e) { return QWidget::event(e); }

QWidget *DesktopSettingPage::tabPage(SettingsTabKey key)
{
    const int i = int(tabKeys().indexOf(key));
    if (i < 0)
        return nullptr;
    // Made at the first visit and then reused, so a tab keeps its state when the person moves
    // between tabs.
    if (!_built[i]) {
        QWidget *page = makeSettingsTab(key);
        page->setObjectName(QStringLiteral("settingsTab:") + settingsTabKeyName(key));
        // The slot's layout makes the slot the parent of the page, which settles its ownership.
        _pages->widget(i)->layout()->addWidget(page);
        _built[i] = page;
    }
    return _built[i];
}

void DesktopSettingPage::showPage(int index)
{
    if (index < 0 || index >= tabKeys().size())
        return;
    // The tab is put into its slot before the stack turns to it, so no empty slot is shown.
    tabPage(tabKeys()[index]);
    _pages->setCurrentIndex(index);
}

void DesktopSettingPage::onTapEntry(SettingsTabKey key)
{
    // A tap on the current entry skips the jump. For another key the controller's handler already
    // sets the selection during jumpToPage(), and the line at the end then repeats the same value.
    if (key != selectedTab->value()) {
        const int index = int(tabKeys().indexOf(key));
        if (index < 0)
            return;
        controller->jumpToPage(index);
    }
    selectedTab->setValue(key);
}

QWidget *DesktopSettingPage::sideEntry(SettingsTabKey key) const
{
    const int i = int(tabKeys().indexOf(key));
    // Both ends are checked: -1 stands for a hidden tab, and the entries may be fewer than the
    // keys while the page is being built.
    return i >= 0 && i < _entries.size() ? _entries[i] : nullptr;
}

// The cast to SideEntry holds because the constructor puts no other type into _entries.
void DesktopSettingPage::updateSideList()
{
    const auto &keys = tabKeys();
    for (int i = 0; i < _entries.size() && i < keys.size(); ++i)
        static_cast<SideEntry *>(_entries[i])->setSelected(keys[i] == selectedTab->value());
}

} // namespace vm

namespace vm {

// The tab comes back without a parent, so the caller has to place it in a layout or delete it.
QWidget *makeSettingsTab(SettingsTabKey key)
{
    switch (key) {
    case SettingsTabKey::general:
        return new _General;
    case SettingsTabKey::safety:
        return new _Safety;
    case SettingsTabKey::network:
        return new _Network;
    case SettingsTabKey::display:
        return new _Display;
    case SettingsTabKey::plugin:
        return new _Plugin;
    case SettingsTabKey::account:
        return new _Account;
    case SettingsTabKey::printer:
        return new _Printer;
    case SettingsTabKey::about:
        return new _About;
    }
    // Reached just for a value outside the listed keys. Leaving out a default label lets a
    // compiler warn when a new key has no case here.
    return new QWidget;
}

} // namespace vm
