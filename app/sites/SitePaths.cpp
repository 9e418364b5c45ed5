#include "sites/SitePaths.h"

#include "core/Paths.h"
#include "core/UserDefaults.h"

#include <QFileInfo>

namespace zenk::sitepaths {

namespace {
// The folder form of Paths ("…/") without its trailing "/".
QString folder(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}
} // namespace

QString baseDir() { return Paths::baseDir(); }
QString configDir() { return folder(Paths::configRootPath()); }
QString kestroConfigPath() { return folder(Paths::kestroConfigPath()); }
QString binPath() { return folder(Paths::binPath()); }
QString cliToolPath() { return binPath() + QLatin1String("/zenk"); }

QVariant settingValue(const QString &key, const QVariant &fallback)
{
    return UserDefaults::value(key, fallback);
}

QStringList phpVersionList()
{
    return {QStringLiteral("8.6"), QStringLiteral("8.5"), QStringLiteral("8.4"), QStringLiteral("8.3"),
            QStringLiteral("8.2"), QStringLiteral("8.1"), QStringLiteral("8.0"), QStringLiteral("7.4")};
}

bool isPhpInstalled(const QString &version)
{
    QString mm = version;
    mm.remove(QLatin1Char('.'));
    const QString base = binPath() + QLatin1String("/php") + mm;
    const QFileInfo php(base), fpm(base + QLatin1String("-fpm"));
    return php.exists() && php.isFile() && fpm.exists() && fpm.isFile();
}

QString defaultPhpVersion()
{
    const QString preferred = QStringLiteral("8.5");
    if (isPhpInstalled(preferred))
        return preferred;
    for (const QString &v : phpVersionList())
        if (isPhpInstalled(v))
            return v;
    return preferred;
}

} // namespace zenk::sitepaths

#include <QMutex>
#include "platform/Log.h"

namespace zenk::sitepaths {

namespace {
QMutex sinkMutex;
std::function<void(const QString &)> &sink()
{
    static std::function<void(const QString &)> s;
    return s;
}
} // namespace

void logLine(const QString &line)
{
    std::function<void(const QString &)> s;
    {
        QMutexLocker lock(&sinkMutex);
        s = sink();
    }
    if (s) {
        s(line);
        return;
    }
    zenk::logLine(line);
}

void setLogSink(std::function<void(const QString &)> s)
{
    QMutexLocker lock(&sinkMutex);
    sink() = std::move(s);
}

} // namespace zenk::sitepaths
