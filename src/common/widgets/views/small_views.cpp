/*
 * Builds small widgets used across the application, along with the icon drawing they rely on. Most
 * builders return a widget made for the given parent, with its children wired to observable values
 * or to small event filters that it owns. Texts and built-in options go through helpers that also
 * work while the core is not loaded. Icons are rendered from embedded SVG files, which need
 * ensureUtilResources first, and are then recoloured through SvgColorFilter. The preset password
 * warning is the one that fills itself later, from a coroutine.
 */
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
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QSvgRenderer>
#include <QSvgWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

// Q_INIT_RESOURCE declares a function and must not be used inside a namespace, which is why this
// stands outside vm.
static void initUtilResources() { Q_INIT_RESOURCE(util); }

namespace vm {

Q_LOGGING_CATEGORY(lcSmallViews, "velmoran.views")

namespace {

/// Translated when the core is loaded (views are also built in tests and screenshots without it).
QString tr_(const QString &text) { return platformFFI().hasBind() ? translate(text) : text; }

// Without the core every option reads as empty. The powered-by line then shows, and the preset
// password warning stays away.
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
    // The initializer of a local static runs once, so later calls cost next to nothing and callers
    // may call freely.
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
    // The image is made in device pixels: size 16 at a ratio of 2 gives 32 by 32. Setting the
    // ratio at the end makes it display at 16 again.
    QImage img(QSize(size, size) * dpr, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        // The inner scope ends this painter before SvgColorFilter opens its own, as an image takes
        // one painter at a time.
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
    // Widens the label from the icon's 20 to 28, so the margins of 4 on each side do not cut into
    // the picture.
    info->setFixedSize(28, 28);
    row->addWidget(info, 0, Qt::AlignVCenter);
    auto *text = new QLabel(bar);
    text->setObjectName(QStringLiteral("errorBannerText"));
    // Plain text keeps an error message that contains angle brackets from being read as rich text.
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

    // Recomputes the whole banner from both values, whichever of them changed. It shows only with
    // a nonempty error while nothing is loading. A null pointer counts as no error or not loading;
    // pointers that are given must stay valid as long as the banner reacts.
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
    // The signals report changes only, so the first state has to be set by hand.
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
    // The button may outlive the user model, so the click goes through a guarded pointer.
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
    // The label is the context of the subscription, as it is the object the callback writes to.
    user->networkError.onChanged(err, [err](const QString &t) { err->setText(t); });
    return w;
}

// ---- powered-by, preset-password warning ----

QWidget *loadPowered(QWidget *parent)
{
    if (buildinOption(QStringLiteral("hide-powered-by-me")) == QLatin1String("Y")) {
        // An empty widget of size zero instead of null lets the caller add the result to a layout
        // without a test.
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
            // Returning false lets the label handle the release as well.
            return false;
        }
    };
    // The filter is a child of the label and goes with it. It needs no Q_OBJECT, as it has no
    // signals or slots and only overrides a virtual function.
    label->installEventFilter(new Clicker(label));
    return box;
}

// Returns at once with a spinner in the box. The coroutine below later replaces the spinner with
// an error, with the warning, or with nothing.
QWidget *buildPresetPasswordWarning(QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *lay = new QVBoxLayout(box);
    lay->setContentsMargins(0, 0, 0, 0);
    auto *spinner = new QProgressBar(box);
    // An empty range turns the progress bar into a busy indicator.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(60);
    lay->addWidget(spinner, 0, Qt::AlignCenter);
    QPointer<QWidget> guard(box);
    // The lambda captures nothing and takes its values as parameters, which are copied into the
    // coroutine's frame. Captures would vanish with the temporary lambda at the first suspension.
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
        // The spinner is a child of the box, so it may be touched only after this test shows that
        // the box still exists.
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
        // The option must be exactly "N" for the warning to appear; an unset, empty value hides it
        // too.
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

QWidget *unreadTopRightBuilder(Rx<int> *count, QWidget *icon, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *lay = new QHBoxLayout(box);
    lay->setContentsMargins(0, 6, 6, 0);
    // A caller may pass its own icon, which then becomes a child of the box; otherwise a chat
    // bubble is drawn in the theme's text colour, or in black when the theme has none.
    if (!icon)
        icon = iconLabel(QStringLiteral("chat_bubble"), MyTheme::current().textColor.isValid()
                                                            ? MyTheme::current().textColor
                                                            : QColor(Qt::black),
                         24, box);
    icon->setParent(box);
    lay->addWidget(icon);
    // The badge is not put into the layout, so that it can lie over the icon's corner; the filter
    // below places it.
    auto *badge = new UnreadBadge(count, 12, 8, box);
    // Kept at the top-right corner as the box resizes.
    struct Corner : QObject {
        QWidget *badge;
        Corner(QWidget *box, QWidget *b) : QObject(box), badge(b) {}
        bool eventFilter(QObject *o, QEvent *e) override
        {
            // In a box 40 wide, a badge 12 wide goes to x 28. Show is handled besides Resize to
            // place it when the box appears, and raise keeps it above the icon.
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
    // Names are compared exactly, case included, and everything unknown falls back to the Windows
    // picture. "Linux" gives assets/linux.svg.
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
        // An unknown platform gets a blank widget of the same size, so rows with and without a
        // picture stay aligned.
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
    // The PNG is preferred; the SVG is used when the PNG is absent or cannot be read.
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
        // Four slots 8 wide with gaps of 8, starting at x 40, 56, 72 and 88.
        for (int i = 0; i < 4; ++i)
            p.drawRect(QRectF(40 + i * 16, 120, 8, 10));
        return im;
    }();
    return img;
}

// Replaces every colour in the image and keeps its shape: SourceIn weights the fill by the alpha
// already there. Clear pixels stay clear and half covered edges get the colour at half strength.
// The caller's image is changed in place, its format included.
void SvgColorFilter::apply(QImage &image) const
{
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), color);
}

// No colour means no filter, which leaves a picture in its own colours.
std::optional<SvgColorFilter> svgColor(const std::optional<QColor> &color)
{
    if (!color)
        return std::nullopt;
    return SvgColorFilter{*color};
}

// An empty result tells the caller to keep its usual colour, either because the control is enabled
// or because the theme gives no valid one.
std::optional<QColor> disabledTextColor(bool enabled)
{
    if (enabled)
        return std::nullopt;
    QColor c = MyTheme::current().titleLargeColor;
    if (!c.isValid())
        return std::nullopt;
    // Scales the alpha the colour already has instead of setting it: 1.0 becomes 0.6 and 0.5
    // becomes 0.3.
    c.setAlphaF(c.alphaF() * 0.6f);
    return c;
}

} // namespace vm
