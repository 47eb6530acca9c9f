#include "desktop/pages/home/desktop_home_page.h"
#include "plugin/ui_manager.h"

#include "common.h"
#include "common/closing.h"
#include "common/connect.h"
#include "common/theme.h"
#include "common/widgets/views/small_views.h"
#include "common/widgets/views/small_widgets.h"
#include "common/widgets/views/toast.h"
#include "common/widgets/views/ui_support.h"
#include "desktop/pages/home/connection_page.h"
#include "desktop/pages/settings/desktop_setting_page.h"
#include "desktop/pages/home/desktop_tab_page.h"
#include "models/session/ffi.h"
#include "models/native_model.h"
#include "models/state_model.h"
#include "desktop/widgets/quorin_support_card.h"
#include "desktop/widgets/update_progress.h"
#include "utils/event_loop.h"
#include "utils/multi_window_manager.h"
#include "utils/service_registry.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcHome, "velmoran.home")

namespace vm {

namespace {
// The maker's pages the cards open.
const char kDownloadUrl[] = "https://velmoran.example/download";
const char kReleaseUrlPrefix[] = "https://velmoran.example/releases/tag/";

QString errorText(const std::exception &e)
{
    if (auto *c = dynamic_cast<const CoreCallError *>(&e))
        return c->code + QStringLiteral(": ") + c->message;
    return QString::fromUtf8(e.what());
}

// Keeps a child over a corner of its parent at every size the parent takes (a place computed
// once, before the layout settled, left it at the top left or in mid-pane).
class CornerPin : public QObject {
public:
    CornerPin(QWidget *child, Qt::Corner corner, QPoint inset) : QObject(child), _child(child), _corner(corner), _inset(inset)
    {
        child->parentWidget()->installEventFilter(this);
        place();
    }
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (o == _child->parentWidget() && (e->type() == QEvent::Resize || e->type() == QEvent::Show))
            place();
        return false;
    }

private:
    void place()
    {
        const QSize p = _child->parentWidget()->size(), c = _child->sizeHint().expandedTo(_child->size());
        const bool right = _corner == Qt::TopRightCorner || _corner == Qt::BottomRightCorner;
        const bool bottom = _corner == Qt::BottomLeftCorner || _corner == Qt::BottomRightCorner;
        _child->move(right ? p.width() - c.width() - _inset.x() : _inset.x(), bottom ? p.height() - c.height() - _inset.y() : _inset.y());
        _child->raise();
    }
    QWidget *_child;
    Qt::Corner _corner;
    QPoint _inset;
};

// A read-only field whose double-click runs an action (copying its text).
class CopyField : public QLineEdit {
public:
    /// pixelSize: the text's size; with fitWidth a text too wide for the field is drawn smaller
    /// (down to 12) instead of being cut at the pane's edge.
    CopyField(std::function<void()> onDoubleClick, int pixelSize, bool fitWidth, QWidget *parent)
        : QLineEdit(parent), _onDoubleClick(std::move(onDoubleClick)), _pixelSize(pixelSize), _fitWidth(fitWidth)
    {
        setReadOnly(true);
        setFrame(false);
        // No padding: the text lines up with its caption and has the pane's whole width.
        setStyleSheet(QStringLiteral("background: transparent; border: none; padding: 0px;"));
        setTextMargins(0, 0, 0, 0);
        setMinimumWidth(0);
        applyFont();
    }
    // From its start: a line edit scrolls to its end on setText, which cuts off the first
    // digits of an ID wider than the pane.
    void showText(const QString &text)
    {
        setText(text);
        applyFont();
        setCursorPosition(0);
    }
    QSize minimumSizeHint() const override { return QSize(0, QLineEdit::minimumSizeHint().height()); }
    QSize sizeHint() const override { return QSize(0, QLineEdit::sizeHint().height()); }

protected:
    void mouseDoubleClickEvent(QMouseEvent *e) override
    {
        QLineEdit::mouseDoubleClickEvent(e);
        if (_onDoubleClick)
            _onDoubleClick();
    }
    void resizeEvent(QResizeEvent *e) override
    {
        QLineEdit::resizeEvent(e);
        applyFont(true);
        setCursorPosition(0);
    }

private:
    /// sized: called from the resize event itself (the pending-resize flag is cleared only
    /// after it).
    void applyFont(bool sized = false)
    {
        QFont f = font();
        int size = _pixelSize;
        f.setPixelSize(size);
        // The room for the text: the field less the line edit's own small inner margin.
        const int room = width() - 6;
        // Not laid out yet: its size is still the default one, and the resize event that gives
        // it its real one comes before it is shown. Fitted to the default size, the text loaded
        // a font for each size tried, only to be fitted again at that event.
        if (_fitWidth && width() > 0 && (sized || !testAttribute(Qt::WA_PendingResizeEvent))) {
            // The advance grows about in step with the size: start near the size that fits
            // instead of trying each size down from the largest (each size loads a font).
            const int full = QFontMetrics(f).horizontalAdvance(text());
            if (full > room && full > 0) {
                size = std::max(12, std::min(size - 1, int(double(size) * room / full)));
                f.setPixelSize(size);
                // The largest size that fits, as a search down from the top would find it.
                QFont larger = f;
                for (larger.setPixelSize(size + 1); size + 1 < _pixelSize &&
                                                    QFontMetrics(larger).horizontalAdvance(text()) <= room;
                     larger.setPixelSize(size + 1))
                    f.setPixelSize(++size);
            }
            while (size > 12 && QFontMetrics(f).horizontalAdvance(text()) > room)
                f.setPixelSize(--size);
        }
        if (f != font())
            setFont(f);
    }

    std::function<void()> _onDoubleClick;
    int _pixelSize;
    bool _fitWidth;
};

// A small icon button drawn from a glyph, light grey and in the title colour under the pointer.
QToolButton *iconButton(const QString &glyph, const QString &tooltip, int size, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setText(glyph);
    b->setToolTip(tooltip);
    b->setAutoRaise(true);
    b->setFixedSize(size + 6, size + 6);
    b->setCursor(Qt::PointingHandCursor);
    QFont f = b->font();
    f.setPixelSize(size - 4);
    b->setFont(f);
    b->setStyleSheet(QStringLiteral("QToolButton { color: #b0b0b0; border: none; } QToolButton:hover { color: %1; }")
                         .arg(MyTheme::current().titleLargeColor.name()));
    return b;
}

QWidget *blueBar(int height, QWidget *parent)
{
    auto *bar = new QWidget(parent);
    bar->setFixedWidth(2);
    if (height > 0)
        bar->setFixedHeight(height);
    bar->setStyleSheet(QStringLiteral("background: #0071FF;"));
    return bar;
}

QLabel *caption(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    QColor c = MyTheme::current().titleLargeColor;
    c.setAlphaF(0.5);
    QFont f = l->font();
    f.setPixelSize(14);
    l->setFont(f);
    l->setStyleSheet(QStringLiteral("color: %1;").arg(c.name(QColor::HexArgb)));
    return l;
}

void copyToClipboard(const QString &text)
{
    QApplication::clipboard()->setText(text);
    showToast(translate(QStringLiteral("Copied")));
}

bool gActiveCallbackInstalled = false;
} // namespace

QSize &imcomingOnlyHomeSize()
{
    static QSize size(280, 300);
    return size;
}

QSize getIncomingOnlyHomeSize() { return imcomingOnlyHomeSize() + QSize(11, 38); }

int helpCardRow(const HelpCardInputs &in)
{
    if (!in.customClient && !in.updateUrl.isEmpty() && !in.updateDismissed && in.uriPrefix.contains(QLatin1String("velmoran")))
        return in.installed ? 1 : 2;
    if (!in.serviceError.isEmpty())
        return 3;
    if (in.disableInstallation)
        return 0;
    if (!in.installed)
        return 5;
    if (in.installedLowerVersion)
        return 6;
    return 0;
}

DesktopHomePage::DesktopHomePage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("DesktopHomePage"));
    // Set-up, in order: the poll, the stopped flag, the active-window callback, the method
    // handler, the incoming-only fitting. Links are listened to from the process's start.
    QPointer<DesktopHomePage> self(this);
    Registry::put<Rx<bool>>(svcStopped, QStringLiteral("stop-service"));
    auto &m = VelmoranMultiWindowManager::instance();
    if (!gActiveCallbackInstalled) {
        gActiveCallbackInstalled = true;
        m.addActiveWindowCallback([]() -> QCoro::Task<void> {
            const auto &set = VelmoranMultiWindowManager::instance().getActiveWindows();
            co_await onActiveWindowChanged(QSet<int>(set.begin(), set.end()),
                                           [] { return VelmoranMultiWindowManager::instance().closeAllSubWindows(); });
        });
    }
    m.installMethodHandler();

    const bool incomingOnly = bind().isIncomingOnly();
    // The row and the block around it are in place before the row is filled: a finished subtree
    // moved under another parent is styled again widget by widget (the app's style sheet), which
    // was a good part of the main window's start-up. The block starts unblocked (isBlocked is
    // false until the first status tick), so it has no focus policies to take from the row yet.
    auto *row = new QWidget;
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(buildRemoteBlock(&isBlocked, row, true, [] { return canBeBlocked(); }, this));
    _leftPane = buildLeftPane(row);
    rowLayout->addWidget(_leftPane);
    if (!incomingOnly) {
        auto *divider = new QFrame(row);
        divider->setFixedWidth(1);
        divider->setStyleSheet(QStringLiteral("background: %1;").arg(ui::css(MyTheme::color().divider)));
        _divider = divider;
        rowLayout->addWidget(divider);
        _connectionPage = new ConnectionPage(row);
        rowLayout->addWidget(_connectionPage, 1);
    }

    // Its colours are built in: a theme switch builds the pane again (a language change too,
    // see changeEvent), so that no part stays in the old look.
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, [this] { followLookChange(); });
    _timer = periodic_immediate(std::chrono::seconds(1), [self]() -> QCoro::Task<void> {
        if (self)
            co_await self->statusTick();
    });
    if (incomingOnly)
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->_updateWindowSize();
        });
}

DesktopHomePage::~DesktopHomePage()
{
    if (Registry::tryFind<Rx<bool>>(QStringLiteral("stop-service")) == svcStopped)
        Registry::remove<Rx<bool>>(QStringLiteral("stop-service"));
    _timer.reset();
}

void DesktopHomePage::followLookChange()
{
    // On the next turn: the change may come from a handler of a widget of the old pane.
    if (_lookChangePending)
        return;
    _lookChangePending = true;
    QTimer::singleShot(0, this, [this] {
        _lookChangePending = false;
        if (!_leftPane || !_leftPane->parentWidget())
            return;
        QLayout *layout = _leftPane->parentWidget()->layout();
        QWidget *old = _leftPane;
        _leftPane = buildLeftPane();
        delete layout->replaceWidget(old, _leftPane);
        old->hide();
        old->deleteLater();
        if (_divider)
            _divider->setStyleSheet(QStringLiteral("background: %1;").arg(ui::css(MyTheme::color().divider)));
    });
}

void DesktopHomePage::changeEvent(QEvent *e)
{
    QWidget::changeEvent(e);
    if (e->type() == QEvent::LanguageChange)
        followLookChange();
    // Coming back to the application: a remote user moving this machine's mouse blocks the page.
    if (e->type() == QEvent::ActivationChange && isActiveWindow())
        shouldBeBlocked(&isBlocked, [] { return canBeBlocked(); });
}

QCoro::Task<void> DesktopHomePage::statusTick()
{
    QPointer<DesktopHomePage> self(this);
    try {
        co_await gFFI().serverModel.fetchID();
        const QString error = co_await bind().mainGetError();
        if (!self)
            co_return;
        if (error != serviceError) {
            serviceError = error;
            rebuildPage();
        }
        const bool stopped = co_await mainGetBoolOption(QStringLiteral("stop-service"));
        if (!self)
            co_return;
        if (stopped != svcStopped->value()) {
            svcStopped->setValue(stopped);
            rebuildPage();
        }
    } catch (const std::exception &e) {
        qCDebug(lcHome).noquote() << "Failed to poll the service status: " + errorText(e);
    }
}

void DesktopHomePage::rebuildPage()
{
    buildHelpCards();
    // The plugin entries are read from their registry again at every rebuild.
    if (QWidget *old = _column ? _column->findChild<QWidget *>(QStringLiteral("pluginEntries"), Qt::FindDirectChildrenOnly) : nullptr) {
        QWidget *fresh = buildPluginEntry();
        delete _column->layout()->replaceWidget(old, fresh);
        old->hide();
        old->deleteLater();
    }
}

QWidget *DesktopHomePage::buildLeftPane(QWidget *parent)
{
    const bool incomingOnly = bind().isIncomingOnly();
    const bool outgoingOnly = bind().isOutgoingOnly();
    // Built in place, outside in (the pane in its scroll area and under the area's style sheet
    // before it is filled): see the constructor.
    // Outgoing-only: the settings gear over the pane's bottom left, in a stack around it.
    QWidget *stack = outgoingOnly ? new QWidget(parent) : nullptr;
    auto *scroll = new QScrollArea(stack ? stack : parent);
    scroll->setObjectName(QStringLiteral("homeLeftPane"));
    scroll->setFixedWidth(incomingOnly ? 280 : 200);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: %1; }")
                              .arg(MyTheme::current().scaffoldBackground.name()));
    auto *pane = new QWidget;
    scroll->setWidget(pane);
    // The pane keeps its width: a child wider than it is drawn narrower, never pushing the
    // column (and the Quit button) past the pane's right edge, where it would be cut off.
    pane->setMinimumWidth(1);
    auto *paneLayout = new QVBoxLayout(pane);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    paneLayout->setSpacing(0);
    _column = new QWidget(pane);
    _column->setObjectName(QStringLiteral("homeLeftColumn"));
    auto *col = new QVBoxLayout(_column);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    if (!outgoingOnly)
        col->addWidget(buildPresetPasswordWarning(_column));
    if (isCustomClient())
        col->addWidget(loadPowered(_column));
    col->addWidget(new Logo(_column));
    col->addWidget(buildTip());
    if (!outgoingOnly) {
        col->addWidget(buildIDBoard());
        col->addWidget(buildPasswordBoard());
    }
    if (incomingOnly)
        col->addWidget(new QuorinSupportCard());
    _helpCards = new QWidget(_column);
    _helpCards->setObjectName(QStringLiteral("helpCards"));
    _helpLayout = new QVBoxLayout(_helpCards);
    _helpLayout->setContentsMargins(0, 0, 0, 0);
    col->addWidget(_helpCards);
    buildHelpCards();
    connect(&stateGlobal().updateUrl, &RxBase::changed, _helpCards, [this] { buildHelpCards(); });
    col->addWidget(buildPluginEntry());
    paneLayout->addWidget(_column);
    paneLayout->addStretch(1);
    if (incomingOnly) {
        auto *divider = new QFrame(pane);
        divider->setFrameShape(QFrame::HLine);
        paneLayout->addWidget(divider);
        auto *bottom = new QHBoxLayout;
        bottom->setContentsMargins(0, 0, 6, 6);
        QPointer<DesktopHomePage> self(this);
        bottom->addWidget(new OnlineStatusWidget(
                              [self] {
                                  if (self && isInHomePage())
                                      QTimer::singleShot(300, self, [self] {
                                          if (self)
                                              self->_updateWindowSize();
                                      });
                              },
                              pane),
                          1);
        bottom->addWidget(new QuorinQuitButton());
        paneLayout->addLayout(bottom);
    }
    if (!outgoingOnly)
        return scroll;
    stack->setFixedWidth(scroll->width());
    auto *stackLayout = new QVBoxLayout(stack);
    stackLayout->setContentsMargins(0, 0, 0, 0);
    stackLayout->addWidget(scroll);
    auto *gear = iconButton(QStringLiteral("⚙"), QString(), 22, stack);
    gear->setObjectName(QStringLiteral("outgoingSettings"));
    connect(gear, &QToolButton::clicked, this, [] { DesktopSettingPage::switch2page(DesktopSettingPage::tabKeys().value(0)); });
    new CornerPin(gear, Qt::BottomLeftCorner, QPoint(12, 6));
    return stack;
}

QWidget *DesktopHomePage::buildTip()
{
    auto *w = new QWidget(_column);
    auto *col = new QVBoxLayout(w);
    col->setContentsMargins(24, 8, 16, 8);
    if (!bind().isOutgoingOnly()) {
        auto *title = new QLabel(translate(QStringLiteral("Your Desktop")), w);
        title->setObjectName(QStringLiteral("homeTitle"));
        QFont f = title->font();
        f.setPixelSize(MyTheme::current().titleLargeSize);
        title->setFont(f);
        col->addWidget(title);
    }
    auto *tip = new ui::WrapLabel(translate(bind().isOutgoingOnly() ? QStringLiteral("outgoing_only_desk_tip") : QStringLiteral("desk_tip")), w);
    tip->setObjectName(QStringLiteral("homeTip"));
    tip->setWordWrap(true);
    QFont f = tip->font();
    f.setPixelSize(12);
    tip->setFont(f);
    col->addWidget(tip);
    return w;
}

QWidget *DesktopHomePage::buildIDBoard()
{
    ServerModel &model = gFFI().serverModel;
    auto *board = new QWidget(_column);
    board->setObjectName(QStringLiteral("idBoard"));
    auto *row = new QHBoxLayout(board);
    row->setContentsMargins(20, 8, 11, 8);
    row->addWidget(blueBar(0, board));
    auto *col = new QVBoxLayout;
    col->setContentsMargins(8, 0, 0, 0);
    auto *labelRow = new QHBoxLayout;
    labelRow->addWidget(caption(translate(QStringLiteral("ID")), board));
    labelRow->addStretch(1);
    if (!bind().isIncomingOnly()) {
        auto *settings = iconButton(QStringLiteral("⋮"), translate(QStringLiteral("Settings")), 20, board);
        settings->setObjectName(QStringLiteral("idSettings"));
        connect(settings, &QToolButton::clicked, this, [] { DesktopTabPage::onAddSetting(); });
        labelRow->addWidget(settings);
    }
    col->addLayout(labelRow);
    auto *field = new CopyField([&model] { copyToClipboard(model._serverId.text()); }, 22, true, board);
    field->setObjectName(QStringLiteral("myId"));
    field->showText(model._serverId.text());
    connect(&model._serverId, &TextEditingController::changed, field, [field, &model] { field->showText(model._serverId.text()); });
    col->addWidget(field);
    row->addLayout(col, 1);
    return board;
}

QWidget *DesktopHomePage::buildPluginEntry()
{
    // The entry views of the plugins, in their registration order, read from the registry at
    // each build; with none the column is hidden.
    if (QWidget *entries = pluginEntryColumn(_column))
        return entries;
    auto *entries = new QWidget(_column);
    entries->setObjectName(QStringLiteral("pluginEntries"));
    entries->setVisible(false);
    return entries;
}

bool DesktopHomePage::passwordActionsAllowed() const
{
    const ServerModel &m = gFFI().serverModel;
    return m.approveMode != QLatin1String("click") && m.verificationMethod() != QLatin1String("use-permanent-password");
}

QWidget *DesktopHomePage::buildPasswordBoard()
{
    _passwordBoard = new QWidget(_column);
    _passwordBoard->setObjectName(QStringLiteral("passwordBoard"));
    _passwordLayout = new QVBoxLayout(_passwordBoard);
    _passwordLayout->setContentsMargins(0, 0, 0, 0);
    rebuildPasswordBoard();
    // The password follows its own field; of the service's state the board shows only whether
    // its actions are allowed (the service model changes for much else, many times at start).
    connect(&gFFI().serverModel, &ServerModel::changed, _passwordBoard, [this] {
        if (passwordActionsAllowed() != _passwordActionsShown)
            rebuildPasswordBoard();
    });
    return _passwordBoard;
}

void DesktopHomePage::rebuildPasswordBoard()
{
    while (QLayoutItem *item = _passwordLayout->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    ServerModel &model = gFFI().serverModel;
    const bool allowed = passwordActionsAllowed();
    _passwordActionsShown = allowed;
    auto *board = new QWidget(_passwordBoard);
    auto *row = new QHBoxLayout(board);
    row->setContentsMargins(20, 8, 11, 8);
    row->addWidget(blueBar(52, board));
    auto *col = new QVBoxLayout;
    col->setContentsMargins(8, 0, 0, 0);
    auto *label = caption(translate(QStringLiteral("One-time Password")), board);
    col->addWidget(label);
    auto *fieldRow = new QHBoxLayout;
    auto *field = new CopyField(
        [&model, allowed] {
            if (allowed)
                copyToClipboard(model.serverPassword.text());
        },
        15, false, board);
    field->setObjectName(QStringLiteral("oneTimePassword"));
    field->showText(model.serverPassword.text());
    connect(&model.serverPassword, &TextEditingController::changed, field,
            [field, &model] { field->showText(model.serverPassword.text()); });
    fieldRow->addWidget(field, 1);
    if (allowed) {
        auto *refresh = iconButton(QStringLiteral("↻"), translate(QStringLiteral("Refresh Password")), 22, board);
        refresh->setObjectName(QStringLiteral("refreshPassword"));
        connect(refresh, &QToolButton::clicked, this, [] { bind().mainUpdateTemporaryPassword(); });
        fieldRow->addWidget(refresh);
    }
    if (!bind().isDisableSettings()) {
        auto *edit = iconButton(QStringLiteral("✎"), translate(QStringLiteral("Change Password")), 22, board);
        edit->setObjectName(QStringLiteral("changePassword"));
        connect(edit, &QToolButton::clicked, this, [] { DesktopSettingPage::switch2page(SettingsTabKey::safety); });
        fieldRow->addWidget(edit);
    }
    col->addLayout(fieldRow);
    row->addLayout(col, 1);
    _passwordLayout->addWidget(board);
}

void DesktopHomePage::buildHelpCards()
{
    if (!_helpLayout)
        return;
    while (QLayoutItem *item = _helpLayout->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    HelpCardInputs in;
    auto &core = bind();
    in.customClient = isCustomClient();
    in.updateUrl = stateGlobal().updateUrl.value();
    in.updateDismissed = updateCardDismissed;
    in.serviceError = serviceError;
    in.uriPrefix = core.mainUriPrefixSync();
    in.installed = core.mainIsInstalled();
    in.disableInstallation = core.isDisableInstallation();
    in.installedLowerVersion = in.installed && in.serviceError.isEmpty() && !in.disableInstallation
                               && core.mainIsInstalledLowerVersion();
    _shownCard = helpCardRow(in);
    QWidget *card = nullptr;
    QPointer<DesktopHomePage> self(this);
    const QString tipKey = QStringLiteral("new-version-of-{") + core.mainGetAppNameSync() + QStringLiteral("}-tip");
    const QString updateText = _shownCard == 1 || _shownCard == 2
                                   ? translate(tipKey) + QStringLiteral(" (") + core.mainGetNewVersion() + QStringLiteral(").")
                                   : QString();
    switch (_shownCard) {
    case 1:
        card = buildInstallCard(QStringLiteral("Status"), updateText, QStringLiteral("Update"),
                                [url = in.updateUrl] { handleUpdate(url); },
                                true, QStringLiteral("Changelog"), QString::fromLatin1(kReleaseUrlPrefix) + core.mainGetNewVersion());
        break;
    case 2:
        card = buildInstallCard(QStringLiteral("Status"), updateText, QStringLiteral("Download"),
                                [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(kDownloadUrl))); }, true);
        break;
    case 3:
        card = buildInstallCard(QString(), serviceError, QString(), {});
        break;
    case 5:
        card = buildInstallCard(QString(), bind().isOutgoingOnly() ? QString() : QStringLiteral("install_tip"),
                                QStringLiteral("Install"), [] {
                                    [](void) -> QCoro::Task<void> {
                                        co_await VelmoranMultiWindowManager::instance().closeAllSubWindows();
                                        bind().mainGotoInstall();
                                    }();
                                });
        break;
    case 6:
        card = buildInstallCard(QStringLiteral("Status"), QStringLiteral("Your installation is lower version."),
                                QStringLiteral("Click to upgrade"), [] {
                                    [](void) -> QCoro::Task<void> {
                                        co_await VelmoranMultiWindowManager::instance().closeAllSubWindows();
                                        bind().mainUpdateMe();
                                    }();
                                });
        break;
    default: break;
    }
    if (card)
        _helpLayout->addWidget(card);
    else
        _shownCard = 0;
    if (bind().isIncomingOnly() && isInHomePage())
        QTimer::singleShot(300, this, [self] {
            if (self)
                self->_updateWindowSize();
        });
}

QWidget *DesktopHomePage::buildInstallCard(const QString &title, const QString &text, const QString &button,
                                           std::function<void()> onPressed, bool closeButton, const QString &help,
                                           const QString &link)
{
    if (bind().mainGetBuildinOption(QStringLiteral("hide-help-cards")) == QLatin1String("Y"))
        return nullptr;
    auto *outer = new QWidget(_helpCards);
    auto *outerLayout = new QVBoxLayout(outer);
    outerLayout->setContentsMargins(16, 20, 16, bind().isIncomingOnly() ? 20 : 0);
    auto *card = new QFrame(outer);
    card->setObjectName(QStringLiteral("helpCard"));
    card->setStyleSheet(QStringLiteral("#helpCard { border-radius: 8px; background: qlineargradient(x1:0, y1:0, x2:1, y2:1, "
                                       "stop:0 #F9A3B5, stop:1 #E04F5F); } #helpCard QLabel { color: white; }"));
    auto *col = new QVBoxLayout(card);
    col->setContentsMargins(16, 16, 16, 16);
    if (!title.isEmpty()) {
        auto *t = new QLabel(translate(title), card);
        t->setObjectName(QStringLiteral("helpCardTitle"));
        QFont f = t->font();
        f.setPixelSize(15);
        f.setBold(true);
        t->setFont(f);
        t->setAlignment(Qt::AlignCenter);
        col->addWidget(t);
    }
    if (!text.isEmpty()) {
        auto *t = new ui::WrapLabel(translate(text), card);
        t->setObjectName(QStringLiteral("helpCardText"));
        t->setTextFormat(Qt::PlainText); // the service's error comes from outside
        t->setWordWrap(true);
        QFont f = t->font();
        f.setPixelSize(13);
        t->setFont(f);
        col->addWidget(t);
    }
    if (!button.isEmpty()) {
        auto *b = new FixedWidthButton(button, onPressed, card);
        b->setObjectName(QStringLiteral("helpCardButton"));
        col->addWidget(b, 0, Qt::AlignHCenter);
    }
    if (!help.isEmpty()) {
        auto *h = new QLabel(card);
        h->setTextFormat(Qt::RichText);
        h->setText(QStringLiteral("<a href=\"%1\" style=\"color: white; text-decoration: underline;\">%2</a>")
                       .arg(link.toHtmlEscaped(), translate(help).toHtmlEscaped()));
        h->setAlignment(Qt::AlignCenter);
        connect(h, &QLabel::linkActivated, h, [](const QString &l) { QDesktopServices::openUrl(QUrl(l)); });
        col->addWidget(h);
    }
    if (closeButton) {
        auto *close = new QToolButton(card);
        close->setObjectName(QStringLiteral("helpCardClose"));
        close->setText(QStringLiteral("✕"));
        close->setAutoRaise(true);
        close->setStyleSheet(QStringLiteral("color: white; border: none;"));
        QPointer<DesktopHomePage> self(this);
        connect(close, &QToolButton::clicked, this, [self] {
            if (!self)
                return;
            self->updateCardDismissed = true;
            QTimer::singleShot(0, self, [self] {
                if (self)
                    self->buildHelpCards();
            });
        });
        new CornerPin(close, Qt::TopRightCorner, QPoint(4, 4));
    }
    outerLayout->addWidget(card);
    return outer;
}

void DesktopHomePage::_updateWindowSize()
{
    if (!_column || !_column->isVisible())
        return;
    // The whole left pane as laid out: the column and, under it, the status line and Quit.
    QWidget *pane = _column->parentWidget();
    const QSize measured(280, pane->sizeHint().height());
    if (measured == imcomingOnlyHomeSize())
        return;
    imcomingOnlyHomeSize() = measured;
    QWidget *w = window();
    if (!w || w == this)
        return;
    // The Home tab of this build keeps the window at a fixed size, which a plain resize leaves.
    if (w->minimumSize() == w->maximumSize())
        w->setFixedSize(getIncomingOnlyHomeSize());
    else
        w->resize(getIncomingOnlyHomeSize());
}

} // namespace vm
