#pragma once

#include "runtimes/NodeVersion.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <optional>

namespace zenk {

// The Node pane's choices: which page it shows, what each version row shows, and the
// "Install NVM" action, whose set-up runs on a worker while the page says it is busy.
class NodeSettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString page READ page NOTIFY changed)
    Q_PROPERTY(bool nvmInstalled READ nvmInstalled NOTIFY changed)
    Q_PROPERTY(bool installingNvm READ installingNvm NOTIFY changed)
    Q_PROPERTY(QVariantList versions READ versions NOTIFY changed)
    Q_PROPERTY(bool loadingVersions READ loadingVersions NOTIFY changed)
    Q_PROPERTY(QString versionsMessage READ versionsMessage NOTIFY changed)
public:
    struct Hooks {
        // "bash", "zsh" or none (Shell::detectUserShell).
        std::function<std::optional<QString>()> userShell;
        // Whether the user's login shell has a usable nvm; the nvm set-up. Both block and
        // run on a worker.
        std::function<bool()> userHasNvm;
        std::function<void()> installNvm;
        // The lines known so far (the manager's cache) and the detection, which answers on
        // the main thread.
        std::function<QList<NodeVersionPtr>()> cachedVersions;
        std::function<void(std::function<void(const QList<NodeVersionPtr>&)>)> detectVersions;
        // Why the last detection got no answer from nvm (read once it has answered); "" when
        // nvm answered.
        std::function<QString()> detectionFailure;
        // Puts text on the clipboard; opens a web address in the browser.
        std::function<void(const QString&)> copyText;
        std::function<void(const QString&)> openUrl;
        // The throttled usage event of a screen (zenk::trackEvent when not given).
        std::function<void(const QString& name)> trackEvent;
    };
    explicit NodeSettingsModel(Hooks hooks, QObject* parent = nullptr);

    // "unsupportedShell" without a known shell whatever nvm says, else "versions" while
    // nvm is there, else "installNvm".
    static QString pageFor(const std::optional<QString>& shell, bool nvmInstalled);
    // The row's status cell, left to right: "Installed", "progress" (a spinner), and the
    // buttons "Stop", "Update", "Install", "Copy Installer Output".
    static QStringList statusItems(bool isInstalled, bool checkingForUpdates, bool updateAvailable, bool isBusy,
                                   double installTimeInSeconds, bool wasStopped);
    // "22 (22.11.0)" for an installed line, "22" otherwise.
    static QString versionLabel(const QString& id, const QString& version, bool isInstalled);
    static constexpr double maximumInstallTimeInSeconds = 10;

    QString page() const { return pageFor(m_hooks.userShell ? m_hooks.userShell() : std::nullopt, m_nvmInstalled); }
    bool nvmInstalled() const { return m_nvmInstalled; }
    bool installingNvm() const { return m_installingNvm; }
    // Tells the presence check's answer (the page's load).
    void setNvmInstalled(bool installed);

    // The pane came into view and left it. Each time the versions page comes into view
    // while the pane is shown (at once, or after nvm turns up) the usage event
    // "open_node_settings" is sent once.
    Q_INVOKABLE void shown();
    Q_INVOKABLE void hidden();

    // Runs the nvm set-up on a worker, then checks for nvm again; a second click while it
    // runs is ignored.
    Q_INVOKABLE void installNvm();

    // The versions page's list: the cached lines at once (no busy indicator when there are
    // some), then, when nvm is there, the detected ones; without nvm the list empties and the
    // install-nvm page shows.
    Q_INVOKABLE void loadVersions();
    // The lines' records (NodeVersion objects), in the detection's order.
    QVariantList versions() const;
    bool loadingVersions() const { return m_loadingVersions; }
    // The line above the list: "Checking installed Node versions…" while the detection
    // runs, the reason when nvm did not answer, else "".
    QString versionsMessage() const;
    static QString versionsMessageFor(bool loading, const QString& failure);

    // A row of the versions table: its label and status items, and its buttons.
    Q_INVOKABLE QString rowLabel(QObject* version) const;
    Q_INVOKABLE QStringList rowItems(QObject* version) const;
    // A row that comes into view checks its line for an update once.
    Q_INVOKABLE void rowShown(QObject* version);
    Q_INVOKABLE void install(QObject* version);
    Q_INVOKABLE void stop(QObject* version);
    Q_INVOKABLE void copyInstallerOutput(QObject* version);
    // The unsupported-shell page's "Documentation": the guide to Node versions.
    static QString documentationUrl() { return QStringLiteral("https://zenk.dev/docs/1/advanced-usage/node-versions"); }
    Q_INVOKABLE void openDocumentation();

signals:
    void changed();
    void nvmInstallFinished(bool installed);

private:
    void notePage();

    Hooks m_hooks;
    bool m_paneShown = false;
    bool m_versionsInView = false;
    bool m_nvmInstalled = true;
    bool m_installingNvm = false;
    bool m_loadingVersions = true;
    QString m_detectionFailure;
    QList<NodeVersionPtr> m_versions;
};

} // namespace zenk
