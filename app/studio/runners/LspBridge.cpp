#include "studio/runners/LspBridge.h"

#include "platform/ChildDescriptors.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace zenk::runners {

LspBridge::LspBridge(Command command, Emit emitter, Log log, QObject* parent)
    : QObject(parent), m_command(std::move(command)), m_emit(std::move(emitter)), m_log(std::move(log))
{
}

LspBridge::~LspBridge()
{
    if (m_process) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(2000);
    }
}

QString LspBridge::missingText(const QString& program, const QString& searchPath)
{
    // Offered the way a missing coding agent is: the npm package and its install command.
    return QStringLiteral("The PHP language server is not installed: no `%1` in any folder of the PATH Studio's programs "
                          "run with (%2). Install the npm package intelephense (npm install -g intelephense).")
        .arg(program, searchPath.isEmpty() ? QStringLiteral("an empty PATH") : searchPath);
}

bool LspBridge::running() const { return m_process && m_process->state() != QProcess::NotRunning; }

void LspBridge::start(const std::optional<QString>& sitePath)
{
    if (running()) {
        m_emit({{"type", "lsp.ready"}, {"alreadyInitialized", true}});
        return;
    }
    if (!sitePath || !QFileInfo(*sitePath).isDir()) {
        m_emit({{"type", "lsp.error"}, {"error", QStringLiteral("Site not found — cannot start the PHP language server")}});
        return;
    }
    const QString searchPath = m_command.searchPath ? m_command.searchPath() : qEnvironmentVariable("PATH");
    const QString program =
        QFileInfo(m_command.program).isAbsolute()
            ? m_command.program
            : QStandardPaths::findExecutable(m_command.program, searchPath.split(u':', Qt::SkipEmptyParts));
    if (program.isEmpty() || !QFileInfo(program).isExecutable()) {
        m_emit({{"type", "lsp.error"}, {"error", missingText(m_command.program, searchPath)}});
        return;
    }
    auto* process = new QProcess(this);
    // The server starts the programs it needs (node) from the same PATH.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), searchPath);
    process->setProcessEnvironment(environment);
    process->setProgram(program);
    process->setArguments(m_command.arguments);
    process->setWorkingDirectory(*sitePath);
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        if (process == m_process) readOutput();
    });
    connect(process, &QProcess::readyReadStandardError, this, [this, process] {
        const QString text = QString::fromUtf8(process->readAllStandardError()).trimmed();
        if (!text.isEmpty()) m_log(QStringLiteral("[LanguageServer] ") + text);
    });
    connect(process, &QProcess::finished, this, [this, process] {
        // The end of a server that a quick stop and start already replaced is not news.
        if (process != m_process) {
            process->deleteLater();
            return;
        }
        finished();
    });
    isolateChild(*process);
    process->start();
    if (!process->waitForStarted(10000)) {
        const QString reason = process->errorString();
        process->disconnect(this);
        process->deleteLater();
        m_emit({{"type", "lsp.error"}, {"error", QStringLiteral("Failed to start the PHP language server: ") + reason}});
        return;
    }
    m_process = process;
    m_reader = LspFrameReader();
    m_emit({{"type", "lsp.ready"}});
}

void LspBridge::send(const QJsonValue& payload)
{
    if (!running()) return;
    const QByteArray frame = lspFrame(payload);
    if (m_process->write(frame) != frame.size()) {
        m_log(QStringLiteral("[LanguageServer] write failed: ") + m_process->errorString());
        stop();
    }
}

void LspBridge::stop()
{
    if (!running()) return;
    m_process->write(lspExitFrame());
    m_process->closeWriteChannel();
    m_process->terminate();
}

void LspBridge::readOutput()
{
    const auto out = m_reader.feed(m_process->readAllStandardOutput());
    for (const QString& reason : out.dropped) m_log(QStringLiteral("[LanguageServer] output dropped: ") + reason);
    for (const QJsonValue& message : out.messages) m_emit({{"type", "lsp.rx"}, {"payload", message}});
}

void LspBridge::finished()
{
    readOutput();
    m_process->deleteLater();
    m_process = nullptr;
    m_reader = LspFrameReader();
    m_emit({{"type", "lsp.exit"}});
}

} // namespace zenk::runners
