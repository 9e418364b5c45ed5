#include "desktop/WorkspaceRegistry.h"

#include "core/Paths.h"
#include "platform/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace zenk {

namespace {

// The file's keys are snake case; a camel-case key of the same field is read too.
QJsonValue member(const QJsonObject& object, const QString& snake, const QString& camel)
{
    const QJsonValue value = object.value(snake);
    return value.isUndefined() ? object.value(camel) : value;
}

std::optional<SiteWorkspace> decode(const QJsonObject& object)
{
    static const QList<QPair<QString, QString>> requiredTexts = {
        {QStringLiteral("name"), QStringLiteral("name")},
        {QStringLiteral("site"), QStringLiteral("site")},
        {QStringLiteral("url"), QStringLiteral("url")},
        {QStringLiteral("path"), QStringLiteral("path")},
        {QStringLiteral("parent_site"), QStringLiteral("parentSite")},
        {QStringLiteral("parent_path"), QStringLiteral("parentPath")},
        {QStringLiteral("branch"), QStringLiteral("branch")},
        {QStringLiteral("created_by"), QStringLiteral("createdBy")},
    };
    static const QList<QPair<QString, QString>> requiredBools = {
        {QStringLiteral("secured"), QStringLiteral("secured")},
        {QStringLiteral("full_clone"), QStringLiteral("fullClone")},
    };
    for (const auto& [snake, camel] : requiredTexts) {
        if (!member(object, snake, camel).isString())
            return std::nullopt;
    }
    for (const auto& [snake, camel] : requiredBools) {
        if (!member(object, snake, camel).isBool())
            return std::nullopt;
    }
    return SiteWorkspace{object.value(QStringLiteral("name")).toString(), object.value(QStringLiteral("site")).toString(),
                         member(object, QStringLiteral("parent_site"), QStringLiteral("parentSite")).toString(),
                         object.value(QStringLiteral("path")).toString()};
}

} // namespace

QString WorkspaceRegistry::filePath()
{
    return Paths::kestroConfigPath() + QStringLiteral("workspaces.json");
}

std::optional<QList<SiteWorkspace>> WorkspaceRegistry::load()
{
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly)) {
        if (QFileInfo::exists(filePath()))
            return std::nullopt;
        return QList<SiteWorkspace>{};
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue list = document.object().value(QStringLiteral("workspaces"));
    if (!list.isArray())
        return std::nullopt;
    QList<SiteWorkspace> workspaces;
    for (const QJsonValue& entry : list.toArray()) {
        if (!entry.isObject())
            return std::nullopt;
        const auto workspace = decode(entry.toObject());
        if (!workspace)
            return std::nullopt;
        workspaces.append(*workspace);
    }
    return workspaces;
}

std::optional<SiteWorkspace> WorkspaceRegistry::workspace(const QString& site)
{
    const auto all = load();
    if (!all)
        return std::nullopt;
    for (const SiteWorkspace& w : *all) {
        if (w.site == site)
            return w;
    }
    return std::nullopt;
}

WorkspaceEngine& WorkspaceEngine::shared()
{
    static WorkspaceEngine instance;
    return instance;
}

void WorkspaceEngine::shutdown()
{
    logLine(QStringLiteral("[WorkspaceEngine] the workspace engine is not built: no sidecar process to stop"));
}

} // namespace zenk
