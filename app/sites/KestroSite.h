#pragma once

#include "sites/LinkedRemoteSite.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace zenk {

class SiteConfiguration;
class KestroSite;
using KestroSitePtr = std::shared_ptr<KestroSite>;

// One local site: a folder served by the local-site tool. Built by the site
// loader; the per-site actions run the product's command-line tool from the
// site folder. The actions block until the tool has exited: callers run them
// off the main thread.
class KestroSite : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString site READ site WRITE setSite NOTIFY siteChanged)
    Q_PROPERTY(QString secured READ secured WRITE setSecured NOTIFY securedChanged)
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(QString phpVersion READ phpVersion WRITE setPhpVersion NOTIFY phpVersionChanged)
    Q_PROPERTY(QString id READ id NOTIFY pathChanged)

public:
    struct Fields {
        std::shared_ptr<SiteConfiguration> configuration;
        QString site;
        QString secured;
        QString url;
        QString path;
        QString phpVersion;
    };
    explicit KestroSite(Fields fields);

    std::shared_ptr<SiteConfiguration> configuration() const { return m_configuration; }
    QString site() const { return m_site; }
    QString secured() const { return m_secured; }
    QString url() const { return m_url; }
    QString path() const { return m_path; }
    QString phpVersion() const { return m_phpVersion; }
    QList<KestroSitePtr> links() const { return m_links; }
    // Why the site has no address, and the fix, when its name cannot be a host name.
    std::optional<QString> addressProblem() const;

    void setSite(const QString &v);
    void setSecured(const QString &v);
    void setUrl(const QString &v);
    void setPath(const QString &v);
    void setPhpVersion(const QString &v);
    void setLinks(const QList<KestroSitePtr> &v);

    // path followed directly by the name.
    QString id() const { return m_path + m_site; }
    // Two sites are the same site when path and name agree.
    bool sameSite(const KestroSite &other) const { return id() == other.id(); }

    QString nodeVersion() const;
    QString nodeMajorVersion() const;
    // The link destination when there is one, else path; one trailing "/" removed.
    QString targetPath();

    void openInEditor() const;
    void isolate(const QString &phpVersion) const;
    void unisolate() const;
    void link(const QString &name, bool secure) const;
    void unlink() const;
    void isolateNode(const QString &version) const;
    void unisolateNode() const;
    void secure() const;
    void unsecure() const;
    QJsonObject siteInformation() const;
    QString loadDriver();

    bool resolveIsLinked();
    std::optional<QString> resolveLinkedPath();
    void refresh();

    // Asks every registered deployment-service client; `done` gets all their links, sorted
    // by name, on the main thread once every client has answered, or never when `owner`
    // goes first.
    void linkedRemoteSites(QObject *owner, RetrievesLinkedRemoteSitesProtocol::Listed done) const;

    // The tool's argument lists for each action (what the actions run).
    QStringList isolateArguments(const QString &phpVersion) const;
    QStringList linkArguments(const QString &name, bool secure) const;

signals:
    void siteChanged();
    void securedChanged();
    void urlChanged();
    void pathChanged();
    void phpVersionChanged();
    void linksChanged();

private:
    void runTool(const QStringList &args) const;

    std::shared_ptr<SiteConfiguration> m_configuration;
    QString m_site;
    QString m_secured;
    QString m_url;
    QString m_path;
    QString m_phpVersion;
    QList<KestroSitePtr> m_links;
    std::optional<bool> m_isLinked;
    std::optional<std::optional<QString>> m_linkedPath;
    std::optional<QString> m_driver;
};

} // namespace zenk
