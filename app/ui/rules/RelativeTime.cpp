/*
 * Turns the span between two moments into a short English phrase, and reads timestamps in two text
 * forms. The main overload takes off whole years, then months, then days, each step starting from
 * the date the previous one reached, and keeps the rest as seconds. The text overloads parse first
 * and pass the result on, so a none from the parser reaches the caller instead of a phrase.
 */
#include "RelativeTime.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace zenk {

namespace {

// The largest n for which step(start, n) is not after `end`, starting from a guess.
template <typename Step>
int wholeUnits(const QDateTime& start, const QDateTime& end, int guess, Step step)
{
    // The guess comes from calendar fields alone and may be too high: 31 December to 1 January
    // guesses one year, but adding it overshoots, so the first loop goes back to 0. The second
    // loop raises a guess that is too low. Both rely on start not being after end and on step
    // growing with n.
    int n = std::max(guess, 0);
    while (n > 0 && step(start, n) > end)
        --n;
    while (step(start, n + 1) <= end)
        ++n;
    return n;
}

QString phrase(qint64 value, const char* unit)
{
    if (value == 1)
        return QStringLiteral("1 %1 ago").arg(QLatin1String(unit));
    return QStringLiteral("%1 %2s ago").arg(value).arg(QLatin1String(unit));
}

} // namespace

QString relativeTimeAgo(const QDateTime& date, const QDateTime& now)
{
    const QDateTime from = date.toLocalTime();
    const QDateTime to = now.toLocalTime();
    // Equal and future moments leave here, which gives wholeUnits the order it needs below.
    if (!from.isValid() || !to.isValid() || from >= to)
        return QStringLiteral("just now");

    const int years = wholeUnits(from, to, to.date().year() - from.date().year(),
                                 [](const QDateTime& d, int n) { return d.addYears(n); });
    const QDateTime afterYears = from.addYears(years);
    // From 15 January to 10 March 2023 the guess is 2 months; 15 March is too late, so 1 month
    // remains and the days are counted from 15 February, giving 23.
    const int monthGuess = (to.date().year() - afterYears.date().year()) * 12 + to.date().month() - afterYears.date().month();
    const int months = wholeUnits(afterYears, to, monthGuess, [](const QDateTime& d, int n) { return d.addMonths(n); });
    const QDateTime afterMonths = afterYears.addMonths(months);
    const int days = wholeUnits(afterMonths, to, int(afterMonths.date().daysTo(to.date())),
                                [](const QDateTime& d, int n) { return d.addDays(n); });
    const qint64 seconds = afterMonths.addDays(days).secsTo(to);

    if (years >= 1)
        return phrase(years, "year");
    if (months >= 1)
        return phrase(months, "month");
    // Days are not reduced by weeks beforehand, hence the division here and the remainder below:
    // 17 days read "2 weeks ago", and the other 3 are dropped.
    if (days / 7 >= 1)
        return phrase(days / 7, "week");
    if (days % 7 >= 1)
        return phrase(days % 7, "day");
    // Less than one local day is left here; 7384 seconds give "2 hours ago".
    if (seconds / 3600 >= 1)
        return phrase(seconds / 3600, "hour");
    if (seconds % 3600 / 60 >= 1)
        return phrase(seconds % 3600 / 60, "minute");
    if (seconds % 60 >= 1)
        return phrase(seconds % 60, "second");
    return QStringLiteral("just now");
}

QString relativeTimeAgo(const QDateTime& date) { return relativeTimeAgo(date, QDateTime::currentDateTime()); }

std::optional<QDateTime> parseRelativeTimeStamp(const QString& text)
{
    static const QRegularExpression zoned(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:(Z)|([+-])(\d{2}):?(\d{2}))$)"));
    static const QRegularExpression plain(QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$)"));

    auto dateAndTime = [](const QRegularExpressionMatch& m) -> std::optional<std::pair<QDate, QTime>> {
        // The patterns check only the number of digits, so a month 13 or an hour 24 gets this far
        // and is rejected by the validity test.
        const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
        if (!day.isValid() || !time.isValid())
            return std::nullopt;
        return std::pair{day, time};
    };

    if (const auto m = zoned.match(text); m.hasMatch()) {
        const auto parts = dateAndTime(m);
        if (!parts)
            return std::nullopt;
        int offset = 0;
        // Group 7 is set only for "Z", where the offset stays 0; otherwise groups 8 to 10 hold the
        // sign, hours and minutes.
        if (m.captured(7).isEmpty()) {
            const int hours = m.captured(9).toInt();
            const int minutes = m.captured(10).toInt();
            if (hours > 23 || minutes > 59)
                return std::nullopt;
            // Seconds east of UTC: "-03:30" gives -(10800 + 1800) = -12600.
            offset = (hours * 3600 + minutes * 60) * (m.captured(8) == QLatin1String("-") ? -1 : 1);
        }
        return QDateTime(parts->first, parts->second, QTimeZone(offset)).toUTC();
    }
    if (const auto m = plain.match(text); m.hasMatch()) {
        const auto parts = dateAndTime(m);
        if (!parts)
            return std::nullopt;
        return QDateTime(parts->first, parts->second, QTimeZone::utc());
    }
    return std::nullopt;
}

std::optional<QString> relativeTimeAgo(const QString& text, const QDateTime& now)
{
    const auto date = parseRelativeTimeStamp(text);
    if (!date)
        return std::nullopt;
    return relativeTimeAgo(*date, now);
}

std::optional<QString> relativeTimeAgo(const QString& text) { return relativeTimeAgo(text, QDateTime::currentDateTime()); }

} // namespace zenk
