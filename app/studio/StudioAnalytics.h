#pragma once

#include <QJsonValue>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace zenk {

// The gate for usage events that studio pages report ("analytics.track"). A page is
// outside input: only the events of a fixed list pass, each with its own properties and
// "widget_version", and every value is cleaned. Anything else is dropped without a word.
struct StudioEvent {
    QString name;
    QVariantMap properties;  // text values only
};

// The text itself when it is 1 to 48 characters of letters, digits and "_.:-"; none otherwise.
std::optional<QString> sanitizedStudioPropertyValue(const QString& value);

// The event and its kept properties, or none when the event may not pass. `properties`
// that is no JSON object counts as no properties.
std::optional<StudioEvent> sanitizedStudioEvent(const QString& name, const QJsonValue& properties);

} // namespace zenk
