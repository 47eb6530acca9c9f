// The product logo (Logo).
#include "common/widgets/views/small_views.h"

#include "common/theme.h"
#include "models/native_model.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace vm {

Logo::Logo(QWidget *parent) : QWidget(parent)
{
    setContentsMargins(12, 12, 12, 0);
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, [this] { refresh(); });
    refresh();
}

// The picture made for the theme stands before the plain one, because resolved() takes the first
// that opens.
QStringList Logo::candidates(bool dark)
{
    if (dark)
        return {QStringLiteral("assets/logo_dark.png"), QStringLiteral("assets/logo.png")};
    return {QStringLiteral("assets/logo_light.png"), QStringLiteral("assets/logo.png")};
}

// The answer is kept per theme, a miss included, so the resources are probed at most once for dark
// and once for light however often the theme changes.
std::optional<QString> Logo::resolved(bool dark)
{
    auto it = _paths.find(dark);
    if (it != _paths.end())
        return it->second;
    // Has to come before the first open below, which looks the files up under ":/".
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
    // A theme without a picture drops the former image too, so sizeHint() and paintEvent() both
    // see a null one.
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
    // A 600 × 100 picture becomes 300 × 50; one of 100 × 40 would scale up to 150 × 60 and is held
    // at 100 × 40. The bottom margin is 0, so the top one is enough.
    return s + QSize(m.left() + m.right(), m.top());
}

void Logo::paintEvent(QPaintEvent *)
{
    if (_image.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect area = contentsRect();
    // The room really given may be less than the hint asked for, so the fit is worked out again.
    const QSize s = _image.size().boundedTo(_image.size().scaled(area.size().boundedTo(QSize(300, 60)), Qt::KeepAspectRatio));
    const QRect target(area.left() + (area.width() - s.width()) / 2, area.top(), s.width(), s.height());
    p.drawImage(target, _image);
}

} // namespace vm
