/*
 * Takes requests from native plugin code to add entries to the window, and draws those entries as
 * a column of rows. NativeUiHandler::onEvent checks the event and passes a registration to
 * PluginUiManager, which keeps the entries by title. pluginEntryColumn later turns the stored
 * entries into widgets, one EntryRow for each. The two steps meet only in that stored list, so a
 * column shows the entries registered before it was built. Callback and user data numbers are
 * stored with the entry, and a click on a row only changes how it is painted.
 */
#include "plugin/ui_manager.h"

#include "common/theme.h"
#include "plugin/manager.h"

#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vm {

namespace {
// Integers only (any sign and width a JSON integer has); absent or null gives `fallback`,
// when one is allowed.
int64_t intField(const Json &evt, const char *key, std::optional<int64_t> fallback)
{
    const auto it = evt.find(key);
    if (it == evt.end() || it->is_null()) {
        // Passing nullopt as the fallback is what makes a field required. "user_data" is read with
        // 0 and may be left out or null; "cb" is read with nullopt and then throws.
        if (fallback)
            return *fallback;
        throw PluginTypeError(std::string("\"") + key + "\" of the native ui event is missing");
    }
    // The JSON type decides, not the value: 1.0 is a float and is refused, as are true and "1".
    if (!it->is_number_integer())
        throw PluginTypeError(std::string("\"") + key + "\" of the native ui event is " + it->type_name() +
                              ", not an integer");
    // Kept only as a number: wrapping a large unsigned value changes nothing that is used.
    return it->is_number_unsigned() ? int64_t(it->get<uint64_t>()) : it->get<int64_t>();
}

QString optTextField(const Json &evt, const char *key)
{
    const auto it = evt.find(key);
    if (it == evt.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw PluginTypeError(std::string("\"") + key + "\" of the native ui event is " + it->type_name() + ", not a text");
    return QString::fromStdString(it->get<std::string>());
}

class EntryRow : public QWidget {
public:
    EntryRow(const QString &title, QWidget *parent) : QWidget(parent), _title(title)
    {
        setObjectName(QStringLiteral("pluginEntry:") + title);
        setFixedHeight(25);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }
    QString title() const { return _title; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto &th = MyTheme::current();
        if (_pressed || _hover) {
            QColor c = th.isDark ? QColor(255, 255, 255) : QColor(0, 0, 0);
            // Pressed wins over hover when both are set. The tint is white on a dark theme and
            // black on a light one, so it stands out from either background.
            c.setAlphaF(_pressed ? 0.16 : 0.06);
            p.fillRect(rect(), c);
        }
        const QColor fg = palette().color(QPalette::WindowText);
        p.setPen(fg);
        // Keeps the title clear of the chevron. In a row 200 wide the text gets 176 from x 4, and
        // the chevron's box starts at 184; a longer title is elided to fit.
        const QRect textRect = rect().adjusted(4, 0, -(12 + 8), 0);
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(_title, Qt::ElideRight, textRect.width()));
        // The chevron, 12 wide, at the right end.
        const qreal cx = width() - 4 - 12, cy = height() / 2.0;
        QPen pen(fg, 1.6);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        QPainterPath path;
        // Two strokes meeting at the right: in that row of 200 by 25 they run from (188, 8.5) to
        // the tip at (192, 12.5) and back to (188, 16.5).
        path.moveTo(cx + 4, cy - 4);
        path.lineTo(cx + 8, cy);
        path.lineTo(cx + 4, cy + 4);
        p.drawPath(path);
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton) {
            _pressed = true;
            update();
        }
    }
    void mouseReleaseEvent(QMouseEvent *) override
    {
        // A tap shows its feedback and calls nothing (the native side's address is never called).
        _pressed = false;
        update();
    }
    void enterEvent(QEnterEvent *) override
    {
        _hover = true;
        update();
    }
    void leaveEvent(QEvent *) override
    {
        // Pressed is cleared together with hover, so a row that the pointer has left is painted
        // plain.
        _hover = _pressed = false;
        update();
    }

private:
    QString _title;
    bool _pressed = false;
    bool _hover = false;
};
} // namespace

PluginUiManager &PluginUiManager::instance()
{
    static auto *self = new PluginUiManager;
    return *self;
}

void PluginUiManager::registerEntry(const QString &title, PluginUiEntry entry)
{
    for (auto &[t, e] : _entries)
        if (t == title) {
            // Replaced in place, so registering a title again updates its numbers and keeps its
            // position in the column.
            e = std::move(entry);
            return;
        }
    _entries.emplace_back(title, std::move(entry));
}

QWidget *PluginUiManager::entryView(const PluginUiEntry &entry, QWidget *parent)
{
    // The row copies the title and keeps no reference to `entry`, so it stays valid when the entry
    // is replaced or removed. With a parent given, Qt deletes the row along with it.
    return new EntryRow(entry.title, parent);
}

NativeUiHandler &NativeUiHandler::instance()
{
    static auto *self = new NativeUiHandler;
    return *self;
}

// True means the request was recognised and taken, false that it is not one of these events. A
// recognised request with a missing or wrong field throws PluginTypeError instead of returning.
bool NativeUiHandler::onEvent(const Json &event)
{
    if (!event.is_object())
        return false;
    const auto name = event.find("name");
    if (name == event.end() || !name->is_string() || name->get<std::string>() != "native_ui")
        return false;
    const auto action = event.find("action");
    // An "action" that is absent or not a text becomes empty, matches neither branch and ends in
    // false rather than an exception.
    const std::string a = action != event.end() && action->is_string() ? action->get<std::string>() : std::string();
    if (a == "select_peers") {
        // The values are not used; the calls keep the checks, so a request without an integer "cb"
        // throws.
        intField(event, "cb", std::nullopt);
        intField(event, "user_data", 0);
        // This program has no peer selection: the request is taken and never answered.
        return true;
    }
    if (a == "register_ui_entry") {
        // All the fields are read before anything is registered, so an event with a bad one adds
        // no entry. An absent title is accepted as empty, and such entries replace each other.
        const int64_t onTap = intField(event, "on_tap_cb", std::nullopt);
        const int64_t userData = intField(event, "user_data", 0);
        const QString title = optTextField(event, "title");
        onRegisterUiEntry(title, onTap, userData);
        return true;
    }
    return false;
}

void NativeUiHandler::onRegisterUiEntry(const QString &title, int64_t onTapCb, int64_t userData)
{
    // The title is stored twice: as the key that registerEntry compares and inside the entry,
    // where entryView reads it.
    PluginUiManager::instance().registerEntry(title, PluginUiEntry {title, onTapCb, userData});
}

QWidget *pluginEntryColumn(QWidget *parent)
{
    const auto &entries = PluginUiManager::instance().entries();
    // Callers must expect null: with no entries there is no widget at all, rather than an empty
    // one taking up space in a layout.
    if (entries.empty())
        return nullptr;
    auto *col = new QWidget(parent);
    col->setObjectName(QStringLiteral("pluginEntries"));
    auto *l = new QVBoxLayout(col);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    for (const auto &[title, e] : entries)
        l->addWidget(PluginUiManager::entryView(e, col));
    return col;
}

namespace testing {
// Rows that are already built keep their own titles and are not affected.
void resetPluginUiEntries() { const_cast<std::vector<std::pair<QString, PluginUiEntry>> &>(PluginUiManager::instance().entries()).clear(); }
} // namespace testing

} // namespace vm
