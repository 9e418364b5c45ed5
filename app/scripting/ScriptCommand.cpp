#include "scripting/ScriptCommand.h"

#include <QJsonDocument>

#include <algorithm>

namespace zenk::scripting {

std::optional<QString> ScriptArguments::text(const QString& key) const
{
    const auto found = named.constFind(key);
    if (found == named.constEnd() || found->typeId() != QMetaType::QString)
        return std::nullopt;
    return found->toString();
}

std::optional<bool> ScriptArguments::boolean(const QString& key) const
{
    const auto found = named.constFind(key);
    if (found == named.constEnd() || found->typeId() != QMetaType::Bool)
        return std::nullopt;
    return found->toBool();
}

namespace rules {

const QStringList& knownPhpVersions()
{
    static const QStringList versions{QStringLiteral("8.6"), QStringLiteral("8.5"), QStringLiteral("8.4"),
                                      QStringLiteral("8.3"), QStringLiteral("8.2"), QStringLiteral("8.1"),
                                      QStringLiteral("8.0"), QStringLiteral("7.4")};
    return versions;
}

std::expected<QString, ScriptError> validPhpVersion(const QString& argument)
{
    if (knownPhpVersions().contains(argument))
        return argument;
    return std::unexpected(ScriptError{10, QStringLiteral("Invalid PHP version provided. Available versions are: ")
                                               + knownPhpVersions().join(QStringLiteral(", "))});
}

QString fpmServiceName(const QString& version) { return QStringLiteral("FPM-") + version; }

namespace {
std::optional<qint64> integerKey(const QVariantMap& record)
{
    const QString key = record.value(QStringLiteral("key")).toString();
    qsizetype start = 0;
    if (!key.isEmpty() && (key[0] == QLatin1Char('+') || key[0] == QLatin1Char('-')))
        start = 1;
    if (start >= key.size())
        return std::nullopt;
    for (qsizetype i = start; i < key.size(); ++i)
        if (key[i] < QLatin1Char('0') || key[i] > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    const qint64 value = key.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}
} // namespace

void sortByKey(QList<QVariantMap>& records)
{
    std::stable_sort(records.begin(), records.end(), [](const QVariantMap& a, const QVariantMap& b) {
        const auto left = integerKey(a);
        const auto right = integerKey(b);
        return left && right && *left > *right;
    });
}

QString jsonText(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString jsonText(const QJsonArray& array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QString indentedJsonText(const QJsonArray& array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented)).trimmed();
}

int compareVersions(const QString& a, const QString& b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i;
            qsizetype ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            // Compare the runs by value: leading zeros dropped, then length, then digits.
            QStringView left = QStringView(a).mid(i, ei - i);
            QStringView right = QStringView(b).mid(j, ej - j);
            while (left.size() > 1 && left[0] == QLatin1Char('0'))
                left = left.mid(1);
            while (right.size() > 1 && right[0] == QLatin1Char('0'))
                right = right.mid(1);
            if (left.size() != right.size())
                return left.size() < right.size() ? -1 : 1;
            if (const int order = left.compare(right); order != 0)
                return order < 0 ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

} // namespace rules

} // namespace zenk::scripting
