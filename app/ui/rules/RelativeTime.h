#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace zenk {

// English phrases such as "3 days ago" for a moment in the past, as the deployment tabs
// show a site's last deployment. `now` is passed in so the phrases can be checked
// against a fixed clock; the one-argument forms use the current moment.
//
// The difference is split into calendar components in the local time zone (years, then
// months, whole weeks, days, hours, minutes, seconds, each holding what the larger ones
// leave), and the largest component of at least 1 names the phrase. Nothing of at least
// one second, or a future date, is "just now".
QString relativeTimeAgo(const QDateTime& date, const QDateTime& now);
QString relativeTimeAgo(const QDateTime& date);

// Reads "yyyy-MM-ddTHH:mm:ss" followed by a zone offset (+0200, +02:00 or Z), else
// "yyyy-MM-dd HH:mm:ss" taken as UTC; none when the text has neither form.
std::optional<QDateTime> parseRelativeTimeStamp(const QString& text);
std::optional<QString> relativeTimeAgo(const QString& text, const QDateTime& now);
std::optional<QString> relativeTimeAgo(const QString& text);

} // namespace zenk
