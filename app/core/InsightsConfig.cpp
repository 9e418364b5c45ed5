/*
 * Reads and writes the insights thresholds, replacing each unusable number with a default instead
 * of reporting an error. Repeat counts must be whole numbers of at least 2, while durations may
 * have fractions but must be above zero.
 */
#include "core/InsightsConfig.h"

#include <cmath>
#include <limits>

namespace zenk {

namespace {

// An integral JSON number that fits in 64 bits, else none.
std::optional<qint64> integerOf(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::floor(number) != number)
        return std::nullopt;
    // The largest qint64 rounds up to 2^63 as a double, which no longer fits, hence >= at the top.
    // The smallest is exactly -2^63, so it is still accepted.
    if (number < static_cast<double>(std::numeric_limits<qint64>::min())
        || number >= static_cast<double>(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return static_cast<qint64>(number);
}

qint64 repeats(const QJsonObject& object, const char* key)
{
    const auto number = integerOf(object.value(QLatin1String(key)));
    // 2 stays 2 and 3.0 reads as 3, while 1, 2.5 or a text all become 3.
    return number && *number >= 2 ? *number : 3;
}

double duration(const QJsonObject& object, const char* key, double fallback)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    // 0.5 is kept; 0 and negative numbers give the fallback.
    return std::isfinite(number) && number > 0 ? number : fallback;
}

} // namespace

InsightsConfig InsightsConfig::fromJson(const QJsonValue& value)
{
    InsightsConfig config;
    if (!value.isObject())
        return config;
    const QJsonObject object = value.toObject();
    config.nPlusOneMinRepeats = repeats(object, "nPlusOneMinRepeats");
    config.duplicateMinRepeats = repeats(object, "duplicateMinRepeats");
    config.slowQueryMs = duration(object, "slowQueryMs", 100);
    config.slowRequestMs = duration(object, "slowRequestMs", 1000);
    return config;
}

QJsonObject InsightsConfig::toJson() const
{
    return QJsonObject{
        {QStringLiteral("nPlusOneMinRepeats"), nPlusOneMinRepeats},
        {QStringLiteral("duplicateMinRepeats"), duplicateMinRepeats},
        {QStringLiteral("slowQueryMs"), slowQueryMs},
        {QStringLiteral("slowRequestMs"), slowRequestMs},
    };
}

} // namespace zenk
