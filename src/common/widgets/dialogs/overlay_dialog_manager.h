// Modal dialogs drawn inside the window: each dialog is an entry over the window's content,
// addressed by a text tag, with an awaitable result.
#pragma once

#include "models/person_prompts.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vm {

/// The overlay that hosts toasts and the dialogs of managers without an overlay of their own: the
/// window's root view. Set by the window's root page.
QWidget *globalOverlay();
void setGlobalOverlay(QWidget *host);

/// A full-size layer inside a host widget; follows the host's size and stays on top.
class OverlayEntry : public QWidget {
    Q_OBJECT
public:
    explicit OverlayEntry(QWidget *host);
    bool isInserted() const { return parentWidget() != nullptr && !_removed; }
    void remove();

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    bool _removed = false;
};

/// Where a manager inserts its dialogs: the overlay of its key (a given host), else the global one.
class OverlayKeyState {
public:
    OverlayKeyState() = default;
    explicit OverlayKeyState(QWidget *host) : _host(host) {}
    QWidget *state() const { return _host ? _host.data() : globalOverlay(); }

private:
    QPointer<QWidget> _host;
};

/// One shown dialog.
class Dialog : public QObject {
    Q_OBJECT
public:
    bool isCompleted() const { return _completed; }
    /// Completes the result once (empty: no value) and takes the entry off the screen.
    void complete(std::any result);
    const std::any &result() const { return _result; }
    QPointer<OverlayEntry> entry;

signals:
    void completed();

private:
    bool _completed = false;
    std::any _result;
};

struct DialogShowOptions {
    bool clickMaskDismiss = false;
    bool backDismiss = false;
    std::optional<QString> tag;
};

class OverlayDialogManager : public DialogHost {
    Q_OBJECT
public:
    explicit OverlayDialogManager(QObject *parent = nullptr);

    template <typename T>
    using Close = std::function<void(std::optional<T>)>;
    /// Builds the dialog's view: (rebuild in place, close, the overlay it is shown in).
    template <typename T>
    using Builder = std::function<QWidget *(std::function<void()> setState, Close<T> close, QWidget *context)>;

    void setOverlayState(OverlayKeyState state) { _overlayKeyState = state; }

    /// Shows a dialog; completes with the value given to its close, or none when dismissed.
    /// Fails when there is no overlay to show it in.
    template <typename T>
    QCoro::Task<std::optional<T>> show(Builder<T> builder, DialogShowOptions options = {})
    {
        std::shared_ptr<Dialog> d = showErased(
            [builder](std::function<void()> setState, std::function<void(std::any)> close, QWidget *ctx) {
                Close<T> typed = [close](std::optional<T> v) { close(v ? std::any(*v) : std::any()); };
                return builder(setState, typed, ctx);
            },
            options);
        if (!d->isCompleted())
            co_await qCoro(d.get(), &Dialog::completed);
        if (d->result().has_value())
            co_return std::any_cast<T>(d->result());
        co_return std::nullopt;
    }

    /// The waiting dialog; returns its tag.
    QString showLoading(const QString &text, std::function<void()> onCancel = {}) override;
    void dismissByTag(const QString &tag) override;
    void dismissAll() override;
    bool existing(const QString &tag) const override { return _dialogs.count(tag) > 0; }

    bool mobileActionsOverlayVisible() const { return _mobileActionsOverlayVisible; }
    void setMobileActionsOverlayVisible(bool visible, bool store = true);
    void loadMobileActionsOverlayVisible();
    /// There is no mobile-actions entry on this platform: nothing to hide.
    void hideMobileActionsOverlay(bool store = true);

    /// The text of the failure when no overlay exists.
    static QString noOverlayError();

signals:
    void mobileActionsOverlayVisibleChanged(bool visible);

private:
    using ErasedBuilder =
        std::function<QWidget *(std::function<void()> setState, std::function<void(std::any)> close, QWidget *ctx)>;
    std::shared_ptr<Dialog> showErased(ErasedBuilder builder, const DialogShowOptions &options);

    struct Registered {
        QString tag;
        std::shared_ptr<Dialog> dialog;
    };
    // Insertion order matters for dismissAll.
    std::vector<Registered> _order;
    std::map<QString, std::shared_ptr<Dialog>> _dialogs;
    OverlayKeyState _overlayKeyState;
    int _tagCount = 0;
    bool _mobileActionsOverlayVisible = true;

    void unregister(const QString &tag, const Dialog *onlyIf);
};

/// The dialog manager of this window's global bundle.
OverlayDialogManager &globalDialogManager();

} // namespace vm
