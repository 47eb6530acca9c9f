/*
 * Keeps one changeable table of dialogs, built on first use, beside a maker of fresh ones.
 */
#include "models/session/session_dialog_entries.h"

#include "models/person_prompts.h"

namespace vm {

SessionDialogs defaultSessionDialogs() { return personPrompts().sessionDialogs(); }

SessionDialogs &sessionDialogs()
{
    static SessionDialogs table = defaultSessionDialogs();
    return table;
}

} // namespace vm
