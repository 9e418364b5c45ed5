#pragma once

#include <QString>

#include <optional>

namespace zenk {

// What a port field keeps of typed text: its digits, in order.
inline QString portDigits(const QString& text)
{
    QString digits;
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    }
    return digits;
}

// The port the digits name when it is one a user's server may take (1025–65535).
inline std::optional<quint16> userPort(const QString& digits)
{
    bool ok = false;
    const qulonglong number = digits.toULongLong(&ok);
    if (!ok || number < 1025 || number > 65535)
        return std::nullopt;
    return quint16(number);
}

} // namespace zenk
