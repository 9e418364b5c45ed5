#pragma once

#include "settings/SettingsEnvironment.h"

#include <QPointer>


namespace zenk {

class LaunchAtLogin;
class Service;

// The settings panes' view of the running application: the shared internal API server,
// the "Mails" service of the services manager, nginx, the login item, the updater's flag,
// the appearance, the desktop and the in-process notifications.
class ShellSettingsEnvironment final : public SettingsEnvironment {
    Q_OBJECT
public:
    // The MCP registration lives with the sites window's models; the application hands
    // in how to read and reload it.
    struct McpHooks {
        std::function<bool()> installed;
        std::function<void()> refresh;
        // Registers (true) or removes (false) the server in every agent through the
        // command-line tool and waits for it: none on success, else the text to show.
        // Called on a worker thread.
        std::function<std::optional<QString>(bool installed)> setInstalled;
    };

    explicit ShellSettingsEnvironment(QObject* parent = nullptr);
    void setMcpHooks(McpHooks hooks) { m_mcp = std::move(hooks); }
    ~ShellSettingsEnvironment() override;

    std::optional<QString> testBindApiPort(quint16 port) override;
    void rewriteErrorPagesAndReloadNginx() override;
    void restartApiServer(quint16 port) override;
    bool apiServerActive() const override;
    std::optional<quint16> apiServerPort() const override;
    bool restartMailCatcher() override;
    bool mailCatcherActive() const override;
    bool launchAtLogin() const override;
    void setLaunchAtLogin(bool enabled) override;
    bool automaticallyUpdates() const override;
    void setAutomaticallyUpdates(bool enabled) override;
    void applyAppearance(const QString& theme) override;
    void setDumpIde(const QString& ide) override;
    QString version() const override;
    QString build() const override;
    bool showWhatsNew(bool studioEdition) override;
    bool mcpInstalled() const override;
    bool mcpUpdating() const override { return m_mcpUpdating; }
    QString mcpError() const override { return m_mcpError; }
    void setMcpInstalled(bool installed) override;
    void refreshMcp() override;
    void startToolUpdater() override;
    void stopToolUpdater() override;
    void runningStudioWork(std::function<void(QStringList)> done) override;
    void track(const QString& event, const QVariantMap& properties) override;
    void openUrl(const QUrl& url) override;
    void revealFolder(const QString& path) override;
    void post(const QString& name) override;

private:
    Service* mailCatcher() const;
    LaunchAtLogin* m_launchAtLogin = nullptr;
    mutable QPointer<Service> m_watchedMailCatcher;
    McpHooks m_mcp;
    QString m_mcpError;
    bool m_mcpUpdating = false;
};

} // namespace zenk
