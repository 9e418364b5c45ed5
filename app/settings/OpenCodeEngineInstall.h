#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <expected>
#include <memory>

namespace zenk {

class Shell;
struct ShellEvent;

// Installs the AI engine (the npm package "opencode-ai") for this user alone, with no
// administrator: npm's global install under a prefix inside Zenk's tools folder
// ("<tools>/opencode-ai"), then a link "<tools>/opencode" to the program it made. The
// sidecar looks for the engine there first (the tools folder leads its PATH), so its next
// providers request finds it. npm runs through the Shell runner with the user's PATH.
class OpenCodeEngineInstall : public QObject {
    Q_OBJECT
public:
    static constexpr auto defaultPackage = "opencode-ai";

    explicit OpenCodeEngineInstall(QString toolsFolder, QString package = QString::fromLatin1(defaultPackage),
                                   QObject* parent = nullptr);
    ~OpenCodeEngineInstall() override;

    static QString prefix(const QString& toolsFolder);
    // npm's arguments: a global install under prefix(), quiet about audits and funding.
    static QStringList npmArguments(const QString& toolsFolder, const QString& package);
    // Links "<tools>/opencode" to "<prefix>/bin/opencode". An error when npm made no such
    // program, or when something other than a link stands at "<tools>/opencode".
    static std::expected<void, QString> linkProgram(const QString& toolsFolder);
    // What a failed run says: npm missing (exit 127), else npm's last error line.
    static QString failureText(int status, const QString& errorOutput);

    bool isRunning() const { return m_running; }
    // Starts npm unless a run is under way; finished() follows on the main thread.
    void start();

signals:
    // `message` is empty on success.
    void finished(bool ok, const QString& message);

private:
    void handle(const ShellEvent& event);

    QString m_tools;
    QString m_package;
    std::unique_ptr<Shell> m_shell;
    QString m_errorOutput;
    int m_status = 0;
    bool m_running = false;
};

} // namespace zenk
