#include "platform/helperproto/HelperToolMonitor.h"

#include "platform/ChildDescriptors.h"
#include "platform/MainThread.h"
#include "platform/helperproto/HelperToolInfoPropertyList.h"
#include "platform/helperproto/XPCClient.h"

#include <QFileInfo>
#include <QProcess>

namespace zenk {

static bool systemdKnowsSocket(const QString& label)
{
    reportBlockingWait("systemctl, for the helper");
    QProcess systemctl;
    isolateChild(systemctl);
    systemctl.setStandardOutputFile(QProcess::nullDevice());
    systemctl.setStandardErrorFile(QProcess::nullDevice());
    systemctl.start(QStringLiteral("systemctl"),
                    {QStringLiteral("--quiet"), QStringLiteral("is-enabled"), label + QStringLiteral(".socket")});
    if (!systemctl.waitForFinished(10000)) {
        systemctl.kill();
        systemctl.waitForFinished();
        return false;
    }
    return systemctl.exitStatus() == QProcess::NormalExit && systemctl.exitCode() == 0;
}

std::optional<HelperVersion> HelperToolMonitor::askHelperVersion(const QString& socketPath)
{
    XPCClient client(socketPath);
    auto reply = client.sendSync(helperVersionRoute, NoMessage{}, 3000);
    if (!reply)
        return std::nullopt;
    return reply->version;
}

HelperToolMonitor::HelperToolMonitor(SharedConstants constants, std::function<bool(const QString&)> registrationQuery,
                                     VersionQuery versionQuery, QString clientSocket)
    : m_monitoredDirectories{QFileInfo(constants.blessedLocation).absolutePath(),
                             QFileInfo(constants.blessedPropertyListLocation).absolutePath()}
    , m_constants(std::move(constants))
    , m_registrationQuery(registrationQuery ? std::move(registrationQuery) : systemdKnowsSocket)
    , m_versionQuery(versionQuery ? std::move(versionQuery) : [] { return askHelperVersion(XPCClientHelper::socketPath()); })
    , m_clientSocket(clientSocket.isEmpty() ? XPCClientHelper::socketPath() : std::move(clientSocket))
{
}

HelperToolMonitor::InstallationStatus HelperToolMonitor::determineStatus() const
{
    InstallationStatus status;
    if (m_constants.isInstalledHelperSocket(m_clientSocket)) {
        status.registeredWithLaunchd = m_registrationQuery(m_constants.helperToolLabel);
        status.registrationPropertyListExists = QFileInfo::exists(m_constants.blessedPropertyListLocation);
        if (auto info = HelperToolInfoPropertyList::fromExecutable(m_constants.blessedLocation))
            status.helperToolExecutable = info->version;
    }
    status.answeringHelper = m_versionQuery();
    return status;
}

} // namespace zenk
