/*
 * Asks the command-line tool about coding agents, or tells it to change them, and turns its output
 * into agent names or error texts. The blocking calls build the arguments, hand them to
 * SiteTool::output() and give the bytes to a static parser; the parsers start from lastJsonLine()
 * and keep no state. refresh() is where object state comes in: it runs the tool on the thread pool
 * and posts the names back to the application's thread, which stores them and signals a change.
 */
#include "siteswindow/inspector/McpRegistration.h"

#include "sites/SiteTool.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QPointer>
#include <QThreadPool>

namespace zenk {

McpRegistration &McpRegistration::shared()
{
    // Created on first use and not deleted, so its destructor doesn't run among the static
    // destructors at exit.
    static McpRegistration *registration = new McpRegistration();
    return *registration;
}

McpRegistration::McpRegistration(QObject *parent)
    : QObject(parent)
{
}

std::optional<QJsonObject> McpRegistration::lastJsonLine(const QByteArray &output)
{
    const QList<QByteArray> lines = output.split('\n');
    // Walks from the end, so other output around the answer does no harm: with a log line, then
    // {"agents":{}}, then "done", it skips "done" and parses the middle line.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QByteArray line = it->trimmed();
        if (!line.startsWith('{'))
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject())
            return doc.object();
        // The last line starting with "{" decides alone: if it doesn't parse, no earlier line is
        // tried.
        return std::nullopt;
    }
    return std::nullopt;
}

namespace {

// Looks up each id in the id-to-name object, keeping the order of the ids. An id without a string
// name is dropped: {"a":"Agent A"} with ["a","b"] gives just "Agent A".
QStringList namesOf(const QJsonObject &agents, const QJsonArray &ids)
{
    QStringList names;
    for (const auto &id : ids) {
        const QJsonValue name = agents.value(id.toString());
        if (name.isString())
            names << name.toString();
    }
    return names;
}

} // namespace

McpRegistration::ProjectStatus McpRegistration::projectStatusFrom(const QByteArray &output)
{
    ProjectStatus status;
    const auto json = lastJsonLine(output);
    // An unreadable answer gives the same empty lists as a project without agents.
    if (!json)
        return status;
    const QJsonObject agents = json->value(QStringLiteral("agents")).toObject();
    const QJsonObject project = json->value(QStringLiteral("project")).toObject();
    status.agents = namesOf(agents, project.value(QStringLiteral("installed")).toArray());
    status.detected = namesOf(agents, project.value(QStringLiteral("detected")).toArray());
    return status;
}

QStringList McpRegistration::globalAgentsFrom(const QByteArray &output)
{
    const auto json = lastJsonLine(output);
    if (!json)
        return {};
    return namesOf(json->value(QStringLiteral("agents")).toObject(),
                   json->value(QStringLiteral("global")).toObject().value(QStringLiteral("installed")).toArray());
}

std::optional<QString> McpRegistration::errorText(const QByteArray &output)
{
    const auto json = lastJsonLine(output);
    // A top-level error means the run failed as a whole, so it wins over any results.
    if (json && json->value(QStringLiteral("error")).isString())
        return json->value(QStringLiteral("error")).toString();
    if (!json || !json->value(QStringLiteral("results")).isArray())
        return QStringLiteral("Zenk's CLI didn't answer. Run `zenk mcp:install` in a terminal to see why.");
    QStringList lines;
    // Only "failed" and "manual" entries add a line; any other status counts as success. One
    // failed and two other results therefore give a single line.
    for (const auto &value : json->value(QStringLiteral("results")).toArray()) {
        const QJsonObject r = value.toObject();
        const QString status = r.value(QStringLiteral("status")).toString();
        const QString name = r.value(QStringLiteral("name")).toString();
        if (status == QLatin1String("failed"))
            lines << name + QStringLiteral(": ") + r.value(QStringLiteral("error")).toString();
        else if (status == QLatin1String("manual"))
            lines << name + QStringLiteral(": ") + r.value(QStringLiteral("path")).toString()
                         + QStringLiteral(" has comments, so add the \"zenk\" entry yourself");
    }
    if (lines.isEmpty())
        return std::nullopt;
    return lines.join(QLatin1Char('\n'));
}

QString McpRegistration::agentListText(const QStringList &names)
{
    if (names.size() <= 2)
        return QLocale(QLocale::English).createSeparatedList(names);
    // With five names, others is 3 and the text ends in "and 3 other coding agents".
    const int others = int(names.size()) - 2;
    return names.at(0) + QStringLiteral(", ") + names.at(1) + QStringLiteral(" and ") + QString::number(others)
           + QStringLiteral(" other coding agent") + (others == 1 ? QString() : QStringLiteral("s"));
}

McpRegistration::ProjectStatus McpRegistration::projectStatus(const QString &path)
{
    const QByteArray out = SiteTool::output(
        {QStringLiteral("mcp:status"), QStringLiteral("--path=") + path, QStringLiteral("--json")}, {path, {}});
    return projectStatusFrom(out);
}

std::optional<QString> McpRegistration::setProjectInstalled(bool installed, const QString &path)
{
    const QByteArray out = SiteTool::output({installed ? QStringLiteral("mcp:install") : QStringLiteral("mcp:uninstall"),
                                             QStringLiteral("--project"), QStringLiteral("--path=") + path,
                                             QStringLiteral("--json")},
                                            {path, {}});
    return errorText(out);
}

std::optional<QString> McpRegistration::setGlobalInstalled(bool installed)
{
    // Without --project and --path the same subcommands act on the global configuration.
    const QByteArray out = SiteTool::output(
        {installed ? QStringLiteral("mcp:install") : QStringLiteral("mcp:uninstall"), QStringLiteral("--json")}, {});
    return errorText(out);
}

void McpRegistration::refresh(bool force)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (!force && m_lastRefresh.isValid() && m_lastRefresh.msecsTo(now) < 5000)
        return;
    // Stamped before the run starts, so unforced calls made while the tool is still working are
    // held back too.
    m_lastRefresh = now;
    QPointer<McpRegistration> self(this);
    QThreadPool::globalInstance()->start([self] {
        const QStringList agents =
            globalAgentsFrom(SiteTool::output({QStringLiteral("mcp:status"), QStringLiteral("--json")}, {}));
        // Posted to the application object, since this object may be gone by now; the pointer is
        // checked only once the posted call runs.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, agents] {
                if (!self || self->m_globalAgents == agents)
                    return;
                self->m_globalAgents = agents;
                emit self->globalAgentsChanged();
            },
            Qt::QueuedConnection);
    });
}

} // namespace zenk
