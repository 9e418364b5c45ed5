#pragma once

#include "sites/Kestro.h"
#include "sites/KestroSite.h"
#include "ui/rules/InspectorQuickAction.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <optional>

namespace zenk {

class SitesViewModel;
class AppState;

// The quick action of a raw value ("studio"), none for any other text.
std::optional<InspectorQuickAction> inspectorQuickAction(const QString &id);

// The general page of the site inspector for one site: its URL and folders, the quick
// actions with their availability, sharing and deploying, and the delete button. Main
// thread; one instance per inspected site.
class SiteInspectorGeneralModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString url READ url NOTIFY siteChanged)
    Q_PROPERTY(QString urlHelp READ urlHelp NOTIFY siteChanged)
    Q_PROPERTY(QString folderText READ folderText NOTIFY siteChanged)
    Q_PROPERTY(QString path READ path NOTIFY siteChanged)
    Q_PROPERTY(bool isLinked READ isLinked NOTIFY siteChanged)
    Q_PROPERTY(QString linkedFolderText READ linkedFolderText NOTIFY siteChanged)
    Q_PROPERTY(QString linkedPath READ linkedPath NOTIFY siteChanged)
    Q_PROPERTY(QVariantList quickActions READ quickActionList NOTIFY quickActionsChanged)
    // The raw values of the actions this site offers, for the inspector's tile row.
    Q_PROPERTY(QStringList availableQuickActions READ availableQuickActions NOTIFY quickActionsChanged)
    Q_PROPERTY(QString deleteTitle READ deleteTitle NOTIFY siteChanged)
    Q_PROPERTY(QString deployTitle READ deployTitle CONSTANT)
    Q_PROPERTY(QString shareIcon READ shareIcon NOTIFY siteChanged)
    Q_PROPERTY(QString shareHelp READ shareHelp NOTIFY siteChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool studioEnabled READ studioEnabled NOTIFY studioEnabledChanged)
    Q_PROPERTY(QString copyUrlTitle READ copyUrlTitle CONSTANT)

public:
    SiteInspectorGeneralModel(KestroSitePtr site, SitesViewModel *viewModel, AppState *appState,
                              QObject *parent = nullptr);

    KestroSitePtr site() const { return m_site; }
    QString url() const { return m_site->url(); }
    QString urlHelp() const { return QStringLiteral("Open ") + m_site->url(); }
    QString path() const { return m_site->path(); }
    // The path with every occurrence of the home folder shown as "~", after "label: ".
    static QString folderRowText(const QString &path, const QString &label, const QString &home);
    QString folderText() const;
    bool isLinked() const;
    QString linkedPath() const;
    QString linkedFolderText() const;
    QString deleteTitle() const;
    QString deployTitle() const { return QStringLiteral("Deploy to Torvane Cloud"); }
    QString shareIcon() const { return QStringLiteral("square.and.arrow.up"); }
    QString shareHelp() const { return QStringLiteral("Share site via Lantaro"); }
    QString message() const { return m_message; }
    QString copyUrlTitle() const { return QStringLiteral("Copy URL"); }
    bool studioEnabled() const;

    std::optional<DatabaseCredentials> databaseCredentials() const { return m_credentials; }
    bool credentialsLoaded() const { return m_credentialsLoaded; }
    // Reads the .env's database connection on the thread pool (a new path reads again).
    void loadDatabaseCredentials();

    bool isQuickActionAvailable(InspectorQuickAction action) const;
    void performQuickAction(InspectorQuickAction action);
    Q_INVOKABLE void performQuickAction(const QString &id);
    // The user's order ("inspectorQuickActions") restricted to the available actions.
    QVariantList quickActionList() const;
    QStringList availableQuickActions() const;

    Q_INVOKABLE void openInBrowser();
    Q_INVOKABLE void copyUrl();
    Q_INVOKABLE void revealFolder(const QString &path);
    Q_INVOKABLE void copyPath(const QString &path);
    Q_INVOKABLE void share();
    Q_INVOKABLE void deploy();
    Q_INVOKABLE void requestDelete();

signals:
    void siteChanged();
    void quickActionsChanged();
    void messageChanged();
    void studioEnabledChanged();

private:
    void setMessage(const QString &text);
    void click(const QString &button);

    KestroSitePtr m_site;
    SitesViewModel *m_viewModel;
    AppState *m_appState;
    std::optional<DatabaseCredentials> m_credentials;
    bool m_credentialsLoaded = false;
    quint64 m_credentialsGeneration = 0;
    QString m_message;
};

} // namespace zenk
