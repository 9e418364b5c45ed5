#pragma once

#include "core/ShellProcess.h"
#include "services/Service.h"

#include <QString>

#include <expected>
#include <optional>

namespace zenk {

// The devtools sidecar's service ("Zenk Devtools", process "zenk-devtools-helper"): the
// program from the installed tools folder, on loopback port 4421, with its data folder
// and its access token. The token is made by the application before the first launch
// (random, in a file only the user can read) and every sidecar client sends it; the
// sidecar refuses its socket and status route without it.
class ZenkDevtools : public Service {
    Q_OBJECT
public:
    // Each time the sidecar runs again, its clients try to reach it at once rather than
    // after the pause their failed attempts have grown to.
    explicit ZenkDevtools(const QString& name = QStringLiteral("Zenk Devtools"), QObject* parent = nullptr);

    // Where the sidecar listens and every client reaches it: 127.0.0.1 and port 4421, or
    // the port stored as "devtools_port" (a second installation or a test run beside one).
    static constexpr quint16 defaultPort = 4421;
    static quint16 port();
    static QString host() { return QStringLiteral("127.0.0.1"); }

    // {base}/bin/tools/zenk-devtools-helper
    static QString programPath();
    // {base}/devtools/ (created 0700 when missing).
    static QString dataFolder();
    // {data folder}/token
    static QString tokenPath();
    // The token, made when missing: 64 hexadecimal characters in a 0600 file. An error
    // names what could not be done (the folder, a file of another owner or mode, a write).
    static std::expected<QString, QString> ensureToken(const QString& folder);
    // The token of an existing file whose owner is this user and whose mode lets no one
    // else read it; none otherwise. For the clients.
    static std::optional<QString> readToken(const QString& path);
    static std::optional<QString> readToken() { return readToken(tokenPath()); }

    // The tools folder and the base bin folder, then the login PATH or the usual folders.
    static QString helperPath(const std::optional<QString>& loginPath, const QString& home);
    // The program's environment on top of `base`: its host, port, data folder (which
    // holds the token file) and PATH.
    static Environment environment(const Environment& base, const std::optional<QString>& loginPath);

    // {data folder}/engines/: the sidecar records there every engine it starts, while it
    // runs (its id, start time, boot, name, executable and owner).
    static QString engineRecordsFolder();
    // Ends the engines a sidecar started and left running: each record whose process is
    // still the one recorded, and this user's, has it and its group killed. Nothing else
    // is looked at, so an `opencode` the user runs (the same program, from the same
    // folder) is never signalled. The records are removed. Returns how many processes
    // were signalled. Before a start, after a stop or a forced kill, and around the tool
    // updater's switches.
    static int killStrayOpencode(const QString& recordsFolder = engineRecordsFolder());

    // What the sidecar's status route says.
    struct HelperStatus {
        int ptys = 0;
        int runningAgents = 0;
        int pendingPrompts = 0;
        int clients = 0;
        std::optional<QString> version;
        std::optional<int> protocolVersion;
        bool sessionRuns = false;
        bool busy() const { return ptys > 0 || runningAgents > 0 || pendingPrompts > 0 || clients > 0; }
    };
    enum class ProbeResult { status, offline, unsupported };
    struct Probe {
        ProbeResult result = ProbeResult::offline;
        HelperStatus status;
    };
    // Blocking: GET /api/status (with the token, through DevtoolsClient::get, which sends
    // it only to this user's listener) on the sidecar's port (0: port()); 3 s timeout.
    static Probe probe(quint16 onPort = 0);
    static std::optional<HelperStatus> parseStatus(const QByteArray& body);
    // Blocking: true as soon as /health answers 200, false once `timeoutMs` has passed.
    static bool waitUntilHealthy(int timeoutMs, quint16 onPort = 0);

    QString pidName() const override;
    std::optional<quint16> loopbackPort() const override { return port(); }
    // Makes the token, then runs the program; a missing program or token is said in the
    // service's log and status, and nothing is started.
    void startProcess() override;
    // Tells the studio first (notifySidecarStopped) that the sidecar is going away; once
    // it has gone, the engines it left are ended.
    void stop() override;
    // Kills the sidecar's processes, then the engines they left; `completion` runs once,
    // after both.
    void forceKill(std::function<void()> completion) override;
};

} // namespace zenk
