// An observable value: views and models watch it and react when it changes.
#pragma once

#include <QObject>

#include <functional>
#include <utility>

namespace vm {

/// The signal half of Rx<T>; templates cannot carry signals themselves.
class RxBase : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void changed();
};

/// A value that notifies on change. Setting an equal value notifies nothing, unless forced
/// with `refresh`.
template <class T>
class Rx : public RxBase {
public:
    explicit Rx(T initial = T{}, QObject *parent = nullptr) : RxBase(parent), _value(std::move(initial)) {}

    const T &value() const { return _value; }
    const T &operator()() const { return _value; }

    void setValue(T v)
    {
        if (_value == v)
            return;
        _value = std::move(v);
        emit changed();
    }
    Rx &operator=(T v)
    {
        setValue(std::move(v));
        return *this;
    }

    /// Changes the value in place (for containers) and notifies.
    template <class F>
    void update(F &&mutate)
    {
        mutate(_value);
        emit changed();
    }
    void refresh() { emit changed(); }

    /// Calls `callback` with the new value after every change, while `context` lives.
    QMetaObject::Connection onChanged(const QObject *context, std::function<void(const T &)> callback)
    {
        return QObject::connect(this, &RxBase::changed, context, [this, cb = std::move(callback)] { cb(_value); });
    }

private:
    T _value;
};

} // namespace vm
