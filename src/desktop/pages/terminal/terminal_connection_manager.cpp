/*
 * Keeps one FFI bundle per peer in a process-wide map, and the number of its holders in a second
 * map keyed by the bundle's address. getConnection starts or reuses a bundle, and each holder
 * gives its share back through releaseConnection, whose last call starts the close and drops the
 * bundle from the map and the Registry. The Registry entry, tagged "terminal_" plus the peer, lets
 * code outside this class find the same bundle. No lock guards the maps, so calls have to come
 * from one thread.
 */
#include "desktop/pages/terminal/terminal_connection_manager.h"

#include "models/session/ffi.h"
#include "utils/service_registry.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcTerminalConn, "velmoran.terminal.connection")

namespace vm {

namespace {
std::map<QString, std::shared_ptr<FFI>> &connections()
{
    static std::map<QString, std::shared_ptr<FFI>> m;
    return m;
}
// Holders per bundle, not per peer: a bundle replaced after its connection ended still has the
// pages that took it, and only they release it.
std::map<FFI *, int> &holders()
{
    static std::map<FFI *, int> m;
    return m;
}
QString tagOf(const QString &peerId) { return QStringLiteral("terminal_") + peerId; }
} // namespace

// Returned by reference so that a caller can assign another starter. In the default one, absent
// launch options become false or an empty password, while connToken stays optional.
std::function<void(FFI &, const QString &, const TerminalConnectionManager::Launch &)> &TerminalConnectionManager::starter()
{
    static std::function<void(FFI &, const QString &, const Launch &)> s = [](FFI &ffi, const QString &peerId,
                                                                             const Launch &l) {
        StartOptions o;
        o.forceRelay = l.forceRelay.value_or(false);
        o.isSharedPassword = l.isSharedPassword.value_or(false);
        o.password = l.password.value_or(QString());
        o.connToken = l.connToken;
        o.isTerminal = true;
        ffi.start(peerId, o);
    };
    return s;
}

std::shared_ptr<FFI> TerminalConnectionManager::getConnection(const QString &peerId, const Launch &launch)
{
    auto &conns = connections();
    auto it = conns.find(peerId);
    // A closed bundle counts as missing. Its pages keep it alive through their own pointers, and
    // its count stays under its own address.
    if (it == conns.end() || !it->second || it->second->closed) {
        qCInfo(lcTerminalConn).noquote() << "[TerminalConnectionManager] Creating new terminal connection for peer " + peerId;
        auto ffi = std::make_shared<FFI>();
        ffi->id = peerId;
        // Runs before anything is stored, so a starter that throws leaves neither a map entry nor
        // a count behind.
        starter()(*ffi, peerId, launch);
        conns[peerId] = ffi;
        holders()[ffi.get()] = 1;
        Registry::put<FFI>(ffi, tagOf(peerId));
        qCInfo(lcTerminalConn).noquote() << "[TerminalConnectionManager] New connection created. Total connections: " +
                                                QString::number(conns.size());
        return ffi;
    }
    const int n = ++holders()[it->second.get()];
    qCInfo(lcTerminalConn).noquote() << "[TerminalConnectionManager] Reusing existing connection for peer " + peerId +
                                            ". Reference count: " + QString::number(n);
    return it->second;
}

void TerminalConnectionManager::releaseConnection(const QString &peerId, const std::shared_ptr<FFI> &bundle)
{
    if (!bundle)
        return;
    auto &h = holders();
    const auto hit = h.find(bundle.get());
    const int count = hit == h.end() ? 0 : hit->second;
    qCInfo(lcTerminalConn).noquote() << "[TerminalConnectionManager] Releasing connection for peer " + peerId +
                                            ". Current ref count: " + QString::number(count);
    // With three tabs the count goes 3, 2, 1 and the bundle stays open; the third release finds 1
    // and goes on to close it.
    if (count > 1) {
        hit->second = count - 1;
        qCInfo(lcTerminalConn).noquote() << "[TerminalConnectionManager] Connection still in use. New ref count: " +
                                                QString::number(count - 1);
        return;
    }
    // A bundle without a count was fully released before or forgotten by reset(), so it is not
    // closed again.
    if (hit == h.end())
        return;
    h.erase(hit);
    qCInfo(lcTerminalConn).noquote() << "[TerminalConnectionManager] Closing connection for peer " + peerId + " (last reference)";
    // The close runs on by itself; the bundle stays alive until it ends.
    [](std::shared_ptr<FFI> ffi) -> QCoro::Task<void> {
        // The bundle comes in as a parameter, which the coroutine frame copies; a capture would
        // die with the temporary lambda. Nobody awaits this task, so a failure has to be logged
        // here.
        try {
            co_await ffi->close();
        } catch (const std::exception &e) {
            qCWarning(lcTerminalConn).noquote() << "[TerminalConnectionManager] Failed to close connection: " +
                                                       QString::fromUtf8(e.what());
        }
    }(bundle);
    auto &conns = connections();
    // The peer may already have a newer bundle. Comparing pointers keeps the last page of the old
    // one from removing its successor.
    if (auto it = conns.find(peerId); it != conns.end() && it->second == bundle) {
        conns.erase(it);
        if (Registry::tryFind<FFI>(tagOf(peerId)) == bundle)
            Registry::remove<FFI>(tagOf(peerId));
    }
}

void TerminalConnectionManager::hold(const std::shared_ptr<FFI> &bundle)
{
    if (!bundle)
        return;
    // Only a bundle that still has a count gains a holder, so a bundle whose close has begun
    // cannot be revived.
    if (auto it = holders().find(bundle.get()); it != holders().end())
        ++it->second;
}

int TerminalConnectionManager::getTerminalCount(const QString &peerId)
{
    auto it = connections().find(peerId);
    if (it == connections().end())
        return 0;
    auto h = holders().find(it->second.get());
    return h == holders().end() ? 0 : h->second;
}

bool TerminalConnectionManager::hasConnection(const QString &peerId)
{
    auto it = connections().find(peerId);
    // Stricter than getExistingConnection, which also returns a bundle that has closed but was not
    // yet replaced.
    return it != connections().end() && it->second && !it->second->closed;
}

std::shared_ptr<FFI> TerminalConnectionManager::getExistingConnection(const QString &peerId)
{
    auto it = connections().find(peerId);
    return it == connections().end() ? nullptr : it->second;
}

void TerminalConnectionManager::reset()
{
    // Closes nothing. Pages that still hold a bundle may release it later, which then has no
    // effect.
    for (const auto &[peer, ffi] : connections())
        Registry::remove<FFI>(tagOf(peer));
    connections().clear();
    holders().clear();
}

} // namespace vm
