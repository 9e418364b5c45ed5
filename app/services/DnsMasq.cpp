#include "services/DnsMasq.h"

#include "core/Paths.h"
#include "services/Nginx.h"

namespace zenk {

DnsMasq::DnsMasq(const QString& name, QObject* parent) : PrivilegedService(name, parent) {}

QString DnsMasq::executablePath()
{
    return bundledExecutable(QStringLiteral("dnsmasq"), QStringLiteral("/usr/sbin/dnsmasq"));
}

QString DnsMasq::commandLine()
{
    return executablePath() + QStringLiteral(" --keep-in-foreground --conf-file=\"") + Paths::dnsmasqConfigPath()
         + QStringLiteral("dnsmasq.conf\"");
}

void DnsMasq::startProcess()
{
    setCommand(commandLine());
    PrivilegedService::startProcess();
}

} // namespace zenk
