#include "common/widgets/views/small_views.h"

#include "common.h"
#include "common/plain_text.h"
#include "common/theme.h"
#include "models/session/ffi.h"
#include "models/native_model.h"

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDesktopServices>
#include <QEnterEvent>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QImageReader>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QSvgRenderer>
#include <QSvgWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotimer.h>

static void initUtilResources() { Q_INIT_RESOURCE(util); }

namespace vm {

Q_LOGGING_CATEGORY(lcSmallViews, "velmoran.views")

namespace {

/// Translated when the core is loaded (views are also built in tests and screenshots without it).
QString tr_(const QString &text) { return platformFFI().hasBind() ? translate(text) : text; }

QString buildinOption(const QString &key)
{
    return platformFFI().hasBind() ? bind().mainGetBuildinOption(key) : QString();
}

QLabel *iconLabel(const QString &name, const QColor &color, int size, QWidget *parent)
{
    auto *l = new QLabel(parent);
    const qreal dpr = parent ? parent->devicePixelRatioF() : 1.0;
    l->setPixmap(utilIcon(name, color, size, dpr));
    l->setFixedSize(size, size);
    return l;
}

} // namespace

void ensureUtilResources()
{
    static const bool done = [] {
        initUtilResources();
        return true;
    }();
    Q_UNUSED(done);
}

QPixmap utilIcon(const QString &name, const QColor &color, int size, qreal dpr)
{
    ensureUtilResources();
    QSvgRenderer renderer(QStringLiteral(":/util/icons/%1.svg").arg(name));
    QImage img(QSize(size, size) * dpr, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        renderer.render(&p);
    }
    SvgColorFilter{color}.apply(img);
    img.setDevicePixelRatio(dpr);
    return QPixmap::fromImage(img);
}

// ---- error banner, network-error notice ----

QWidget *buildErrorBanner(QWidget *parent, std::function<void()> onClose, Rx<QString> *err, Rx<bool> *loading)
{
    auto *outer = new QWidget(parent);
    outer->setObjectName(QStringLiteral("errorBanner"));
    auto *outerLay = new QVBoxLayout(outer);
    outerLay->setContentsMargins(0, 0, 0, 14);
    auto *bar = new QFrame(outer);
    bar->setObjectName(QStringLiteral("errorBannerBar"));
    outerLay->addWidget(bar);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto *info = iconLabel(QStringLiteral("info"), QColor(0xFFF95151), 20, bar);
    info->setContentsMargins(4, 4, 4, 4);
    info->setFixedSize(28, 28);
    row->addWidget(info, 0, Qt::AlignVCenter);
    auto *text = new QLabel(bar);
    text->setObjectName(QStringLiteral("errorBannerText"));
    text->setTextFormat(Qt::PlainText);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    text->setContentsMargins(0, 2, 0, 2);
    row->addWidget(text, 1);
    auto *close = new QToolButton(bar);
    close->setObjectName(QStringLiteral("errorBannerClose"));
    close->setAutoRaise(true);
    close->setIcon(QIcon(utilIcon(QStringLiteral("close"), QColor(0xFF808080), 16, bar->devicePixelRatioF())));
    close->setIconSize(QSize(16, 16));
    close->setCursor(Qt::PointingHandCursor);
    row->addSpacing(5);
    row->addWidget(close, 0, Qt::AlignVCenter);
    row->addSpacing(5);
    QObject::connect(close, &QToolButton::clicked, outer, [onClose] {
        if (onClose)
            onClose();
    });

    auto update = [outer, bar, text, err, loading] {
        const QString e = err ? err->value() : QString();
        const bool busy = loading && loading->value();
        const QString shown = tr_(e);
        text->setText(shown);
        text->setToolTip(plainTextToolTip(shown));
        bar->setStyleSheet(QStringLiteral("#errorBannerBar { background: %1; }")
                               .arg(MyTheme::color().errorBannerBg.name(QColor::HexArgb)));
        outer->setVisible(!busy && !e.isEmpty());
    };
    if (err)
        QObject::connect(err, &RxBase::changed, outer, update);
    if (loading)
        QObject::connect(loading, &RxBase::changed, outer, update);
    update();
    return outer;
}

QWidget *netWorkErrorWidget(QWidget *parent, UserModel *user)
{
    if (!user)
        user = &gFFI().userModel;
    auto *w = new QWidget(parent);
    auto *col = new QVBoxLayout(w);
    col->setAlignment(Qt::AlignCenter);
    auto *tip = new QLabel(tr_(QStringLiteral("network_error_tip")), w);
    tip->setAlignment(Qt::AlignCenter);
    tip->setWordWrap(true);
    col->addWidget(tip);
    col->addSpacing(16);
    auto *retry = new QPushButton(tr_(QStringLiteral("Retry")), w);
    retry->setObjectName(QStringLiteral("networkErrorRetry"));
    QPointer<UserModel> um(user);
    QObject::connect(retry, &QPushButton::clicked, w, [um] {
        if (um)
            um->refreshCurrentUser();
    });
    col->addWidget(retry, 0, Qt::AlignCenter);
    col->addSpacing(16);
    auto *err = new QLabel(user->networkError.value(), w);
    err->setObjectName(QStringLiteral("networkErrorText"));
    err->setTextFormat(Qt::PlainText);
    err->setTextInteractionFlags(Qt::TextSelectableByMouse);
    err->setStyleSheet(QStringLiteral("color: red; font-size: 11px;"));
    err->setAlignment(Qt::AlignCenter);
    err->setWordWrap(true);
    col->addWidget(err);
    user->networkError.onChanged(err, [err](const QString &t) { err->setText(t); });
    return w;
}

// ---- logo ----

Logo::Logo(QWidget *parent) : QWidget(parent)
{
    setContentsMargins(12, 12, 12, 0);
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, [this] { refresh(); });
    refresh();
}

QStringList Logo::candidates(bool dark)
{
    if (dark)
        return {QStringLiteral("assets/logo_dark.png"), QStringLiteral("assets/logo.png")};
    return {QStringLiteral("assets/logo_light.png"), QStringLiteral("assets/logo.png")};
}

std::optional<QString> Logo::resolved(bool dark)
{
    auto it = _paths.find(dark);
    if (it != _paths.end())
        return it->second;
    ensureUtilResources();
    std::optional<QString> found;
    for (const QString &c : candidates(dark)) {
        QFile f(QStringLiteral(":/") + c);
        if (f.open(QIODevice::ReadOnly)) {
            found = c;
            break;
        }
    }
    _paths[dark] = found;
    return found;
}

void Logo::refresh()
{
    const auto path = resolved(MyTheme::isDark());
    _image = path ? QImage(QStringLiteral(":/") + *path) : QImage();
    // No result: the view takes no room. An image that fails to decode leaves an empty box.
    setVisible(path.has_value());
    updateGeometry();
    update();
}

QSize Logo::sizeHint() const
{
    const QMargins m = contentsMargins();
    if (_image.isNull())
        return QSize(m.left() + m.right(), m.top());
    // Fitted inside 300 × 60, never enlarged.
    const QSize s = _image.size().boundedTo(_image.size().scaled(300, 60, Qt::KeepAspectRatio));
    return s + QSize(m.left() + m.right(), m.top());
}

void Logo::paintEvent(QPaintEvent *)
{
    if (_image.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect area = contentsRect();
    const QSize s = _image.size().boundedTo(_image.size().scaled(area.size().boundedTo(QSize(300, 60)), Qt::KeepAspectRatio));
    const QRect target(area.left() + (area.width() - s.width()) / 2, area.top(), s.width(), s.height());
    p.drawImage(target, _image);
}

// ---- powered-by, preset-password warning ----

QWidget *loadPowered(QWidget *parent)
{
    if (buildinOption(QStringLiteral("hide-powered-by-me")) == QLatin1String("Y")) {
        auto *empty = new QWidget(parent);
        empty->setFixedSize(0, 0);
        return empty;
    }
    auto *box = new QWidget(parent);
    auto *lay = new QVBoxLayout(box);
    lay->setContentsMargins(0, 6, 0, 0);
    auto *label = new QLabel(tr_(QStringLiteral("powered_by_me")), box);
    label->setObjectName(QStringLiteral("poweredBy"));
    QFont f = label->font();
    f.setPixelSize(9);
    f.setUnderline(true);
    label->setFont(f);
    label->setCursor(Qt::PointingHandCursor);
    auto *fx = new QGraphicsOpacityEffect(label);
    fx->setOpacity(0.5);
    label->setGraphicsEffect(fx);
    lay->addWidget(label);
    // A plain label has no click signal: a small filter object turns a release into the link.
    struct Clicker : QObject {
        using QObject::QObject;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::MouseButtonRelease)
                QDesktopServices::openUrl(QUrl(QString::fromLatin1(kMakerWebsite)));
            return false;
        }
    };
    label->installEventFilter(new Clicker(label));
    return box;
}

QWidget *buildPresetPasswordWarning(QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *lay = new QVBoxLayout(box);
    lay->setContentsMargins(0, 0, 0, 0);
    auto *spinner = new QProgressBar(box);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(60);
    lay->addWidget(spinner, 0, Qt::AlignCenter);
    QPointer<QWidget> guard(box);
    [](QPointer<QWidget> guard, QProgressBar *spinner) -> QCoro::Task<void> {
        std::optional<QString> error;
        bool preset = false;
        try {
            preset = co_await bind().isPresetPassword();
        } catch (const CoreCallError &e) {
            error = e.message;
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        if (!guard)
            co_return;
        delete spinner;
        auto *lay = guard->layout();
        if (error) {
            auto *errorText = new QLabel(QStringLiteral("Error: ") + *error, guard);
            errorText->setTextFormat(Qt::PlainText);
            lay->addWidget(errorText);
            co_return;
        }
        if (!preset || buildinOption(QStringLiteral("remove-preset-password-warning")) != QLatin1String("N"))
            co_return;
        auto *yellow = new QFrame(guard);
        yellow->setObjectName(QStringLiteral("presetPasswordWarning"));
        yellow->setStyleSheet(QStringLiteral("#presetPasswordWarning { background: #FFEB3B; }"));
        auto *col = new QVBoxLayout(yellow);
        col->setContentsMargins(8, 8, 8, 8);
        col->setSpacing(0);
        auto *title = new QLabel(tr_(QStringLiteral("Security Alert")), yellow);
        title->setStyleSheet(QStringLiteral("color: red; font-weight: bold; font-size: 18px;"));
        col->addWidget(title);
        col->addSpacing(8);
        auto *text = new QLabel(tr_(QStringLiteral("preset_password_warning")), yellow);
        text->setStyleSheet(QStringLiteral("color: red;"));
        text->setWordWrap(true);
        col->addWidget(text);
        lay->addWidget(yellow);
    }(guard, spinner);
    return box;
}

// ---- avatars ----

AvatarSource parseAvatar(const QString &avatarIn)
{
    const QString avatar = avatarIn.trimmed();
    AvatarSource src;
    if (avatar.isEmpty())
        return src;
    if (avatar.startsWith(QLatin1String("data:image/"))) {
        const qsizetype comma = avatar.indexOf(QLatin1Char(','));
        if (comma <= 0)
            return src;
        auto decoded = QByteArray::fromBase64Encoding(avatar.mid(comma + 1).toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok || decoded.decoded.isEmpty())
            return src;
        src.kind = AvatarSource::Kind::data;
        src.bytes = decoded.decoded;
        return src;
    }
    if (avatar.startsWith(QLatin1String("http://")) || avatar.startsWith(QLatin1String("https://"))) {
        const QUrl url(avatar, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty())
            return src;
        src.kind = AvatarSource::Kind::url;
        src.url = avatar;
    }
    return src;
}

QImage decodeAvatarImage(const QByteArray &bytes)
{
    QBuffer buf;
    buf.setData(bytes);
    buf.open(QIODevice::ReadOnly);
    QImageReader reader(&buf);
    // A hostile picture cannot make us allocate more than this (megabytes).
    reader.setAllocationLimit(64);
    const QSize s = reader.size();
    if (s.isValid() && (s.width() > 8192 || s.height() > 8192))
        return {};
    return reader.read();
}

QNetworkAccessManager *avatarNetwork()
{
    static QPointer<QNetworkAccessManager> nam;
    if (!nam)
        nam = new QNetworkAccessManager(QCoreApplication::instance());
    return nam;
}

namespace {

class AvatarView : public QWidget {
public:
    AvatarView(double size, double radius, WidgetFactory fallback, QWidget *parent)
        : QWidget(parent), _radius(radius), _fallback(std::move(fallback))
    {
        setObjectName(QStringLiteral("avatar"));
        setFixedSize(qRound(size), qRound(size));
    }
    void setImage(const QImage &img)
    {
        if (img.isNull()) {
            showFallback();
            return;
        }
        _image = img;
        update();
    }
    void showFallback()
    {
        _image = QImage();
        if (_fallback && !_fallbackShown) {
            _fallbackShown = true;
            if (QWidget *w = _fallback(this)) {
                w->setGeometry(rect());
                w->show();
            }
        }
        update();
    }
    bool hasImage() const { return !_image.isNull(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (_image.isNull())
            return;
        QPainter p(this);
        p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(rect(), _radius, _radius);
        p.setClipPath(clip);
        // Cover the square: scale up to fill and crop the middle.
        const QSize s = _image.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        const QRect target((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
        p.drawImage(target, _image);
    }

private:
    double _radius;
    WidgetFactory _fallback;
    bool _fallbackShown = false;
    QImage _image;
};

QCoro::Task<void> loadAvatar(QPointer<AvatarView> view, QString url)
{
    QNetworkRequest req{QUrl(url)};
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    req.setMaximumRedirectsAllowed(3);
    // A picture server that stalls or sends without end must not hold the window's memory or
    // the request for ever: the transfer is given up after a quiet spell, and the reply is
    // aborted as soon as it announces or delivers more than an avatar may be.
    req.setTransferTimeout(avatarTransferTimeoutMs);
    QNetworkReply *reply = avatarNetwork()->get(req);
    // The network thread stops reading once this much waits, however slow this window is to
    // notice the size: one byte past the cap is enough to know the picture is too big.
    reply->setReadBufferSize(kMaxAvatarBytes + 1);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply] {
        const QVariant len = reply->header(QNetworkRequest::ContentLengthHeader);
        if (len.isValid() && len.toLongLong() > kMaxAvatarBytes)
            reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxAvatarBytes)
            reply->abort();
    });
    co_await reply;
    reply->deleteLater();
    QImage img;
    if (reply->error() == QNetworkReply::NoError)
        img = decodeAvatarImage(reply->read(kMaxAvatarBytes));
    if (view)
        view->setImage(img);
}

} // namespace

QWidget *buildAvatarWidget(const QString &avatar, double size, std::optional<double> borderRadius,
                           WidgetFactory fallback, QWidget *parent)
{
    const AvatarSource src = parseAvatar(avatar);
    if (src.kind == AvatarSource::Kind::none)
        return fallback ? fallback(parent) : nullptr;
    auto *view = new AvatarView(size, borderRadius.value_or(size / 2), std::move(fallback), parent);
    if (src.kind == AvatarSource::Kind::data)
        view->setImage(decodeAvatarImage(src.bytes));
    else
        loadAvatar(QPointer<AvatarView>(view), src.url);
    return view;
}

// ---- blocking of pointer and keys ----

namespace {
/// Takes every pointer event over the child.
class Shield : public QWidget {
public:
    using QWidget::QWidget;
    bool mask = false;

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!mask)
            return;
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 128));
    }
    void mousePressEvent(QMouseEvent *e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent *e) override { e->accept(); }
    void mouseDoubleClickEvent(QMouseEvent *e) override { e->accept(); }
    void mouseMoveEvent(QMouseEvent *e) override { e->accept(); }
    void wheelEvent(QWheelEvent *e) override { e->accept(); }
};
} // namespace

PreventMouseKey::PreventMouseKey(bool block, QWidget *child, QWidget *parent) : QWidget(parent), _child(child)
{
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    if (child)
        lay->addWidget(child);
    _shield = new Shield(this);
    _shield->setObjectName(QStringLiteral("preventMouseKeyShield"));
    _shield->hide();
    setBlocked(block);
}

void PreventMouseKey::setBlocked(bool block)
{
    if (block == _blocked)
        return;
    _blocked = block;
    if (_child) {
        QList<QWidget *> all = _child->findChildren<QWidget *>();
        all.prepend(_child);
        if (block) {
            for (QWidget *w : all) {
                _savedPolicies.insert(w, w->focusPolicy());
                w->setFocusPolicy(Qt::NoFocus);
            }
            if (QWidget *f = QApplication::focusWidget(); f && (f == _child || _child->isAncestorOf(f)))
                f->clearFocus();
        } else {
            for (auto it = _savedPolicies.begin(); it != _savedPolicies.end(); ++it)
                if (all.contains(it.key()))
                    it.key()->setFocusPolicy(it.value());
            _savedPolicies.clear();
        }
    }
    _shield->setVisible(block);
    if (block) {
        _shield->setGeometry(rect());
        _shield->raise();
    }
}

void PreventMouseKey::setMask(bool mask)
{
    _mask = mask;
    static_cast<Shield *>(_shield)->mask = mask;
    _shield->update();
}

void PreventMouseKey::resizeEvent(QResizeEvent *)
{
    _shield->setGeometry(rect());
}

QWidget *preventMouseKeyBuilder(bool block, QWidget *child, QWidget *parent)
{
    return new PreventMouseKey(block, child, parent);
}

bool canBeBlockedBy(const QString &controlPermission, const QString &accessMode, bool allowRemoteConfig)
{
    if (controlPermission == QLatin1String("true"))
        return false;
    if (controlPermission == QLatin1String("false"))
        return true;
    if (accessMode == QLatin1String("view"))
        return true;
    if (accessMode == QLatin1String("full"))
        return false;
    return !allowRemoteConfig;
}

QCoro::Task<bool> canBeBlocked()
{
    const QString perm = co_await bind().mainGetCommon(QStringLiteral("is-remote-modify-enabled-by-control-permissions"));
    if (perm == QLatin1String("true") || perm == QLatin1String("false"))
        co_return canBeBlockedBy(perm, {}, false);
    const QString mode = co_await bind().mainGetOption(QStringLiteral("access-mode"));
    if (mode == QLatin1String("view") || mode == QLatin1String("full"))
        co_return canBeBlockedBy(perm, mode, false);
    const bool allow = co_await mainGetBoolOption(QStringLiteral("allow-remote-config-modification"));
    co_return canBeBlockedBy(perm, mode, allow);
}

QCoro::Task<void> shouldBeBlocked(Rx<bool> *block, std::function<QCoro::Task<bool>()> use)
{
    QPointer<Rx<bool>> guard(block);
    if (use) {
        const bool may = co_await use();
        if (!may) {
            if (guard)
                guard->setValue(false);
            co_return;
        }
    }
    const double time = double(QDateTime::currentMSecsSinceEpoch());
    co_await bind().mainCheckMouseTime();
    QTimer wait;
    wait.setSingleShot(true);
    wait.start(120);
    co_await wait;
    const double mouseTime = co_await bind().mainGetMouseTime();
    if (guard)
        guard->setValue(time - mouseTime < 120);
}

RemoteBlock::RemoteBlock(Rx<bool> *block, QWidget *child, bool mask, std::function<QCoro::Task<bool>()> use,
                         QWidget *parent)
    : QWidget(parent), _block(block), _use(std::move(use))
{
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    _inner = new PreventMouseKey(block && block->value(), child, this);
    _inner->setMask(mask);
    lay->addWidget(_inner);
    if (block)
        block->onChanged(this, [this](const bool &b) { _inner->setBlocked(b); });
}

void RemoteBlock::enterEvent(QEnterEvent *)
{
    if (_block)
        shouldBeBlocked(_block, _use);
}

void RemoteBlock::leaveEvent(QEvent *)
{
    if (_block)
        _block->setValue(false);
}

QWidget *buildRemoteBlock(Rx<bool> *block, QWidget *child, bool mask, std::function<QCoro::Task<bool>()> use,
                          QWidget *parent)
{
    return new RemoteBlock(block, child, mask, std::move(use), parent);
}

// ---- unread badges ----

UnreadBadge::UnreadBadge(Rx<int> *count, int size, int fontSize, QWidget *parent)
    : QWidget(parent), _count(count), _size(size), _fontSize(fontSize)
{
    setObjectName(QStringLiteral("unreadBadge"));
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (count)
        connect(count, &RxBase::changed, this, [this] { follow(); });
    follow();
}

int UnreadBadge::count() const { return _count ? _count->value() : 0; }

void UnreadBadge::follow()
{
    setVisible(count() >= 1);
    update();
}

void UnreadBadge::paintEvent(QPaintEvent *)
{
    if (count() < 1)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::red);
    p.drawEllipse(rect());
    QFont f = font();
    f.setPixelSize(_fontSize);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, QString::number(count()));
}

QWidget *unreadMessageCountBuilder(Rx<int> *count, int size, int fontSize, QWidget *parent)
{
    return new UnreadBadge(count, size, fontSize, parent);
}

QWidget *unreadTopRightBuilder(Rx<int> *count, QWidget *icon, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *lay = new QHBoxLayout(box);
    lay->setContentsMargins(0, 6, 6, 0);
    if (!icon)
        icon = iconLabel(QStringLiteral("chat_bubble"), MyTheme::current().textColor.isValid()
                                                            ? MyTheme::current().textColor
                                                            : QColor(Qt::black),
                         24, box);
    icon->setParent(box);
    lay->addWidget(icon);
    auto *badge = new UnreadBadge(count, 12, 8, box);
    // Kept at the top-right corner as the box resizes.
    struct Corner : QObject {
        QWidget *badge;
        Corner(QWidget *box, QWidget *b) : QObject(box), badge(b) {}
        bool eventFilter(QObject *o, QEvent *e) override
        {
            if (e->type() == QEvent::Resize || e->type() == QEvent::Show) {
                auto *w = static_cast<QWidget *>(o);
                badge->move(w->width() - badge->width(), 0);
                badge->raise();
            }
            return false;
        }
    };
    box->installEventFilter(new Corner(box, badge));
    return box;
}

// ---- platform pictures, icons ----

QString platformImagePath(const QString &platform)
{
    QString word = QStringLiteral("win");
    if (platform == QLatin1String("Mac OS"))
        word = QStringLiteral("mac");
    else if (platform == QLatin1String("Linux") || platform == QLatin1String("Android"))
        word = platform.toLower();
    return QStringLiteral("assets/%1.svg").arg(word);
}

QWidget *getPlatformImage(const QString &platform, int size, QWidget *parent)
{
    ensureUtilResources();
    QWidget *w;
    if (platform.isEmpty()) {
        w = new QWidget(parent);
    } else {
        auto *svg = new QSvgWidget(QStringLiteral(":/") + platformImagePath(platform), parent);
        svg->renderer()->setAspectRatioMode(Qt::KeepAspectRatio);
        w = svg;
    }
    w->setFixedSize(size, size);
    return w;
}

QWidget *loadIcon(int size, QWidget *parent)
{
    ensureUtilResources();
    QImage png(QStringLiteral(":/assets/icon.png"));
    QWidget *w;
    if (!png.isNull()) {
        auto *l = new QLabel(parent);
        l->setPixmap(QPixmap::fromImage(png.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        w = l;
    } else {
        w = new QSvgWidget(QStringLiteral(":/assets/icon.svg"), parent);
    }
    w->setFixedSize(size, size);
    return w;
}

const QImage &iconHardDrive()
{
    // Drawn once and kept; a drive entry only needs a recognisable picture.
    static const QImage img = [] {
        QImage im(200, 200, QImage::Format_ARGB32_Premultiplied);
        im.fill(Qt::transparent);
        QPainter p(&im);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0xFF616161), 6));
        p.setBrush(QColor(0xFFB0BEC5));
        p.drawRoundedRect(QRectF(20, 60, 160, 80), 14, 14);
        p.setPen(QPen(QColor(0xFF616161), 4));
        p.drawLine(QPointF(20, 110), QPointF(180, 110));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xFF4CAF50));
        p.drawEllipse(QPointF(155, 125), 7, 7);
        p.setBrush(QColor(0xFF616161));
        for (int i = 0; i < 4; ++i)
            p.drawRect(QRectF(40 + i * 16, 120, 8, 10));
        return im;
    }();
    return img;
}

void SvgColorFilter::apply(QImage &image) const
{
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), color);
}

std::optional<SvgColorFilter> svgColor(const std::optional<QColor> &color)
{
    if (!color)
        return std::nullopt;
    return SvgColorFilter{*color};
}

std::optional<QColor> disabledTextColor(bool enabled)
{
    if (enabled)
        return std::nullopt;
    QColor c = MyTheme::current().titleLargeColor;
    if (!c.isValid())
        return std::nullopt;
    c.setAlphaF(c.alphaF() * 0.6f);
    return c;
}

} // namespace vm
