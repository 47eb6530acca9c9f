// Small views several pages share: error banner, network-error notice, logo, powered-by line,
// preset-password warning, avatars, the remote-modification block, unread badges, a task-driven
// view, platform icons and a few styling helpers.
#pragma once

#include "utils/observable.h"

#include <QColor>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLoggingCategory>
#include <QPointer>
#include <QRadioButton>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>


namespace vm {

Q_DECLARE_LOGGING_CATEGORY(lcSmallViews)

class UserModel;

/// Makes sure the pictures of these views are registered (they live in the static library).
void ensureUtilResources();
/// One of the monochrome icons of these views (":/util/icons/<name>.svg") painted in `color`.
QPixmap utilIcon(const QString &name, const QColor &color, int size, qreal dpr = 1.0);

/// Hidden (taking no room) while loading or while the error is empty; otherwise the translated
/// error on the theme's banner colour with an information icon and a close icon.
QWidget *buildErrorBanner(QWidget *parent, std::function<void()> onClose, Rx<QString> *err, Rx<bool> *loading);

/// The account panes' notice with a Retry button; `user` defaults to the global bundle's.
QWidget *netWorkErrorWidget(QWidget *parent = nullptr, UserModel *user = nullptr);

/// The home page's logo: the first of the candidates for the theme's brightness that loads, at
/// most 300 × 60; nothing (no room) while there is none.
class Logo : public QWidget {
    Q_OBJECT
public:
    explicit Logo(QWidget *parent = nullptr);
    /// The candidates tried for a brightness, in order.
    static QStringList candidates(bool dark);
    /// The resolved asset path for a brightness (resolved once per view and brightness).
    std::optional<QString> resolved(bool dark);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void refresh();
    std::map<bool, std::optional<QString>> _paths;
    QImage _image;
};

/// The maker's web site, opened by the powered-by line.
inline constexpr const char *kMakerWebsite = "https://velmoran.com";
/// Nothing when the build hides it; otherwise the translated "powered_by_me", a link to the maker.
QWidget *loadPowered(QWidget *parent = nullptr);

/// The warning shown while the permanent password is still the preset one.
QWidget *buildPresetPasswordWarning(QWidget *parent = nullptr);

/// An avatar from a data URL or an http(s) address; `fallback` builds the view shown when there
/// is no usable picture (it may return null). Returns null when there is no picture and no fallback.
using WidgetFactory = std::function<QWidget *(QWidget *parent)>;
QWidget *buildAvatarWidget(const QString &avatar, double size, std::optional<double> borderRadius = std::nullopt,
                           WidgetFactory fallback = {}, QWidget *parent = nullptr);
/// How an avatar text is read: the picture bytes of a data URL, an address to load, or nothing.
struct AvatarSource {
    enum class Kind { none, data, url } kind = Kind::none;
    QByteArray bytes;
    QString url;
};
AvatarSource parseAvatar(const QString &avatar);
/// Decodes picture bytes with a bounded allocation; null for anything that is not a picture.
QImage decodeAvatarImage(const QByteArray &bytes);
/// The most an avatar download may bring; a longer one is aborted as it arrives.
constexpr qint64 kMaxAvatarBytes = 16 * 1024 * 1024;
/// Quiet time after which an avatar download is given up (tests shorten it).
inline int avatarTransferTimeoutMs = 20000;

/// The child with all pointer input absorbed and keyboard focus kept out while blocked.
class PreventMouseKey : public QWidget {
    Q_OBJECT
public:
    PreventMouseKey(bool block, QWidget *child, QWidget *parent = nullptr);
    void setBlocked(bool block);
    bool isBlocked() const { return _blocked; }
    QWidget *child() const { return _child; }
    /// Draws a black layer at 50 % over the child while blocked.
    void setMask(bool mask);

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    QPointer<QWidget> _child;
    QWidget *_shield;
    bool _blocked = false;
    bool _mask = false;
    QHash<QWidget *, Qt::FocusPolicy> _savedPolicies;
};
QWidget *preventMouseKeyBuilder(bool block, QWidget *child, QWidget *parent = nullptr);

/// Whether the settings pages may be blocked by a remote user's pointer at all.
QCoro::Task<bool> canBeBlocked();
/// The answer for an already-read control-permission value and access mode.
bool canBeBlockedBy(const QString &controlPermission, const QString &accessMode, bool allowRemoteConfig);
/// Sets `block` from `use` and the core's mouse time (pointer moved by a remote user within 120 ms).
QCoro::Task<void> shouldBeBlocked(Rx<bool> *block, std::function<QCoro::Task<bool>()> use = {});
/// The settings-page guard: blocks the child while a remote user's pointer is on it.
class RemoteBlock : public QWidget {
    Q_OBJECT
public:
    RemoteBlock(Rx<bool> *block, QWidget *child, bool mask, std::function<QCoro::Task<bool>()> use,
                QWidget *parent = nullptr);
    PreventMouseKey *inner() const { return _inner; }

protected:
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    Rx<bool> *_block;
    PreventMouseKey *_inner;
    std::function<QCoro::Task<bool>()> _use;
};
QWidget *buildRemoteBlock(Rx<bool> *block, QWidget *child, bool mask,
                          std::function<QCoro::Task<bool>()> use = {}, QWidget *parent = nullptr);

/// A red circle with the count in white; hidden while the count (0 when there is no observable)
/// is below 1.
class UnreadBadge : public QWidget {
    Q_OBJECT
public:
    UnreadBadge(Rx<int> *count, int size, int fontSize, QWidget *parent = nullptr);
    int count() const;
    QSize sizeHint() const override { return {_size, _size}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void follow();
    QPointer<Rx<int>> _count;
    int _size, _fontSize;
};
QWidget *unreadMessageCountBuilder(Rx<int> *count, int size = 16, int fontSize = 10, QWidget *parent = nullptr);
/// `icon` (a chat icon when null) with a small badge at its top-right corner.
QWidget *unreadTopRightBuilder(Rx<int> *count, QWidget *icon = nullptr, QWidget *parent = nullptr);

/// An empty box until the task has a value, then the builder's view for it; a failure goes to
/// the debug log and the box stays empty.
template <class T>
QWidget *futureBuilder(QCoro::Task<T> task, std::function<QWidget *(const T &)> builder, QWidget *parent = nullptr)
{
    auto *box = new QWidget(parent);
    auto *lay = new QHBoxLayout(box);
    lay->setContentsMargins(0, 0, 0, 0);
    QPointer<QWidget> guard(box);
    [](QCoro::Task<T> task, std::function<QWidget *(const T &)> builder, QPointer<QWidget> guard) -> QCoro::Task<void> {
        try {
            T value = co_await std::move(task);
            if (guard && builder)
                if (QWidget *w = builder(value))
                    guard->layout()->addWidget(w);
        } catch (const std::exception &e) {
            qCDebug(lcSmallViews).noquote() << e.what();
        }
    }(std::move(task), std::move(builder), guard);
    return box;
}

/// The asset path of a platform's picture ("assets/win.svg" for any unknown name).
QString platformImagePath(const QString &platform);
QWidget *getPlatformImage(const QString &platform, int size = 50, QWidget *parent = nullptr);
QWidget *loadIcon(int size, QWidget *parent = nullptr);
/// The built-in 200 × 200 hard-disk picture of drive entries.
const QImage &iconHardDrive();

/// Paints a vector image in one colour (source-in).
struct SvgColorFilter {
    QColor color;
    void apply(QImage &image) const;
};
std::optional<SvgColorFilter> svgColor(const std::optional<QColor> &color);

/// A compact radio row with the radio at the trailing end; a click anywhere on it chooses `value`.
template <class T>
QWidget *getRadio(QWidget *title, const T &value, const T &groupValue, std::function<void(const T &)> onChanged,
                  bool dense = true, QWidget *parent = nullptr)
{
    auto *row = new QWidget(parent);
    auto *lay = new QHBoxLayout(row);
    lay->setContentsMargins(dense ? 4 : 12, dense ? 0 : 4, dense ? 4 : 12, dense ? 0 : 4);
    lay->addWidget(title, 1);
    auto *radio = new QRadioButton(row);
    radio->setAutoExclusive(false);
    radio->setChecked(value == groupValue);
    radio->setEnabled(bool(onChanged));
    lay->addWidget(radio);
    QObject::connect(radio, &QRadioButton::clicked, row, [radio, value, onChanged] {
        radio->setChecked(true);
        if (onChanged)
            onChanged(value);
    });
    return row;
}

/// None when enabled; otherwise the theme's large-title text colour at 60 %.
std::optional<QColor> disabledTextColor(bool enabled);

} // namespace vm
