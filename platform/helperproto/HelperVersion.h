#pragma once

#include <QString>

#include <compare>
#include <expected>

namespace zenk {

// A bundle version as the helper's "CFBundleVersion" gives it: "1.0.53" is 1, 0, 53.
// Ordering looks at the three numbers only; the raw text takes no part.
class HelperVersion {
public:
    HelperVersion() = default;

    // Fails with "<text> is not a valid build number" for an empty text, a text that
    // begins or ends with ".", or a part that is not an unsigned decimal number.
    static std::expected<HelperVersion, QString> parse(const QString& text);

    const QString& rawValue() const { return m_raw; }
    quint64 major() const { return m_major; }
    quint64 minor() const { return m_minor; }
    quint64 patch() const { return m_patch; }

    // "1.0.53 (1.0.53)": the numbers joined by ".", then the raw text in brackets.
    QString description() const;

    std::strong_ordering operator<=>(const HelperVersion& other) const;
    bool operator==(const HelperVersion& other) const;

private:
    QString m_raw;
    quint64 m_major = 0;
    quint64 m_minor = 0;
    quint64 m_patch = 0;
};

// True when the first dotted version is lower than the second ("1.9" < "1.10";
// "2.0" and "2" are equal). Each part counts by its leading run of digits, 0 if none.
bool isVersion(const QString& version, const QString& lowerThan);

} // namespace zenk
