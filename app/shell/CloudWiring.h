#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QQmlEngine;

namespace zenk {
class IntegrationViewModel;
}

namespace zenk::cloud {
class CloudAccounts;
class IntegrationCloudAccounts;
class CloudDeployController;
class CloudSignIn;
} // namespace zenk::cloud

namespace zenk {

// The cloud deploy in the running application: the saved cloud accounts and their
// browser sign-in, one deploy controller per site for the run, and the inspector's
// Deploy button opening the deploy popover in a window of its own. A run still going
// when the wiring goes (quit) is stopped: only our own runner's process group.
class CloudWiring : public QObject {
    Q_OBJECT
public:
    struct Setup {
        QString binFolder;         // the php links (and a cloud.phar placed there)
        QString resourcesFolder;   // cloud.phar and the runner script
        QString home;              // where the tool's ~/.config/cloud/config.json lives
        // The saved integrations list, which holds the cloud accounts and their tokens
        // (null: the application's shared list).
        IntegrationViewModel* integrations = nullptr;
        QString secretFile;        // the API secret the runner proves itself with
        // The loopback API's port while it listens; the runner asks its questions there.
        std::function<std::optional<quint16>()> apiPort;
        std::function<void(const QUrl&)> openUrl;
        std::function<void(const QString&)> track;
    };

    CloudWiring(QQmlEngine& engine, Setup setup, QObject* parent = nullptr);
    ~CloudWiring() override;

    // Starts the site's deploy (or the sign-in it needs first) and opens its popover;
    // the controller and the window are made once per site.
    void presentDeploy(const QString& sitePath, const QString& siteName);
    // The deploy popover's window title for a site.
    static QString deployWindowTitle(const QString& siteName);

    cloud::CloudDeployController* controller(const QString& sitePath) const { return m_controllers.value(sitePath); }
    QObject* deployWindow(const QString& sitePath) const { return m_windows.value(sitePath).data(); }
    cloud::CloudSignIn& signIn() const { return *m_signIn; }
    cloud::CloudAccounts& accounts() const;
    const Setup& setup() const { return m_setup; }

private:
    cloud::CloudDeployController* controllerFor(const QString& sitePath, const QString& siteName);

    QQmlEngine& m_engine;
    Setup m_setup;
    cloud::IntegrationCloudAccounts* m_accounts = nullptr;
    cloud::CloudSignIn* m_signIn = nullptr;
    QHash<QString, cloud::CloudDeployController*> m_controllers;
    QHash<QString, QPointer<QObject>> m_windows;
};

} // namespace zenk
