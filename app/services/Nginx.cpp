#include "services/Nginx.h"

#include "core/Paths.h"

#include <QFileInfo>

#include <sys/utsname.h>

namespace zenk {

QString machineToken()
{
    struct utsname info {};
    if (::uname(&info) != 0)
        return QStringLiteral("x86_64");
    return QString::fromLatin1(info.machine);
}

QString bundledExecutable(const QString& stem, const QString& fallback)
{
    const QString resource = Paths::bundledResourcePath(stem + QLatin1Char('-') + machineToken());
    return QFileInfo::exists(resource) ? resource : fallback;
}

Nginx::Nginx(const QString& name, QObject* parent) : PrivilegedService(name, parent) {}

QString Nginx::executablePath() { return bundledExecutable(QStringLiteral("nginx"), QStringLiteral("/usr/sbin/nginx")); }

QString Nginx::commandLine()
{
    return executablePath() + QStringLiteral(" -g \"daemon off;\" -c \"") + Paths::nginxConfigPath()
         + QStringLiteral("nginx.conf\"");
}

void Nginx::startProcess()
{
    setCommand(commandLine());
    PrivilegedService::startProcess();
}

} // namespace zenk
