#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>

#include <optional>

namespace zenk {

// What the settings panes ask of the running application: the internal API server and
// the mail catcher, nginx, the login item, the update check, the appearance and the
// desktop. The shell gives the real one; tests give a fake. Main thread only.
class SettingsEnvironment : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // --- the internal API server ---
    // Binds the port on loopback once and lets it go: nothing when it can be bound,
    // else why not ("Address already in use").
    virtual std::optional<QString> testBindApiPort(quint16 port) = 0;
    // The nginx error pages and 502 handler that point at the API port, then a reload.
    virtual void rewriteErrorPagesAndReloadNginx() = 0;
    // Stops the server and starts it again on the configured port; tells the dumps view
    // and the "dumpPortChanged" listeners the new port.
    virtual void restartApiServer(quint16 port) = 0;
    virtual bool apiServerActive() const = 0;
    // The port the server listens on now, nothing while it does not.
    virtual std::optional<quint16> apiServerPort() const = 0;

    // --- the mail catcher ("Mails") ---
    // Restarts it without forcing; false when there is no such service.
    virtual bool restartMailCatcher() = 0;
    virtual bool mailCatcherActive() const = 0;

    // --- General ---
    virtual bool launchAtLogin() const = 0;
    virtual void setLaunchAtLogin(bool enabled) = 0;
    virtual bool automaticallyUpdates() const = 0;
    virtual void setAutomaticallyUpdates(bool enabled) = 0;
    // The "theme" setting's value, applied to every window at once.
    virtual void applyAppearance(const QString& theme) = 0;
    // The editor the dumps view opens files in.
    virtual void setDumpIde(const QString& ide) = 0;

    // --- About ---
    virtual QString version() const = 0;
    virtual QString build() const = 0;
    // The what's-new tour: its general or Studio edition, or forward when it is open.
    // False when this build has no tour to show.
    virtual bool showWhatsNew(bool studioEdition) = 0;

    // --- AI ---
    // The MCP server's global registration in the coding agents.
    virtual bool mcpInstalled() const = 0;
    virtual bool mcpUpdating() const = 0;
    virtual QString mcpError() const = 0;
    virtual void setMcpInstalled(bool installed) = 0;
    // Reloads the registration status now, whatever the last reload.
    virtual void refreshMcp() = 0;
    // The background updates of the coding tools.
    virtual void startToolUpdater() = 0;
    virtual void stopToolUpdater() = 0;
    // Phrases naming the Studio work still running ("1 agent run", "2 terminals"), empty
    // when nothing runs or nothing can be asked; `done` runs on the main thread.
    virtual void runningStudioWork(std::function<void(QStringList)> done) = 0;
    // A usage event straight to the analytics client (no repeat filter).
    virtual void track(const QString& event, const QVariantMap& properties) = 0;

    // --- the desktop ---
    virtual void openUrl(const QUrl& url) = 0;
    // The file manager on the folder.
    virtual void revealFolder(const QString& path) = 0;
    // An in-process notification ("openMails" …).
    virtual void post(const QString& name) = 0;

signals:
    void mcpChanged();
    void apiServerStatusChanged();
    void mailCatcherStatusChanged();
    void launchAtLoginChanged();
};

} // namespace zenk
