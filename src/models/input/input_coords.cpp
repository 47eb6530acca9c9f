/*
 * Turns window geometry into JSON and back, and finds which other window a point falls in. Reading
 * is strict: a bad number or object throws, and decodeRemoteWindowCoordsList catches that for each
 * record, so one bad answer costs only itself. The decoded list then has to pass through
 * applyRelativeOffsets before findRemoteCoords, which tests points against the offsets set there.
 */
#include "models/input/input_coords.h"

#include <QLoggingCategory>

#include <stdexcept>

Q_LOGGING_CATEGORY(lcInputCoords, "velmoran.input.coords")

namespace vm {

namespace {
// The checks come first because indexing a const Json by an absent key is undefined in nlohmann's
// library. Integers pass and come back as double; null, strings and booleans throw.
double number(const Json &j, const char *key)
{
    if (!j.is_object() || !j.contains(key) || !j[key].is_number())
        throw std::invalid_argument(std::string("missing or not a number: ") + key);
    return j[key].get<double>();
}

// Answers come from other processes: nesting deeper than a record needs is refused.
Json parseLimited(const std::string &text)
{
    // A record nests three objects (itself, canvas, size), well within the limit of 8. The
    // callback's throw ends the parse and lands in the same catch as a syntax error; both give a
    // discarded value, which the list decoder turns away.
    try {
        return Json::parse(text, [](int depth, Json::parse_event_t, Json &) {
            if (depth > 8)
                throw std::invalid_argument("nested too deeply");
            return true;
        });
    } catch (const std::exception &) {
        return Json(Json::value_t::discarded);
    }
}

// Returns a reference into j, so j must outlive its use.
const Json &object(const Json &j, const char *key)
{
    if (!j.is_object() || !j.contains(key) || !j[key].is_object())
        throw std::invalid_argument(std::string("missing or not an object: ") + key);
    return j[key];
}
} // namespace

Json rectToCoordsJson(const QRectF &r)
{
    Json o = Json::object();
    o["l"] = double(r.left());
    o["t"] = double(r.top());
    o["w"] = double(r.width());
    o["h"] = double(r.height());
    return o;
}

QRectF rectFromCoordsJson(const Json &j)
{
    return QRectF(number(j, "l"), number(j, "t"), number(j, "w"), number(j, "h"));
}

Json CanvasCoords::toJson() const
{
    Json o = Json::object();
    o["x"] = x;
    o["y"] = y;
    o["scale"] = scale;
    o["scrollX"] = scrollX;
    o["scrollY"] = scrollY;
    o["scrollStyle"] = scrollStyleToString(scrollStyle).toStdString();
    Json s = Json::object();
    s["w"] = double(size.width());
    s["h"] = double(size.height());
    o["size"] = s;
    return o;
}

CanvasCoords CanvasCoords::fromJson(const Json &j)
{
    CanvasCoords c;
    c.x = number(j, "x");
    c.y = number(j, "y");
    c.scale = number(j, "scale");
    c.scrollX = number(j, "scrollX");
    c.scrollY = number(j, "scrollY");
    c.scrollStyle = ScrollStyle::scrollauto;
    // The one lenient key here: when it is absent, not a string, or a name refused with
    // invalid_argument, the style becomes scrollauto and the record is kept.
    if (j.contains("scrollStyle") && j["scrollStyle"].is_string()) {
        try {
            c.scrollStyle = scrollStyleFromString(QString::fromStdString(j["scrollStyle"].get<std::string>()));
        } catch (const std::invalid_argument &) {
            c.scrollStyle = ScrollStyle::scrollauto;
        }
    }
    const Json &s = object(j, "size");
    c.size = QSizeF(number(s, "w"), number(s, "h"));
    return c;
}

Json CursorCoords::toJson() const
{
    Json o = Json::object();
    o["offset_x"] = double(offset.x());
    o["offset_y"] = double(offset.y());
    return o;
}

CursorCoords CursorCoords::fromJson(const Json &j) { return {QPointF(number(j, "offset_x"), number(j, "offset_y"))}; }

Json RemoteWindowCoords::toJson() const
{
    Json o = Json::object();
    o["canvas"] = canvas.toJson();
    o["cursor"] = cursor.toJson();
    o["windowRect"] = rectToCoordsJson(windowRect);
    o["remoteRect"] = rectToCoordsJson(remoteRect);
    // An empty peer id is left out, and fromJson then leaves peerId empty as well.
    if (!peerId.isEmpty())
        o["id"] = peerId.toStdString();
    return o;
}

RemoteWindowCoords RemoteWindowCoords::fromJson(const Json &j)
{
    RemoteWindowCoords r;
    r.canvas = CanvasCoords::fromJson(object(j, "canvas"));
    r.cursor = CursorCoords::fromJson(object(j, "cursor"));
    r.windowRect = rectFromCoordsJson(object(j, "windowRect"));
    r.remoteRect = rectFromCoordsJson(object(j, "remoteRect"));
    if (j.contains("id") && j["id"].is_string())
        r.peerId = QString::fromStdString(j["id"].get<std::string>());
    return r;
}

std::vector<RemoteWindowCoords> decodeRemoteWindowCoordsList(const std::vector<Json> &answers, const QString &peerId)
{
    std::vector<RemoteWindowCoords> out;
    for (const Json &a : answers) {
        Json j = a;
        if (a.is_string())
            j = parseLimited(a.get<std::string>());
        try {
            if (j.is_discarded() || !j.is_object())
                throw std::invalid_argument("not a JSON object");
            RemoteWindowCoords r = RemoteWindowCoords::fromJson(j);
            // An empty peerId turns the filter off. With one given, a record without an id is
            // dropped too, and without a warning, since nothing is thrown.
            if (!peerId.isEmpty() && r.peerId != peerId)
                continue; // another machine's window: its points mean nothing to this peer
            out.push_back(std::move(r));
        } catch (const std::exception &e) {
            qCWarning(lcInputCoords).noquote() << QStringLiteral("Skipped remote window coordinates: ")
                                                      + QString::fromUtf8(e.what());
        }
    }
    return out;
}

void applyRelativeOffsets(std::vector<RemoteWindowCoords> &list, const QRectF &ownFrame)
{
    // A window at left 1920 seen from a frame at left 100 gets the x offset 1820.
    for (auto &r : list)
        r.relativeOffset = QPointF(r.windowRect.left() - ownFrame.left(), r.windowRect.top() - ownFrame.top());
}

// The result points into the list and holds only until the list is changed or destroyed.
const RemoteWindowCoords *findRemoteCoords(const std::vector<RemoteWindowCoords> &list, double x, double y,
                                           double ratio)
{
    // With ratio 1.5 and x 1300, px is 1950, which lies in a window of offset 1820 and width 800
    // (1820 to 2620). Where windows overlap, the earlier record wins.
    const double px = x * ratio, py = y * ratio;
    for (const auto &r : list) {
        const QPointF o = r.relativeOffset;
        if (o.x() <= px && px <= o.x() + r.windowRect.width() && o.y() <= py && py <= o.y() + r.windowRect.height())
            return &r;
    }
    return nullptr;
}

} // namespace vm
