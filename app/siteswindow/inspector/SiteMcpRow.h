#pragma once

#include "desktop/AppState.h"
#include "sites/KestroSite.h"
#include "siteswindow/inspector/McpRegistration.h"

#include <QObject>

namespace zenk {

class SitesViewModel;

// The "Zenk MCP" switch of one project: the status the tool reports, a change through
// the tool and then the status read again. Main thread; the tool runs on the pool.
class SiteMcpRow : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool installed READ installed NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
    Q_PROPERTY(QString helpText READ helpText NOTIFY changed)
    Q_PROPERTY(QString title READ title CONSTANT)

public:
    SiteMcpRow(KestroSitePtr site, QObject *parent = nullptr);

    bool busy() const { return m_busy; }
    bool installed() const { return !m_status.agents.isEmpty(); }
    McpRegistration::ProjectStatus status() const { return m_status; }
    std::optional<QString> error() const { return m_error; }
    QString errorText() const { return m_error.value_or(QString()); }
    QString statusLine() const;
    QString helpText() const;
    QString title() const { return QStringLiteral("Zenk MCP"); }

    void loadProjectStatus();
    Q_INVOKABLE void changeProjectRegistration(bool installed);

signals:
    void changed();

private:
    KestroSitePtr m_site;
    McpRegistration::ProjectStatus m_status;
    bool m_busy = true;
    std::optional<QString> m_error;
};

// The favourites star of the inspector's header.
class FavoriteSiteButton : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isFavorite READ isFavorite NOTIFY changed)
    Q_PROPERTY(QString help READ help NOTIFY changed)
    Q_PROPERTY(QString symbol READ symbol NOTIFY changed)

public:
    FavoriteSiteButton(KestroSitePtr site, SitesViewModel *viewModel, AppState *appState, QObject *parent = nullptr);

    // The first parked site listing the site among its links, else the site itself.
    static KestroSitePtr parentSiteOfAlias(const KestroSitePtr &site, const QList<KestroSitePtr> &parkedSites);
    static bool isFavorite(const AppState::SiteGroups &groups, const QString &parentPath);
    // The groups after the toggle: both paths leave every group; when the site was no
    // favourite the parent path joins "Favorites".
    static AppState::SiteGroups toggled(const AppState::SiteGroups &groups, const QString &parentPath,
                                        const QString &ownPath);

    bool isFavorite() const;
    QString help() const { return isFavorite() ? QStringLiteral("Remove from Favorites") : QStringLiteral("Add to Favorites"); }
    // A filled star for a favourite, an outlined one otherwise.
    QString symbol() const { return isFavorite() ? QStringLiteral("star.fill") : QStringLiteral("star"); }
    Q_INVOKABLE void toggleFavorite();

signals:
    void changed();

private:
    KestroSitePtr m_site;
    SitesViewModel *m_viewModel;
    AppState *m_appState;
};

} // namespace zenk
