// The sibling models of a connection bundle that later work fills in: each keeps the little
// state the session model reads and logs what it is asked.
#pragma once

#include "bridge/bridge_runtime.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

namespace vm {

class FFI;

class CursorModel : public QObject {
    Q_OBJECT
public:
    explicit CursorModel(FFI *parent = nullptr) : _parent(parent) {}
    QString id;
    QPointF displayOrigin;
    double x = 0, y = 0;
    QString lastCursorId;
    /// The remote display origin moved; with `updateCursorPos` the cursor goes there.
    QCoro::Task<void> updateDisplayOrigin(double left, double top, bool updateCursorPos = true);
    void clear();

private:
    QPointer<FFI> _parent;
};

/// Chat, input, files, quality and the other later models: named entry points that log.
class SessionPartPlaceholder : public QObject {
    Q_OBJECT
public:
    explicit SessionPartPlaceholder(QString name) : _name(std::move(name)) {}
    void handle(const QString &what, const Json &detail = nullptr) const;

private:
    QString _name;
};

} // namespace vm
