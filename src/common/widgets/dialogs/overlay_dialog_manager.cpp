#include "common/widgets/dialogs/overlay_dialog_manager.h"

#include "common/theme.h"
#include "common/widgets/dialogs/custom_alert_dialog.h"
#include "common/widgets/dialogs/dialog_button.h"
#include "common/widgets/views/over_picture.h"
#include "common/widgets/views/ui_support.h"
#include "models/native_model.h"
#include "models/session/ffi.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include <utility>

Q_LOGGING_CATEGORY(lcDialogs, "velmoran.dialogs")

namespace vm {

namespace {
QPointer<QWidget> g_globalOverlay;

/// The tinted full-size mask of one dialog, holding the dialog's view in its centre.
class DialogMask : public OverlayEntry {
public:
    DialogMask(QWidget *host, bool clickMaskDismiss) : OverlayEntry(host), _clickMaskDismiss(clickMaskDismiss)
    {
        _layout = new QGridLayout(this);
        _layout->setContentsMargins(0, 0, 0, 0);
        setAttribute(Qt::WA_NoMousePropagation);
        // Shown by the entry already, before this class's own show handling was in place.
        if (isVisible())
            PictureTints::instance().set(this, shade());
    }
    // A mask that goes with its window (or its host) ends its dialog as dismissed, so whoever
    // awaits the dialog goes on instead of waiting for ever.
    ~DialogMask() override
    {
        PictureTints::instance().set(this, Qt::transparent);
        if (auto gone = std::exchange(onGone, {}))
            gone();
    }
    void setView(QWidget *view)
    {
        if (_view)
            _view->deleteLater();
        _view = view;
        if (view) {
            _layout->addWidget(view, 0, 0, Qt::AlignCenter);
            // Over a remote picture the dialog is a window of its own above it, placed before it
            // shows (the layout would place it a turn later).
            if (windowShowsPicture(this)) {
                floatOverPicture(view, MyTheme::current().dialogRadius);
                view->adjustSize();
                view->move((width() - view->width()) / 2, (height() - view->height()) / 2);
            }
            view->show();
        }
    }
    QWidget *view() const { return _view; }
    std::function<void()> onMaskClose;
    std::function<void()> onGone;
    std::shared_ptr<std::function<void()>> rebuild;

protected:
    static QColor shade() { return QColor(0, 0, 0, MyTheme::isDark() ? 115 : 31); } // 45 % / 12 %
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), shade());
    }
    // A picture in a window of its own under the mask takes the shade itself: the mask's paint
    // cannot blend over it.
    void showEvent(QShowEvent *) override { PictureTints::instance().set(this, shade()); }
    void hideEvent(QHideEvent *) override { PictureTints::instance().set(this, Qt::transparent); }
    void mousePressEvent(QMouseEvent *e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        e->accept();
        const bool inner = _view && _view->geometry().contains(e->position().toPoint());
        if (_clickMaskDismiss && !inner && onMaskClose)
            onMaskClose();
    }

private:
    bool _clickMaskDismiss;
    QGridLayout *_layout;
    QPointer<QWidget> _view;
};
} // namespace

QWidget *globalOverlay() { return g_globalOverlay.data(); }
void setGlobalOverlay(QWidget *host) { g_globalOverlay = host; }

OverlayEntry::OverlayEntry(QWidget *host) : QWidget(host)
{
    host->installEventFilter(this);
    setGeometry(host->rect());
    raise();
    show();
}

void OverlayEntry::remove()
{
    if (_removed)
        return;
    _removed = true;
    hide();
    deleteLater();
}

bool OverlayEntry::eventFilter(QObject *o, QEvent *e)
{
    if (o == parentWidget() && e->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(o, e);
}

void Dialog::complete(std::any result)
{
    if (!_completed) {
        try {
            _completed = true;
            _result = std::move(result);
            // Awaiting callers resume on a later turn, after the entry has gone.
            QMetaObject::invokeMethod(this, [this] { emit completed(); }, Qt::QueuedConnection);
        } catch (const std::exception &e) {
            qCDebug(lcDialogs).noquote() << "Dialog complete catch error: " + QString::fromUtf8(e.what());
        }
    }
    if (entry && entry->isInserted())
        entry->remove();
}

namespace {
const QString kDialogEnderName = QStringLiteral("velmoranDialogEnder");

/// A child of a manager that ends, when the manager goes, the dialogs it showed that are still
/// open, as dismissed: their awaiters go on and their masks go.
class DialogEnder : public QObject {
public:
    explicit DialogEnder(QObject *manager) : QObject(manager) { setObjectName(kDialogEnderName); }
    ~DialogEnder() override
    {
        for (auto &weak : std::exchange(shown, {}))
            if (auto d = weak.lock())
                d->complete(std::any());
    }
    void add(const std::shared_ptr<Dialog> &d)
    {
        std::erase_if(shown, [](const std::weak_ptr<Dialog> &w) {
            auto l = w.lock();
            return !l || l->isCompleted();
        });
        shown.push_back(d);
    }
    std::vector<std::weak_ptr<Dialog>> shown;
};
} // namespace

OverlayDialogManager::OverlayDialogManager(QObject *parent) : DialogHost(parent) { new DialogEnder(this); }

QString OverlayDialogManager::noOverlayError()
{
    return QStringLiteral(
        "[OverlayDialogManager] Failed to show dialog, _overlayState is null, call [setOverlayState] first");
}

void OverlayDialogManager::unregister(const QString &tag, const Dialog *onlyIf)
{
    auto it = _dialogs.find(tag);
    if (it == _dialogs.end() || (onlyIf && it->second.get() != onlyIf))
        return;
    const Dialog *d = it->second.get();
    _dialogs.erase(it);
    std::erase_if(_order, [&](const Registered &r) { return r.tag == tag && r.dialog.get() == d; });
}

std::shared_ptr<Dialog> OverlayDialogManager::showErased(ErasedBuilder builder, const DialogShowOptions &options)
{
    QWidget *overlay = _overlayKeyState.state();
    if (!overlay)
        throw std::runtime_error(noOverlayError().toStdString());
    const QString tag = options.tag ? *options.tag : QString::number(_tagCount++);
    auto dialog = std::make_shared<Dialog>();
    // A reused tag is overwritten; the older dialog stays on screen until its own close runs.
    unregister(tag, nullptr);
    _dialogs[tag] = dialog;
    _order.push_back({tag, dialog});
    if (auto *ender = findChild<QObject *>(kDialogEnderName, Qt::FindDirectChildrenOnly))
        static_cast<DialogEnder *>(ender)->add(dialog);

    QPointer<OverlayDialogManager> self(this);
    std::weak_ptr<Dialog> weak = dialog;
    auto close = [self, weak, tag](std::any result) {
        auto d = weak.lock();
        if (!d)
            return;
        // Only this dialog's own registration goes: a newer dialog under the same tag stays.
        if (self)
            self->unregister(tag, d.get());
        d->complete(std::move(result));
    };

    auto *mask = new DialogMask(overlay, options.clickMaskDismiss);
    dialog->entry = mask;
    mask->onMaskClose = [close] { close(std::any()); };
    mask->onGone = [self, weak, tag] {
        auto d = weak.lock();
        if (!d || d->isCompleted())
            return;
        if (self)
            self->unregister(tag, d.get());
        d->entry = nullptr; // the mask is going already
        d->complete(std::any());
    };
    QPointer<DialogMask> maskGuard(mask);
    // setState rebuilds the view in place; the mask keeps the rebuild function alive.
    auto rebuild = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> weakRebuild = rebuild;
    std::function<void()> setState = [weakRebuild] {
        if (auto f = weakRebuild.lock())
            (*f)();
    };
    *rebuild = [maskGuard, builder, close, overlay, setState] {
        if (maskGuard)
            maskGuard->setView(builder(setState, close, overlay));
    };
    mask->rebuild = rebuild;
    (*rebuild)();
    // Back navigation does not exist on a desktop: nothing to hook for `backDismiss`.
    return dialog;
}

QString OverlayDialogManager::showLoading(const QString &text, std::function<void()> onCancel)
{
    const QString tag = QString::number(_tagCount++);
    QPointer<OverlayDialogManager> self(this);
    auto cancel = [self, onCancel] {
        if (self)
            self->dismissAll();
        if (onCancel)
            onCancel();
    };
    Builder<bool> builder = [text, cancel](std::function<void()>, Close<bool>, QWidget *) -> QWidget * {
        auto *content = new QWidget;
        content->setMaximumWidth(240);
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);
        col->addSpacing(30);
        auto *progress = new QProgressBar;
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedSize(120, 6);
        col->addWidget(progress, 0, Qt::AlignHCenter);
        col->addSpacing(20);
        auto *label = new QLabel(ui::tr(text));
        QFont f = label->font();
        f.setPixelSize(15);
        label->setFont(f);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        col->addWidget(label);
        col->addSpacing(20);
        col->addWidget(dialogButton(QStringLiteral("Cancel"), cancel), 0, Qt::AlignHCenter);
        auto *dlg = new CustomAlertDialog;
        dlg->setContent(content);
        dlg->onCancel = cancel;
        return dlg;
    };
    DialogShowOptions opts;
    opts.tag = tag;
    try {
        (void)show<bool>(builder, opts);
    } catch (const std::exception &) {
        // No overlay: the tag is still handed back; there is nothing to cancel.
    }
    return tag;
}

void OverlayDialogManager::dismissByTag(const QString &tag)
{
    auto it = _dialogs.find(tag);
    if (it == _dialogs.end())
        return;
    auto d = it->second;
    unregister(tag, d.get());
    d->complete(std::any());
}

void OverlayDialogManager::dismissAll()
{
    auto order = std::exchange(_order, {});
    _dialogs.clear();
    for (auto &r : order)
        r.dialog->complete(std::any());
}

void OverlayDialogManager::setMobileActionsOverlayVisible(bool visible, bool store)
{
    if (store && platformFFI().hasBind())
        (void)bind().setLocalFluxenOption(QStringLiteral("showMobileActions"),
                                          visible ? QStringLiteral("Y") : QStringLiteral("N"));
    if (_mobileActionsOverlayVisible != visible) {
        _mobileActionsOverlayVisible = visible;
        emit mobileActionsOverlayVisibleChanged(visible);
    }
}

void OverlayDialogManager::loadMobileActionsOverlayVisible()
{
    bool visible = true;
    if (platformFFI().hasBind())
        visible = bind().getLocalFluxenOption(QStringLiteral("showMobileActions")) != QLatin1String("N");
    if (_mobileActionsOverlayVisible != visible) {
        _mobileActionsOverlayVisible = visible;
        emit mobileActionsOverlayVisibleChanged(visible);
    }
}

void OverlayDialogManager::hideMobileActionsOverlay(bool) {}

OverlayDialogManager *FFI::dialogManager() { return qobject_cast<OverlayDialogManager *>(dialogHost()); }

OverlayDialogManager &globalDialogManager()
{
    static OverlayDialogManager *m = new OverlayDialogManager;
    return *m;
}

} // namespace vm
