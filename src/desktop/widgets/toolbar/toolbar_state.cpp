/*
 * Holds the toolbar's state for a tab and ties it to the stored options. The pin is read in the
 * constructor and written back as JSON text, while collapse and hide are session toggles that
 * `init` reads once and the switch methods then flip locally beside a request to the core. A
 * failed read is not fatal: the values stay as they were.
 */
#include "desktop/widgets/toolbar/toolbar_state.h"

#include "desktop/widgets/toolbar/toolbar_calls.h"
#include "models/native_model.h"
#include "utils/json_parse.h"

#include <QLoggingCategory>
#include <QPointer>

#include <nlohmann/json.hpp>

Q_LOGGING_CATEGORY(lcToolbarState, "velmoran.toolbar")

namespace vm {

namespace {
const QString kMenubarState = QStringLiteral("remoteMenubarState");
} // namespace

// {"pin":true} gives true, {} or a null "pin" gives false, and {"pin":1} gives none with the
// reason in `error`. Callers must test the optional itself, since false is a valid answer.
std::optional<bool> decodeToolbarPin(const QString &text, QString *error)
{
    std::string why;
    const auto j = vmjson::parse<nlohmann::json>(text.toStdString(), &why);
    auto fail = [&](const QString &e) -> std::optional<bool> {
        if (error)
            *error = e;
        return std::nullopt;
    };
    if (j.is_discarded())
        return fail(QString::fromStdString(why.empty() ? std::string("not JSON") : why));
    if (!j.is_object())
        return fail(QStringLiteral("not an object"));
    const auto it = j.find("pin");
    if (it == j.end() || it->is_null())
        return false;
    if (!it->is_boolean())
        return fail(QStringLiteral("\"pin\" is not a boolean"));
    return it->get<bool>();
}

ToolbarState::ToolbarState()
{
    QString s;
    try {
        s = bind().getLocalFluxenOption(kMenubarState);
    } catch (const std::exception &e) {
        qCDebug(lcToolbarState).noquote() << "Failed to decode toolbar state " + toolbar::errorText(e);
        return;
    }
    // Nothing stored is not a decoding failure: `pin` stays false and nothing is logged.
    if (s.isEmpty())
        return;
    QString error;
    if (const auto p = decodeToolbarPin(s, &error))
        pin.setValue(*p);
    else
        qCDebug(lcToolbarState).noquote() << "Failed to decode toolbar state " + error;
}

QCoro::Task<void> ToolbarState::init(QUuid sessionId)
{
    // A call made while the reads are under way returns at once, without waiting for them;
    // `initialized` tells when they have ended.
    if (initialized.value() || _initializing)
        co_return;
    _initializing = true;
    QPointer<ToolbarState> self(this);
    std::exception_ptr failure;
    try {
        // Both reads are under way before either is awaited.
        auto collapseRead = bind().sessionGetToggleOption(sessionId, QStringLiteral("collapse_toolbar"));
        auto hideRead = bind().sessionGetToggleOption(sessionId, QStringLiteral("hide-toolbar"));
        std::optional<bool> c, h;
        std::exception_ptr first;
        // Each read has its own try, so a failure of the first does not skip the second. The
        // earliest failure is kept, and neither value is then applied.
        try {
            c = co_await std::move(collapseRead);
        } catch (...) {
            first = std::current_exception();
        }
        try {
            h = co_await std::move(hideRead);
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
        if (first)
            std::rethrow_exception(first);
        // The object may have been destroyed while the reads were suspended.
        if (self) {
            collapse.setValue(c.value_or(false));
            hide.setValue(h.value_or(false));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Set after `collapse` and `hide`, so whoever reacts to `initialized` finds them in place.
    if (self) {
        _initializing = false;
        initialized.setValue(true);
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> ToolbarState::switchPin()
{
    // Flips before saving; a failed save reaches the awaiting caller with `pin` already changed.
    pin.setValue(!pin.value());
    co_await _savePin();
}

QCoro::Task<void> ToolbarState::_savePin()
{
    // The stored text is replaced whole by an object with this one key.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["pin"] = pin.value();
    co_await bind().setLocalFluxenOption(kMenubarState, QString::fromStdString(j.dump()));
}

QCoro::Task<void> ToolbarState::switchCollapse(QUuid sessionId)
{
    // The request is not awaited here, and the local value flips whatever its outcome. The core is
    // asked to toggle rather than given a value, so both sides match only if they started equal.
    toolbar::fire(lcToolbarState(), QtDebugMsg,
                  bind().sessionToggleOption(sessionId, QStringLiteral("collapse_toolbar")),
                  QStringLiteral("Failed to toggle collapse_toolbar"));
    collapse.setValue(!collapse.value());
    co_return;
}

QCoro::Task<void> ToolbarState::switchHide(QUuid sessionId)
{
    toolbar::fire(lcToolbarState(), QtDebugMsg, bind().sessionToggleOption(sessionId, QStringLiteral("hide-toolbar")),
                  QStringLiteral("Failed to toggle hide-toolbar"));
    hide.setValue(!hide.value());
    co_return;
}

} // namespace vm
