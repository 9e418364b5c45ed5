#pragma once

#include "studio/runners/LspFraming.h"

#include <QJsonObject>
#include <QObject>
#include <QProcess>
#include <QStringList>

#include <functional>

namespace zenk::runners {

// One PHP language server per site, spoken to over its standard input and output with
// LSP framing. The server is the npm package's `intelephense --stdio` found on the
// studio's PATH; every message for the pages ("lsp.ready", "lsp.error", "lsp.rx",
// "lsp.exit") goes out through `emit`. Lives on the orchestrator's thread.
class LspBridge : public QObject {
    Q_OBJECT
public:
    struct Command {
        QString program = QStringLiteral("intelephense");
        QStringList arguments{QStringLiteral("--stdio")};
        // The PATH the program is looked up on and runs with, read when the server starts
        // (the application's: the login shell's, as the sidecar gets); none: this
        // process's own PATH.
        std::function<QString()> searchPath;
    };
    // What the user is told when the program is on none of the PATH's folders.
    static QString missingText(const QString& program, const QString& searchPath);
    using Emit = std::function<void(const QJsonObject&)>;
    using Log = std::function<void(const QString&)>;

    LspBridge(Command command, Emit emitter, Log log, QObject* parent = nullptr);
    ~LspBridge() override;

    // "lsp.start" in the site folder; a running server only answers "alreadyInitialized".
    void start(const std::optional<QString>& sitePath);
    // "lsp.tx": one framed message; nothing without a server; a failed write stops it.
    void send(const QJsonValue& payload);
    // The exit notification, then termination; "lsp.exit" follows the process's end.
    void stop();
    bool running() const;

private:
    void readOutput();
    void finished();

    Command m_command;
    Emit m_emit;
    Log m_log;
    QProcess* m_process = nullptr;
    LspFrameReader m_reader;
};

} // namespace zenk::runners
