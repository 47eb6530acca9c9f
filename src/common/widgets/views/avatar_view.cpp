// A peer's or user's avatar: a picture from a link or a data text, else the initial on a colour.
#include "common/widgets/views/small_views.h"

#include "common.h"
#include "common/theme.h"
#include "models/native_model.h"
#include "utils/http_transfer.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <qcoro/qcorotimer.h>

namespace vm {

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
    HttpTransferRequest req;
    req.url = QUrl(url);
    req.safeRedirectsOnly = true;
    req.maxRedirects = 3;
    // A picture server that stalls or sends without end must not hold the window's memory or
    // the request for ever: the transfer is given up after a quiet spell, and the reply is
    // aborted as soon as it announces or delivers more than an avatar may be.
    req.transferTimeoutMs = avatarTransferTimeoutMs;
    req.maxBytes = kMaxAvatarBytes;
    const HttpTransferResult r = co_await runHttpTransfer(std::move(req));
    QImage img;
    if (r.ok)
        img = decodeAvatarImage(r.body);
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

} // namespace vm
