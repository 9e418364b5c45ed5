#pragma once

#include "sites/KestroSite.h"
#include "sites/SitesHooks.h"

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <functional>

namespace zenk {

class SitesViewModel;

// The PHP, Node and HTTPS rows of the inspector's environment section. Each change runs
// the product's command-line tool for the site (an argument list, in the site folder) on
// the thread pool, then re-reads the site. Main thread.
class SiteEnvironmentRows : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList phpOptions READ phpOptions NOTIFY changed)
    Q_PROPERTY(QString phpVersion READ phpVersion NOTIFY changed)
    Q_PROPERTY(bool showNode READ showNode NOTIFY changed)
    Q_PROPERTY(bool loadingNodeVersions READ loadingNodeVersions NOTIFY changed)
    Q_PROPERTY(QStringList nodeOptions READ nodeOptions NOTIFY changed)
    Q_PROPERTY(QString nodeVersion READ nodeVersion NOTIFY changed)
    Q_PROPERTY(bool httpsEnabled READ httpsEnabled NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString heading READ heading CONSTANT)
    Q_PROPERTY(QString phpTitle READ phpTitle CONSTANT)
    Q_PROPERTY(QString nodeTitle READ nodeTitle CONSTANT)
    Q_PROPERTY(QString httpsTitle READ httpsTitle CONSTANT)

public:
    SiteEnvironmentRows(KestroSitePtr site, SitesViewModel *viewModel, QObject *parent = nullptr);

    // The installed versions of the catalogue, newest first (tests replace the source).
    void setInstalledPhpVersions(std::function<QStringList()> source) { m_installedPhp = std::move(source); }
    QStringList phpOptions() const;
    QString phpVersion() const { return m_site->phpVersion(); }
    bool showNode() const;
    bool loadingNodeVersions() const;
    // Node lines by version, compared numerically part by part, highest first.
    static QList<NodeVersionInfo> sortedNodeVersions(const QList<NodeVersionInfo> &versions);
    QStringList nodeOptions() const;
    QString nodeVersion() const { return m_site->nodeMajorVersion(); }
    bool httpsEnabled() const { return !m_site->secured().isEmpty(); }
    bool busy() const { return m_busy; }
    QString heading() const { return QStringLiteral("Environment"); }
    QString phpTitle() const { return QStringLiteral("PHP"); }
    QString nodeTitle() const { return QStringLiteral("Node"); }
    QString httpsTitle() const { return QStringLiteral("HTTPS"); }

    Q_INVOKABLE void choosePhpVersion(const QString &version);
    Q_INVOKABLE void chooseNodeVersion(const QString &major);
    Q_INVOKABLE void setHttpsEnabled(bool enabled);

signals:
    void changed();
    // A site operation has run and the site was re-read.
    void operationFinished();

private:
    void run(std::function<void(const KestroSite &)> operation, std::function<void()> after);

    KestroSitePtr m_site;
    SitesViewModel *m_viewModel;
    std::function<QStringList()> m_installedPhp;
    bool m_busy = false;
};

} // namespace zenk
