#include "studio/WorkspaceInfo.h"

#include "platform/ChildDescriptors.h"
#include "platform/MainThread.h"

#include <QFileInfo>
#include <QProcess>

namespace zenk {

WorkspaceInfo readWorkspaceInfo(const QString& zenkProgram, const QString& folder, int timeoutMs)
{
    const bool worthAsking = QFileInfo(folder + QStringLiteral("/.git/worktrees")).isDir()
                          || QFileInfo::exists(folder + QStringLiteral("/zenk.yml"))
                          || QFileInfo::exists(folder + QStringLiteral("/zenk.local.yml"));
    if (!worthAsking) return {};
    reportBlockingWait("the zenk tool, for a workspace");
    QProcess process;
    process.setProgram(zenkProgram);
    process.setArguments({QStringLiteral("workspace:info"), folder, QStringLiteral("--json")});
    process.setStandardInputFile(QProcess::nullDevice());
    isolateChild(process);
    process.start();
    if (!process.waitForStarted(5000)) return {};
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(2000);
        return {};
    }
    return WorkspaceInfo::fromCliOutput(QString::fromUtf8(process.readAllStandardOutput()));
}

} // namespace zenk
