#include "sites/ProjectProbes.h"

#include "sites/SiteEnvFile.h"
#include "sites/SitePaths.h"
#include "platform/SaveFile.h"

#include <QCollator>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>

namespace zenk {

namespace {

// Numeric string comparison: runs of digits compare by value, the rest by character.
int numericCompare(const QString &a, const QString &b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            qsizetype i2 = i, j2 = j;
            while (i2 < a.size() && a.at(i2).isDigit())
                ++i2;
            while (j2 < b.size() && b.at(j2).isDigit())
                ++j2;
            QString x = a.mid(i, i2 - i), y = b.mid(j, j2 - j);
            while (x.size() > 1 && x.startsWith(QLatin1Char('0')))
                x.remove(0, 1);
            while (y.size() > 1 && y.startsWith(QLatin1Char('0')))
                y.remove(0, 1);
            if (x.size() != y.size())
                return x.size() < y.size() ? -1 : 1;
            if (const int c = x.compare(y))
                return c < 0 ? -1 : 1;
            i = i2;
            j = j2;
            continue;
        }
        if (a.at(i) != b.at(j))
            return a.at(i) < b.at(j) ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

} // namespace

void sortVersionsDescending(QStringList &versions)
{
    std::stable_sort(versions.begin(), versions.end(),
                     [](const QString &a, const QString &b) { return numericCompare(a, b) > 0; });
}

namespace {

// Every "d.d" of the text, highest first.
QStringList versionMatches(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("[0-9]\\.[0-9]"));
    QStringList found;
    auto it = re.globalMatch(text);
    while (it.hasNext())
        found << it.next().captured(0);
    sortVersionsDescending(found);
    return found;
}

} // namespace

std::optional<QString> highestVersionMatch(const QString &text)
{
    const QStringList found = versionMatches(text);
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

std::optional<QString> lowestVersionMatch(const QString &text)
{
    const QStringList found = versionMatches(text);
    if (found.isEmpty())
        return std::nullopt;
    return found.last();
}

namespace {

// The first installed known version other than 8.5, or "".
QString fallbackPhpVersion()
{
    for (const QString &v : sitepaths::phpVersionList()) {
        if (v != QLatin1String("8.5") && sitepaths::isPhpInstalled(v))
            return v;
    }
    return {};
}

// The "require.php" constraint of the folder's composer.json; none when unreadable.
std::optional<QString> phpConstraint(const QString &p)
{
    auto bytes = readFile(p + QLatin1String("/composer.json"));
    if (!bytes)
        return std::nullopt;
    QStringDecoder dec(QStringDecoder::Utf8);
    const QString text = dec(*bytes);
    if (dec.hasError())
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    QString constraint;
    if (doc.isObject()) {
        const QJsonValue php = doc.object().value(QLatin1String("require")).toObject().value(QLatin1String("php"));
        if (php.isString())
            constraint = php.toString();
        else if (php.isDouble())
            constraint = QString::number(php.toDouble(), 'g', 15);
    }
    return constraint;
}

} // namespace

QString suggestedPhpVersion(const QString &p)
{
    const auto constraint = phpConstraint(p);
    if (!constraint)
        return fallbackPhpVersion();
    return highestVersionMatch(*constraint).value_or(fallbackPhpVersion());
}

QString suggestedLinkPhpVersion(const QString &p)
{
    const auto constraint = phpConstraint(p);
    if (!constraint)
        return fallbackPhpVersion();
    return lowestVersionMatch(*constraint).value_or(fallbackPhpVersion());
}

bool hasDunfyPackage(const QString &p)
{
    auto bytes = readFile(p + QLatin1String("/composer.json"));
    if (!bytes)
        return false;
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
    if (!doc.isObject())
        return false;
    const QLatin1String pkg("torvane/dunfy");
    return doc.object().value(QLatin1String("require")).toObject().contains(pkg)
           || doc.object().value(QLatin1String("require-dev")).toObject().contains(pkg);
}

bool usesAsyncQueue(const QString &p)
{
    auto bytes = readFile(QDir(p).filePath(QStringLiteral(".env")));
    if (!bytes)
        return false;
    QStringDecoder dec(QStringDecoder::Utf8);
    const QString text = dec(*bytes);
    if (dec.hasError())
        return false;
    auto value = SiteEnvFile::value(QStringLiteral("QUEUE_CONNECTION"), text);
    if (!value)
        return false;
    QString v = *value;
    while (!v.isEmpty() && (v.front() == QLatin1Char(' ') || v.front() == QLatin1Char('\t')))
        v.remove(0, 1);
    while (!v.isEmpty() && (v.back() == QLatin1Char(' ') || v.back() == QLatin1Char('\t')))
        v.chop(1);
    if (v.isEmpty())
        return false;
    return v.toLower() != QLatin1String("sync");
}

} // namespace zenk
