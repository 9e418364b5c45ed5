#include "ShippedResources.h"

#include "platform/SaveFile.h"
#include "sites/SitePaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace zenk::cli {

std::optional<QString> installedFrontController()
{
    const auto conf = readFile(sitepaths::configDir() + QLatin1String("/nginx/zenk.conf"));
    if (!conf)
        return std::nullopt;
    static const QRegularExpression re(QStringLiteral("fastcgi_param\\s+SCRIPT_FILENAME\\s+\"([^\"]+)\""));
    const auto m = re.match(QString::fromUtf8(*conf));
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1);
}

QString shippedResourcesDir()
{
    if (const QString overridden = qEnvironmentVariable("ZENK_RESOURCES"); !overridden.isEmpty())
        return QDir::cleanPath(overridden);
    // {resources}/kestro/server.php
    if (const auto front = installedFrontController(); front && QFileInfo(*front).isFile())
        return QFileInfo(*front).dir().absoluteFilePath(QStringLiteral(".."));
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1String("/../share/zenk"));
}

} // namespace zenk::cli
