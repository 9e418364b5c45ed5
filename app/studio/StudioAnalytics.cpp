/*
 * Filters usage events through a fixed table that maps an event name to the property keys it may
 * carry. An unknown name stops the whole event, while an unfit property is left out and the rest
 * still passes. A value is kept whole or not at all; it is not trimmed or shortened.
 */
#include "studio/StudioAnalytics.h"

#include <QHash>
#include <QJsonObject>
#include <QStringList>

namespace zenk {

namespace {

// An empty list means that the event may pass with widget_version as its sole property. A new
// event or property has to be entered here to get through.
const QHash<QString, QStringList>& allowedEvents()
{
    static const QHash<QString, QStringList> events{
        {QStringLiteral("studio_opened"), {QStringLiteral("entry")}},
        {QStringLiteral("studio_tab_opened"), {QStringLiteral("tab")}},
        {QStringLiteral("studio_palette_opened"), {QStringLiteral("mode")}},
        {QStringLiteral("studio_palette_command"), {QStringLiteral("command")}},
        {QStringLiteral("studio_element_picked"), {}},
        {QStringLiteral("studio_text_edit_started"), {}},
        {QStringLiteral("studio_annotation_attached"), {}},
        {QStringLiteral("studio_error_diagnosed"), {QStringLiteral("source")}},
        {QStringLiteral("studio_commit"), {QStringLiteral("route"), QStringLiteral("action")}},
        {QStringLiteral("studio_agent_terminal_opened"), {QStringLiteral("tool")}},
        {QStringLiteral("studio_badge_terminal_opened"), {}},
        {QStringLiteral("studio_dashboard_opened"), {}},
    };
    return events;
}

// Allowed on every page event.
const QString kWidgetVersion = QStringLiteral("widget_version");

} // namespace

std::optional<QString> sanitizedStudioPropertyValue(const QString& value)
{
    if (value.isEmpty() || value.size() > 48) return std::nullopt;
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        // Compared by ASCII range, so an accented letter or a space rejects the value: "dark mode"
        // gives none.
        const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_'
                             || u == '.' || u == ':' || u == '-';
        if (!allowed) return std::nullopt;
    }
    return value;
}

std::optional<StudioEvent> sanitizedStudioEvent(const QString& name, const QJsonValue& properties)
{
    const auto allowed = allowedEvents().constFind(name);
    if (allowed == allowedEvents().constEnd()) return std::nullopt;
    StudioEvent event{name, {}};
    const QJsonObject given = properties.toObject();
    for (auto it = given.constBegin(); it != given.constEnd(); ++it) {
        if (it.key() != kWidgetVersion && !allowed->contains(it.key())) continue;
        // Numbers and booleans are dropped, not converted to text.
        if (!it.value().isString()) continue;
        if (const auto value = sanitizedStudioPropertyValue(it.value().toString())) event.properties.insert(it.key(), *value);
    }
    return event;
}

} // namespace zenk
