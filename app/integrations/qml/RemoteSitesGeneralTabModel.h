#pragma once

#include "desktop/Terminal.h"
#include "integrations/qml/RemoteEnvironmentSheet.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace zenk {

class Brennock;
class BrennockSite;
class SitesViewModel;

// The general tab of a linked Brennock site: its preview address, the three actions
// (Visit, Open Brennock, SSH), the public IP and PHP version rows, the read-only .env
// sheet and the footer with the repository and the last deployment.
class RemoteSitesGeneralTabModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hasSite READ hasSite NOTIFY siteChanged)
    Q_PROPERTY(QString siteName READ siteName NOTIFY siteChanged)
    Q_PROPERTY(QString previewUrl READ previewUrl NOTIFY siteChanged)
    Q_PROPERTY(QString ipAddress READ ipAddress NOTIFY siteChanged)
    Q_PROPERTY(QString phpVersion READ phpVersion NOTIFY siteChanged)
    Q_PROPERTY(QString repositoryText READ repositoryText NOTIFY siteChanged)
    Q_PROPERTY(bool sshAvailable READ sshAvailable NOTIFY siteChanged)
    Q_PROPERTY(QString footerText READ footerText NOTIFY footerChanged)
    Q_PROPERTY(QString footerToolTip READ footerToolTip NOTIFY footerChanged)
    Q_PROPERTY(bool showEnv READ showEnv NOTIFY envChanged)
    Q_PROPERTY(bool envLoading READ envLoading NOTIFY envChanged)
    Q_PROPERTY(QString env READ env NOTIFY envChanged)
public:
    explicit RemoteSitesGeneralTabModel(QObject *parent = nullptr);

    void setSite(const std::shared_ptr<BrennockSite> &site, Brennock *client, SitesViewModel *sites = nullptr);
    // The clock of the footer's relative time (tests fix it).
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }

    bool hasSite() const { return m_site != nullptr; }
    QString siteName() const;
    QString previewUrl() const;
    QString ipAddress() const;
    QString phpVersion() const;
    QString repositoryText() const;
    bool sshAvailable() const { return sshLaunch().has_value(); }
    QString footerText() const;
    QString footerToolTip() const;
    bool showEnv() const { return m_envSheet.shown(); }
    bool envLoading() const { return m_envSheet.loading(); }
    QString env() const;

    // "php83" → "8.3"; fewer than two digits: unchanged.
    static QString phpVersionText(const QString &phpVersion);
    // Without a trailing "/public".
    static QString webDirectory(const QString &webDirectory);
    // "Last deployment: 3 days ago", or "N/A" for no or an unreadable time.
    static QString lastDeploymentText(const std::optional<QString> &endedAt, const QDateTime &now);
    // Strict SSH names: a login name and a host name or address.
    static bool isSshUser(const QString &user);
    static bool isSshHost(const QString &host);
    // The terminal's argv for the SSH login; none when the names are not plain.
    std::optional<Terminal::Launch> sshLaunch() const;

    Q_INVOKABLE void appear();
    Q_INVOKABLE void visit();
    Q_INVOKABLE void openBrennock();
    Q_INVOKABLE void ssh();
    Q_INVOKABLE void showEnvironment();
    Q_INVOKABLE void closeEnvironment();

signals:
    void siteChanged();
    void footerChanged();
    void envChanged();

private:
    std::shared_ptr<BrennockSite> m_site;
    Brennock *m_client = nullptr;
    QPointer<SitesViewModel> m_sites;
    std::function<QDateTime()> m_now = [] { return QDateTime::currentDateTime(); };
    RemoteEnvironmentSheet m_envSheet;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace zenk
