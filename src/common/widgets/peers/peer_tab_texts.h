#pragma once
// Small helpers shared by the peer tab page and its choosers.
#include "common.h"
#include "common/theme.h"

#include <QColor>
#include <QString>

#include <exception>

namespace vm::peertab {
inline QString tr_(const char *key) { return translate(QString::fromLatin1(key)); }
inline QColor titleColor() { return MyTheme::current().titleLargeColor; }
// Whether an option is fixed by the build; an option the core cannot read counts as free.
inline bool fixed(const char *key)
{
    try {
        return isOptionFixed(QString::fromLatin1(key));
    } catch (const std::exception &) {
        return false;
    }
}
} // namespace vm::peertab
