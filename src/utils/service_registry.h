// Shared objects looked up by type and optional tag, so that models and views can share them
// without holding references to one another.
#pragma once

#include <QString>

#include <map>
#include <memory>
#include <stdexcept>
#include <typeindex>
#include <utility>

namespace vm {

/// Asking for an object that is not registered.
class RegistryNotFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// One registry per process; only the UI thread uses it.
class Registry {
public:
    /// Registers `object` under its type and `tag`, replacing a non-permanent one already there.
    /// A permanent object is never removed; putting another over it is refused (returns false).
    template <class T>
    static bool put(std::shared_ptr<T> object, const QString &tag = {}, bool permanent = false)
    {
        auto &slot = entries()[Key{std::type_index(typeid(T)), tag}];
        if (slot.object && slot.permanent)
            return false;
        slot.object = std::move(object);
        slot.permanent = permanent;
        return true;
    }

    /// The registered object; throws RegistryNotFound when there is none.
    template <class T>
    static std::shared_ptr<T> find(const QString &tag = {})
    {
        if (auto found = tryFind<T>(tag))
            return found;
        throw RegistryNotFound(std::string("Object/factory with type ") + typeid(T).name() + " and tag '" +
                               tag.toStdString() + "' is not registered");
    }

    /// The registered object, or null.
    template <class T>
    static std::shared_ptr<T> tryFind(const QString &tag = {})
    {
        auto &map = entries();
        auto it = map.find(Key{std::type_index(typeid(T)), tag});
        if (it == map.end())
            return nullptr;
        return std::static_pointer_cast<T>(it->second.object);
    }

    template <class T>
    static bool isRegistered(const QString &tag = {})
    {
        return tryFind<T>(tag) != nullptr;
    }

    /// Removes the object; nothing when there is none or it is permanent. Returns whether it went.
    template <class T>
    static bool remove(const QString &tag = {})
    {
        auto &map = entries();
        auto it = map.find(Key{std::type_index(typeid(T)), tag});
        if (it == map.end() || it->second.permanent)
            return false;
        map.erase(it);
        return true;
    }

    /// Lets every object go, the permanent ones too: for the end of the process, while the
    /// application object still stands (objects that hold widgets cannot go after it). An
    /// object's destructor that asks the registry meanwhile finds nothing.
    static void clearAll()
    {
        auto &map = entries();
        while (!map.empty())
            map.extract(map.begin()); // the object goes with the node, out of the map already
    }

private:
    struct Key {
        std::type_index type;
        QString tag;
        bool operator<(const Key &o) const
        {
            if (type != o.type)
                return type < o.type;
            return tag < o.tag;
        }
    };
    struct Entry {
        std::shared_ptr<void> object;
        bool permanent = false;
    };
    static std::map<Key, Entry> &entries()
    {
        static std::map<Key, Entry> map;
        return map;
    }
};

} // namespace vm
