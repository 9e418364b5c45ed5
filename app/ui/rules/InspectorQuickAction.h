#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace zenk {

// The quick actions of a site, in declaration order (the order every "declaration
// order" below means). The inspector's tile row and the browser's site buttons show
// their symbols and help texts.
enum class InspectorQuickAction { studio, editor, terminal, yerrow, database, browser, finder, profiler };

namespace quickactions {

// Every action in declaration order.
const QList<InspectorQuickAction>& all();

QString rawValue(InspectorQuickAction action);
QString title(InspectorQuickAction action);
// The symbol's name; the views draw it from the bundled icon of that name.
QString systemImage(InspectorQuickAction action);
QString help(InspectorQuickAction action);
// Exact, case-sensitive match against the raw values.
std::optional<InspectorQuickAction> fromRawValue(const QString& raw);

// The preference that holds the row, shared by every site.
inline constexpr auto storageKey = "inspectorQuickActions";
// studio, terminal, yerrow, database, browser.
const QList<InspectorQuickAction>& defaultRow();
// A row never shows more tiles than this.
inline constexpr int maximumTiles = 4;

using Availability = std::function<bool(InspectorQuickAction)>;

// Pieces between commas, empty pieces dropped, each parsed (no trimming), non-actions
// and repeats dropped (the first occurrence stays).
QList<InspectorQuickAction> storedOrder(const QString& stored);
// Raw values joined by single commas; the empty list is "".
QString serialize(const QList<InspectorQuickAction>& actions);
// The stored order filtered by availability, at most four.
QList<InspectorQuickAction> visibleActions(const QString& stored, const Availability& isAvailable);
// Available actions in declaration order that are not visible.
QList<InspectorQuickAction> overflowActions(const QString& stored, const Availability& isAvailable);
// Whether the "Show in Row" switch of `action` may be used: switching off always, on
// only while fewer than four tiles show.
bool canToggle(const QString& stored, InspectorQuickAction action, const Availability& isAvailable);
// The stored string after switching `action` on (appended at the end) or off (removed).
QString toggled(const QString& stored, InspectorQuickAction action, bool on);
// The stored string after the dragged action took the target's place; unchanged when
// either is not in the stored order.
QString moved(const QString& stored, InspectorQuickAction dragged, InspectorQuickAction target);

} // namespace quickactions
} // namespace zenk
