/*
 * Looks up a symbol's icon name by forwarding to the icon table.
 */
#include "Symbols.h"

#include "rules/IconNames.h"

namespace zenk {

QString Symbols::iconName(const QString& symbol) const { return iconnames::iconName(symbol); }

} // namespace zenk
