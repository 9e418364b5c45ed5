#include "runtimes/PhpVersion.h"

#include "core/Paths.h"
#include "core/UserDefaults.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace zenk {

namespace {

QString installedKey(const QString& version) { return QStringLiteral("installed_") + version; }
QString internalKey(const QString& version) { return QStringLiteral("installed_internal_") + version; }

bool isRegularFile(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

// A bound must be a plain decimal number: no blanks, no sign games, "." as separator.
std::optional<float> parseBound(const QString& text)
{
    static const QRegularExpression number(QStringLiteral("^[0-9]+(\\.[0-9]+)?$"));
    if (!number.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const float value = text.toFloat(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace

PhpVersion::PhpVersion(const QString& version, const std::optional<QString>& completeVersion, QObject* parent)
    : QObject(parent), m_version(version), m_completeVersion(completeVersion)
{
    m_installedVersion = UserDefaults::stringValue(installedKey(version));
    bool ok = false;
    const qint64 stored = UserDefaults::value(internalKey(version)).toLongLong(&ok);
    m_internalVersion = (!ok || stored == 0 || stored == 1) ? 1 : stored;
}

void PhpVersion::setDownloading(bool value)
{
    if (m_downloading == value)
        return;
    m_downloading = value;
    emit downloadingChanged(value);
}

void PhpVersion::setDownloadingCli(bool value)
{
    if (m_downloadingCli == value)
        return;
    m_downloadingCli = value;
    emit downloadingCliChanged(value);
}

void PhpVersion::setDownloadProgress(double value)
{
    if (m_downloadProgress == value)
        return;
    m_downloadProgress = value;
    emit downloadProgressChanged(value);
}

void PhpVersion::setUpdateAvailable(bool value)
{
    if (m_updateAvailable == value)
        return;
    m_updateAvailable = value;
    emit updateAvailableChanged(value);
}

void PhpVersion::setFailure(const QString& value)
{
    if (m_failure == value)
        return;
    m_failure = value;
    emit failureChanged(value);
}

void PhpVersion::setInstalledVersion(const std::optional<QString>& value)
{
    m_installedVersion = value;
    if (value)
        UserDefaults::setValue(installedKey(m_version), *value);
    else
        UserDefaults::remove(installedKey(m_version));
    emit installedVersionChanged(value);
}

QString PhpVersion::cliBinaryPath() const { return Paths::binPath() + QStringLiteral("php") + versionDigits(); }

QString PhpVersion::fpmBinaryPath() const { return cliBinaryPath() + QStringLiteral("-fpm"); }

bool PhpVersion::isInstalled() const { return isRegularFile(cliBinaryPath()) && isRegularFile(fpmBinaryPath()); }

QString PhpVersion::digits(const QString& version)
{
    QString result = version;
    result.remove(QLatin1Char('.'));
    return result;
}

const QList<PhpVersion*>& PhpVersion::catalogue()
{
    // Never destroyed: records are shared with views and services for the whole run.
    // The list is never destroyed either, so the records stay reachable until the end
    // (a list destroyed at exit left them to look like leaks to the leak checker).
    static const QList<PhpVersion*>* const versions = [] {
        auto* list = new QList<PhpVersion*>;
        for (const char* v : {"8.6", "8.5", "8.4", "8.3", "8.2", "8.1", "8.0", "7.4"})
            list->append(new PhpVersion(QString::fromLatin1(v)));
        return list;
    }();
    return *versions;
}

PhpVersion* PhpVersion::find(const QString& version)
{
    for (PhpVersion* entry : catalogue()) {
        if (entry->version() == version)
            return entry;
    }
    return nullptr;
}

QList<PhpVersion*> installedPhpVersions()
{
    QList<PhpVersion*> result;
    for (PhpVersion* entry : PhpVersion::catalogue()) {
        if (entry->isInstalled())
            result.append(entry);
    }
    return result;
}

QString defaultPhpVersion()
{
    const QString preferred = QStringLiteral("8.5");
    if (PhpVersion* entry = PhpVersion::find(preferred); entry && entry->isInstalled())
        return preferred;
    for (PhpVersion* entry : PhpVersion::catalogue()) {
        if (entry->isInstalled())
            return entry->version();
    }
    return preferred;
}

QString currentPhpVersion()
{
    if (const auto stored = UserDefaults::stringValue(QStringLiteral("activeVersion")))
        return *stored;
    return defaultPhpVersion();
}

std::expected<QString, QString> phpBinaryPath(const QString& minimumVersion, const QString& maximumVersion)
{
    const auto minimum = parseBound(minimumVersion);
    const auto maximum = parseBound(maximumVersion);
    if (!minimum || !maximum)
        return std::unexpected(QStringLiteral("Invalid version format. Please provide a valid version number."));
    for (PhpVersion* entry : PhpVersion::catalogue()) {
        const auto value = parseBound(entry->version());
        if (value && *minimum <= *value && *value <= *maximum && entry->isInstalled())
            return Paths::binPath() + QStringLiteral("php") + entry->versionDigits();
    }
    return std::unexpected(QStringLiteral("Please install PHP version ") + maximumVersion
                           + QStringLiteral(" and try again."));
}

std::optional<QString> phpBinaryPathIfInstalled(const QString& minimumVersion, const QString& maximumVersion)
{
    auto path = phpBinaryPath(minimumVersion, maximumVersion);
    if (!path)
        return std::nullopt;
    return *path;
}

} // namespace zenk
