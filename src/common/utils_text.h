// Small shared helpers: version comparison, size and duration texts, colours derived from texts,
// peer search matching, the connection-type text and a few shared enums and boxes.
#pragma once

#include "common/shared_enums.h"
#include <QColor>
#include <QList>
#include <QMetaEnum>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace vm {

/// A mutable box around one value.
template <class T>
struct SimpleWrapper {
    T value;
};


/// The locales the language setting offers, in their order ("kz" and "vn" as the core names them).
const QStringList &supportedLocales();

/// `version_to_number` of the first minus that of the second: negative when `a` is older.
long long versionCmp(const QString &a, const QString &b);

/// The size with two decimals in B, KB, MB or GB (1024 steps).
QString readableFileSize(double size);
/// Whole hours (not wrapped at 24), minutes and seconds, each at least two digits: 01:01:01.
QString formatDurationToTime(std::chrono::milliseconds d);

/// A colour from the text's 31-hash, green's top bit cleared, with `alpha`.
QColor str2color(const QString &text, int alpha = 255);
/// A palette colour for the text, avoiding the colours in `existing` where it can.
QColor str2color2(const QString &text, const QList<QRgb> &existing = {});

QString toCapitalized(const QString &text);
/// Every space as the no-break space, so a label does not wrap.
QString nonBreaking(const QString &text);
/// Edges included.
bool isPointInRect(const QPointF &p, const QRectF &r);

/// The peer tabs, in index order.
enum class PeerTabIndex { recent = 0, fav = 1, lan = 2, ab = 3, group = 4 };

/// What the peer search looks at; the caller fills it from its peer record.
struct PeerSearchFields {
    QString id;
    QString hostname;
    QString username;
    QString alias;
    QString note;
};
/// Whether `searchText` (not lower-cased here) is empty or in the lower-cased id, host name,
/// user name or alias; on the address-book and group tabs also the note.
bool matchPeer(const QString &searchText, const PeerSearchFields &peer, PeerTabIndex tab);

/// The translated kind of the connection, with the stream type in parentheses ("Relay" as TCP).
QString getConnectionText(bool secure, bool direct, const QString &streamType);

QCoro::Task<bool> callMainCheckSuperUserPermission();

/// Copies a non-empty fingerprint to the clipboard with a "Copied" toast; empty: a toast saying so.
void onCopyFingerprint(const QString &fingerprint);

/// The enum value's name without its type.
template <class E>
QString toShortString(E value)
{
    const char *key = QMetaEnum::fromType<E>().valueToKey(int(value));
    QString name = key ? QString::fromLatin1(key) : QString();
    return name.mid(name.lastIndexOf(QLatin1Char('.')) + 1);
}

} // namespace vm
