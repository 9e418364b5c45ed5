#include "studio/WorkspaceInfo.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace zenk {

WorkspaceInfo WorkspaceInfo::fromCliOutput(const QByteArray& output)
{
    WorkspaceInfo info;
    for (const QByteArray& line : output.split('\n')) {
        if (!line.startsWith('{')) continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        const QJsonValue database = object.value("defaults").toObject().value("database");
        if (database.isString()) info.databaseDefault = database.toString();
        for (const QJsonValue& value : object.value("unserved").toArray()) {
            const QJsonObject o = value.toObject();
            WorktreeCandidate c;
            c.path = o.value("path").toString();
            c.branch = o.value("branch").toString();
            c.name = o.value("name").toString();
            if (o.value("head").isString()) c.head = o.value("head").toString();
            c.detached = o.value("detached").toBool();
            c.host = o.value("host").toString();
            c.url = o.value("url").toString();
            c.serveUrl = o.value("serve_url").toString();
            if (!c.path.isEmpty()) info.unserved.append(c);
        }
        break;
    }
    return info;
}

WorkspaceInfo WorkspaceInfo::read(const QString& zenkProgram, const QString& folder, int timeoutMs)
{
    const bool worthAsking = QFileInfo(folder + QStringLiteral("/.git/worktrees")).isDir()
                          || QFileInfo::exists(folder + QStringLiteral("/zenk.yml"))
                          || QFileInfo::exists(folder + QStringLiteral("/zenk.local.yml"));
    if (!worthAsking) return {};
    QProcess process;
    process.setProgram(zenkProgram);
    process.setArguments({QStringLiteral("workspace:info"), folder, QStringLiteral("--json")});
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(5000)) return {};
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(2000);
        return {};
    }
    return fromCliOutput(process.readAllStandardOutput());
}

} // namespace zenk
