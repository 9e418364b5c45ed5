#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <optional>

namespace zenk {

// The registration of the product's MCP server with coding agents, asked of and changed
// through the product's command-line tool ("mcp:status", "mcp:install",
// "mcp:uninstall"). The blocking calls run the tool and wait: callers use a worker thread.
class McpRegistration : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList globalAgents READ globalAgents NOTIFY globalAgentsChanged)

public:
    struct ProjectStatus
    {
        QStringList agents;   // display names of the agents with the server in the project
        QStringList detected; // display names of the agents found in the project
        bool operator==(const ProjectStatus &) const = default;
    };

    static McpRegistration &shared();
    explicit McpRegistration(QObject *parent = nullptr);

    QStringList globalAgents() const { return m_globalAgents; }
    // Reloads the global registration on the thread pool unless the last refresh is under
    // 5 seconds old; publishes on the main thread.
    void refresh(bool force);

    static ProjectStatus projectStatus(const QString &path);
    // None on success, else the text to show.
    static std::optional<QString> setProjectInstalled(bool installed, const QString &path);
    // The same for the agents' global configuration ("mcp:install" / "mcp:uninstall").
    static std::optional<QString> setGlobalInstalled(bool installed);

    // Parsers of the tool's answers (the last line starting with "{").
    static std::optional<QJsonObject> lastJsonLine(const QByteArray &output);
    static ProjectStatus projectStatusFrom(const QByteArray &output);
    static QStringList globalAgentsFrom(const QByteArray &output);
    static std::optional<QString> errorText(const QByteArray &output);
    // "A", "A and B", "A, B and 1 other coding agent", "A, B and 2 other coding agents".
    static QString agentListText(const QStringList &names);

signals:
    void globalAgentsChanged();

private:
    QStringList m_globalAgents;
    QDateTime m_lastRefresh;
};

} // namespace zenk
