#include "platform/helperproto/HelperVersion.h"

#include <QStringList>

namespace zenk {

std::expected<HelperVersion, QString> HelperVersion::parse(const QString& text)
{
    const QString invalid = text + QStringLiteral(" is not a valid build number");
    if (text.isEmpty() || text.startsWith(u'.') || text.endsWith(u'.'))
        return std::unexpected(invalid);
    const QStringList parts = text.split(u'.', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return std::unexpected(invalid);
    quint64 numbers[3] = {0, 0, 0};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        for (QChar c : part) {
            if (c < u'0' || c > u'9')
                return std::unexpected(invalid);
        }
        bool ok = false;
        const quint64 value = part.toULongLong(&ok, 10);
        if (!ok)
            return std::unexpected(invalid);
        if (i < 3)
            numbers[i] = value;
    }
    HelperVersion version;
    version.m_raw = text;
    version.m_major = numbers[0];
    version.m_minor = numbers[1];
    version.m_patch = numbers[2];
    return version;
}

QString HelperVersion::description() const
{
    return QStringLiteral("%1.%2.%3 (%4)").arg(m_major).arg(m_minor).arg(m_patch).arg(m_raw);
}

std::strong_ordering HelperVersion::operator<=>(const HelperVersion& other) const
{
    if (auto c = m_major <=> other.m_major; c != 0)
        return c;
    if (auto c = m_minor <=> other.m_minor; c != 0)
        return c;
    return m_patch <=> other.m_patch;
}

bool HelperVersion::operator==(const HelperVersion& other) const
{
    return (*this <=> other) == 0;
}

static quint64 leadingNumber(const QString& part)
{
    // The leading run of numeric characters (Unicode numeric, not only ASCII digits),
    // read as a decimal integer; a run that does not read as one (other scripts'
    // digits, overflow) counts as 0, like an empty run.
    qsizetype end = 0;
    while (end < part.size() && part[end].isNumber())
        ++end;
    if (end == 0)
        return 0;
    const QString run = part.left(end);
    for (QChar c : run) {
        if (c < u'0' || c > u'9')
            return 0;
    }
    bool ok = false;
    const quint64 value = run.toULongLong(&ok, 10);
    return ok ? value : 0;
}

bool isVersion(const QString& version, const QString& lowerThan)
{
    const QStringList a = version.split(u'.', Qt::SkipEmptyParts);
    const QStringList b = lowerThan.split(u'.', Qt::SkipEmptyParts);
    const qsizetype n = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const quint64 x = i < a.size() ? leadingNumber(a[i]) : 0;
        const quint64 y = i < b.size() ? leadingNumber(b[i]) : 0;
        if (x != y)
            return x < y;
    }
    return false;
}

} // namespace zenk
