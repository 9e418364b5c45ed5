/*
 * Runs npm to put the engine under the tools folder and then links its program there. start()
 * resets what the last run left and launches the process; from then on handle() drives the work,
 * gathering error text and an exit status until the stop event decides the outcome. An accepted
 * start creates a new runner, and a call during a run is ignored. Success and failure alike are
 * reported through finished(), after the running flag is cleared.
 */
#include "settings/OpenCodeEngineInstall.h"

#include "core/Shell.h"
#include "core/ShellEvent.h"
#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zenk {

namespace {

constexpr auto kProgram = "opencode";

} // namespace

OpenCodeEngineInstall::OpenCodeEngineInstall(QString toolsFolder, QString package, QObject* parent)
    : QObject(parent), m_tools(std::move(toolsFolder)), m_package(std::move(package))
{
}

// Defined here because the header only declares Shell, and destroying the owned one needs the
// complete type.
OpenCodeEngineInstall::~OpenCodeEngineInstall() = default;

QString OpenCodeEngineInstall::prefix(const QString& toolsFolder)
{
    return QDir(toolsFolder).filePath(QStringLiteral("opencode-ai"));
}

QStringList OpenCodeEngineInstall::npmArguments(const QString& toolsFolder, const QString& package)
{
    return {QStringLiteral("install"), QStringLiteral("--global"), QStringLiteral("--prefix"), prefix(toolsFolder),
            QStringLiteral("--no-audit"), QStringLiteral("--no-fund"), package};
}

std::expected<void, QString> OpenCodeEngineInstall::linkProgram(const QString& toolsFolder)
{
    const QString program = QDir(prefix(toolsFolder)).filePath(QStringLiteral("bin/") + QLatin1String(kProgram));
    if (!QFileInfo(program).isExecutable())
        return std::unexpected(QStringLiteral("npm finished, but made no program at ") + program + QLatin1Char('.'));
    const QString link = QDir(toolsFolder).filePath(QLatin1String(kProgram));
    const QFileInfo existing(link);
    // Tested before exists(), which follows links and is false for a dangling one; such a leftover
    // has to be removed too, or creating the new link would fail on the taken name.
    if (existing.isSymLink()) {
        if (!QFile::remove(link))
            return std::unexpected(QStringLiteral("Could not replace the link ") + link + QLatin1Char('.'));
    } else if (existing.exists()) {
        // Someone's own engine: left as it is.
        return std::unexpected(link + QStringLiteral(" already exists and is not a link Zenk made; remove it and try again."));
    }
    // Relative, so the tools folder can move with the data folder.
    if (!QFile::link(QStringLiteral("opencode-ai/bin/") + QLatin1String(kProgram), link))
        return std::unexpected(QStringLiteral("Could not link ") + link + QStringLiteral(" to the installed engine."));
    return {};
}

QString OpenCodeEngineInstall::failureText(int status, const QString& errorOutput)
{
    if (status == 127)
        return QStringLiteral("npm was not found. Install Node.js (Settings \u2192 JavaScript), then try again.");
    QString last;
    // Each non-blank line overwrites the one before, so the last one wins, trimmed; the exit
    // status is shown only when there is no such line.
    for (const QString& line : errorOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!line.trimmed().isEmpty())
            last = line.trimmed();
    return last.isEmpty() ? QStringLiteral("npm could not install the engine (exit status %1).").arg(status)
                          : QStringLiteral("npm could not install the engine: ") + last;
}

void OpenCodeEngineInstall::start()
{
    if (m_running)
        return;
    m_running = true;
    m_errorOutput.clear();
    // Only a Failed event writes the status, so a value left from an earlier run would turn a
    // later success into a failure.
    m_status = 0;
    if (!QDir().mkpath(m_tools)) {
        m_running = false;
        emit finished(false, QStringLiteral("Could not create Zenk's tools folder ") + m_tools + QLatin1Char('.'));
        return;
    }
    m_shell = std::make_unique<Shell>();
    connect(m_shell.get(), &Shell::event, this, &OpenCodeEngineInstall::handle);
    logLine(QStringLiteral("[Settings] installing the AI engine into ") + prefix(m_tools));
    m_shell->run(QStringList{QStringLiteral("npm")} + npmArguments(m_tools, m_package), m_tools);
}

void OpenCodeEngineInstall::handle(const ShellEvent& event)
{
    switch (event.kind) {
    case ShellEvent::Kind::Error:
        m_errorOutput += event.text;
        return;
    case ShellEvent::Kind::Failed:
        // Only remembered here: the outcome is reported when Stopped arrives, so this event has to
        // come before it.
        m_status = event.status;
        return;
    case ShellEvent::Kind::Stopped: {
        m_running = false;
        if (m_status != 0) {
            const QString message = failureText(m_status, m_errorOutput);
            logLine(QStringLiteral("[Settings] ") + message);
            emit finished(false, message);
            return;
        }
        // A run of npm without failure is not enough for success: the program must exist and the
        // link must be made.
        const auto linked = linkProgram(m_tools);
        if (!linked) {
            logLine(QStringLiteral("[Settings] ") + linked.error());
            emit finished(false, linked.error());
            return;
        }
        emit finished(true, {});
        return;
    }
    case ShellEvent::Kind::Output:
    case ShellEvent::Kind::Started:
        return;
    }
}

} // namespace zenk
