#pragma once

#include "settings/SettingsEnvironment.h"

#include <QSet>
#include <QStringList>

// The running application as the panes see it, recording what they asked for.
class FakeSettingsEnvironment final : public zenk::SettingsEnvironment {
public:
    QStringList calls;
    QSet<quint16> takenPorts;
    std::optional<quint16> runningPort = quint16(2304);
    bool serverActive = true;
    bool hasMailCatcher = true;
    bool mailActive = true;
    bool loginItem = false;
    bool autoUpdate = true;

    std::optional<QString> testBindApiPort(quint16 port) override
    {
        calls << QStringLiteral("testBind:%1").arg(port);
        if (takenPorts.contains(port))
            return QStringLiteral("Address already in use");
        return std::nullopt;
    }
    void rewriteErrorPagesAndReloadNginx() override { calls << QStringLiteral("reloadNginx"); }
    void restartApiServer(quint16 port) override
    {
        calls << QStringLiteral("restartApi:%1").arg(port);
        runningPort = port;
    }
    bool apiServerActive() const override { return serverActive; }
    std::optional<quint16> apiServerPort() const override { return runningPort; }
    bool restartMailCatcher() override
    {
        calls << QStringLiteral("restartMail");
        return hasMailCatcher;
    }
    bool mailCatcherActive() const override { return mailActive; }
    bool launchAtLogin() const override { return loginItem; }
    void setLaunchAtLogin(bool enabled) override { loginItem = enabled; }
    bool automaticallyUpdates() const override { return autoUpdate; }
    void setAutomaticallyUpdates(bool enabled) override { autoUpdate = enabled; }
    void applyAppearance(const QString& theme) override { calls << QStringLiteral("theme:") + theme; }
    void setDumpIde(const QString& ide) override { calls << QStringLiteral("ide:") + ide; }
    QString version() const override { return QStringLiteral("2.1.0"); }
    QString build() const override { return QStringLiteral("42"); }
    bool showWhatsNew(bool studio) override
    {
        calls << QStringLiteral("whatsNew:%1").arg(studio);
        return false;
    }
    bool mcp = false;
    bool mcpBusy = false;
    QString mcpFailure;
    QStringList runningWork;
    QList<std::pair<QString, QVariantMap>> events;
    bool mcpInstalled() const override { return mcp; }
    bool mcpUpdating() const override { return mcpBusy; }
    QString mcpError() const override { return mcpFailure; }
    void setMcpInstalled(bool installed) override { calls << QStringLiteral("mcp:%1").arg(installed); }
    void refreshMcp() override { calls << QStringLiteral("refreshMcp"); }
    void startToolUpdater() override { calls << QStringLiteral("toolUpdater:start"); }
    void stopToolUpdater() override { calls << QStringLiteral("toolUpdater:stop"); }
    void runningStudioWork(std::function<void(QStringList)> done) override { done(runningWork); }
    void track(const QString& event, const QVariantMap& properties) override { events.append({event, properties}); }
    void openUrl(const QUrl& url) override { calls << QStringLiteral("open:") + url.toString(); }
    void revealFolder(const QString& path) override { calls << QStringLiteral("reveal:") + path; }
    void post(const QString& name) override { calls << QStringLiteral("post:") + name; }
};
