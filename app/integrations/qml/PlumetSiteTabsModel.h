#pragma once

#include "integrations/qml/RemoteEnvironmentSheet.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace zenk {

class Plumet;
class PlumetSite;
class SitesViewModel;

// The tabs of a linked Plumet environment: the general tab (preview address, the
// Plumet / .env / URL rows, the last deployment) and the read-only environment sheet,
// whose load failures go to the sites window's remote error.
class PlumetSiteTabsModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hasSite READ hasSite NOTIFY siteChanged)
    Q_PROPERTY(QString url READ url NOTIFY siteChanged)
    Q_PROPERTY(QString footerText READ footerText NOTIFY siteChanged)
    Q_PROPERTY(bool showEnv READ showEnv NOTIFY envChanged)
    Q_PROPERTY(bool envLoading READ envLoading NOTIFY envChanged)
    Q_PROPERTY(QString env READ env NOTIFY envChanged)
public:
    explicit PlumetSiteTabsModel(QObject *parent = nullptr);

    void setSite(const std::shared_ptr<PlumetSite> &site, Plumet *client, SitesViewModel *sites = nullptr);
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }

    bool hasSite() const { return m_site != nullptr; }
    QString url() const;
    QString footerText() const;
    bool showEnv() const { return m_envSheet.shown(); }
    bool envLoading() const { return m_envSheet.loading(); }
    QString env() const;

    Q_INVOKABLE void openDashboard();
    Q_INVOKABLE void openUrl();
    // Shows the sheet and loads the variables.
    Q_INVOKABLE void showEnvironment();
    Q_INVOKABLE void closeEnvironment();

signals:
    void siteChanged();
    void envChanged();

private:
    std::shared_ptr<PlumetSite> m_site;
    Plumet *m_client = nullptr;
    QPointer<SitesViewModel> m_sites;
    std::function<QDateTime()> m_now = [] { return QDateTime::currentDateTime(); };
    RemoteEnvironmentSheet m_envSheet;
    QMetaObject::Connection m_envConnection;
};

} // namespace zenk
