/*
 * Backs the inspector's general page by reading the site at each call and passing the user's
 * actions to the handlers in InspectorServices. The database credentials are the one value loaded
 * in the background, and quickActionsChanged() tells views when they arrive. A click comes in by
 * id, is checked for availability and then goes to the switch that performs it. Sharing and
 * deploying end in a registered handler or, without one, in a message for the view. Most handlers
 * receive the site's path or URL as text, not the site object.
 */
#include "siteswindow/inspector/SiteInspectorGeneralModel.h"

#include "core/UserDefaults.h"
#include "platform/AppEvents.h"
#include "desktop/AppState.h"
#include "sites/SitesViewModel.h"
#include "siteswindow/inspector/InspectorServices.h"

#include <QCoreApplication>
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

namespace zenk {

std::optional<InspectorQuickAction> inspectorQuickAction(const QString &id) { return quickactions::fromRawValue(id); }

SiteInspectorGeneralModel::SiteInspectorGeneralModel(KestroSitePtr site, SitesViewModel *viewModel, AppState *appState,
                                                     QObject *parent)
    : QObject(parent)
    , m_site(std::move(site))
    , m_viewModel(viewModel)
    , m_appState(appState)
{
    connect(m_site.get(), &KestroSite::urlChanged, this, &SiteInspectorGeneralModel::siteChanged);
    // The credentials belong to the folder, so a new path needs a new load as well as a refresh of
    // the texts.
    connect(m_site.get(), &KestroSite::pathChanged, this, [this] {
        emit siteChanged();
        loadDatabaseCredentials();
    });
    if (m_appState)
        connect(m_appState, &AppState::studioEnabledChanged, this, [this] {
            emit studioEnabledChanged();
            // The availability of the studio action follows this setting, so the action lists must
            // be read again too.
            emit quickActionsChanged();
        });
    loadDatabaseCredentials();
}

bool SiteInspectorGeneralModel::studioEnabled() const
{
    return m_appState && m_appState->studioEnabled();
}

QString SiteInspectorGeneralModel::folderRowText(const QString &path, const QString &label, const QString &home)
{
    // With home "/Users/me" and label "Linked", "/Users/me/Sites/blog" becomes "Linked:
    // ~/Sites/blog".
    QString text = path;
    // An empty home must be skipped, because replacing an empty string would insert "~" around
    // every character.
    if (!home.isEmpty())
        text.replace(home, QStringLiteral("~"));
    return label.isEmpty() ? text : label + QStringLiteral(": ") + text;
}

QString SiteInspectorGeneralModel::folderText() const
{
    return folderRowText(m_site->path(), {}, InspectorServices::shared().homePath());
}

bool SiteInspectorGeneralModel::isLinked() const
{
    return m_site->resolveIsLinked();
}

QString SiteInspectorGeneralModel::linkedPath() const
{
    if (!m_site->resolveIsLinked())
        return {};
    // Empty stands both for "not linked" and for a link whose target cannot be resolved.
    // linkedFolderText() then stays empty as well instead of showing a bare label.
    return m_site->resolveLinkedPath().value_or(QString());
}

QString SiteInspectorGeneralModel::linkedFolderText() const
{
    const QString target = linkedPath();
    if (target.isEmpty())
        return {};
    return folderRowText(target, QStringLiteral("Linked"), InspectorServices::shared().homePath());
}

QString SiteInspectorGeneralModel::deleteTitle() const
{
    return m_site->resolveIsLinked() ? QStringLiteral("Unlink Application") : QStringLiteral("Delete Application");
}

void SiteInspectorGeneralModel::loadDatabaseCredentials()
{
    // Each load takes the next number, and only the newest may store its result. If the path
    // changes while load 1 runs, load 2 starts, and load 1's late answer is dropped because 1 is
    // no longer the current generation.
    const quint64 generation = ++m_credentialsGeneration;
    // The path is copied before the work starts, so the pool thread does not touch the site or
    // this object.
    const QString path = m_site->path();
    QPointer<SiteInspectorGeneralModel> self(this);
    QThreadPool::globalInstance()->start([self, path, generation] {
        const auto credentials = zenk::databaseCredentials(path);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, credentials, generation] {
                if (!self || self->m_credentialsGeneration != generation)
                    return;
                self->m_credentials = credentials;
                // Loaded means that a read has finished, even if it found no credentials.
                self->m_credentialsLoaded = true;
                emit self->quickActionsChanged();
            },
            Qt::QueuedConnection);
    });
}

bool SiteInspectorGeneralModel::isQuickActionAvailable(InspectorQuickAction action) const
{
    switch (action) {
    case InspectorQuickAction::studio:
        return studioEnabled();
    case InspectorQuickAction::yerrow:
        // The disk is checked at each call, so the answer can change between two reads of the
        // action list without a signal.
        return QFileInfo::exists(m_site->path() + QStringLiteral("/ostrel"));
    case InspectorQuickAction::database:
        // False until the first load has finished, so the database action appears only after
        // quickActionsChanged().
        return m_credentials.has_value();
    default:
        return true;
    }
}

void SiteInspectorGeneralModel::click(const QString &button)
{
    InspectorServices::shared().track(QStringLiteral("general_site_click"), {{QStringLiteral("button"), button}});
}

// Performs the action without checking its availability; the overload that takes an id does that
// first. Adding an action needs a case here, and one in isQuickActionAvailable() unless it is
// offered for every site.
void SiteInspectorGeneralModel::performQuickAction(InspectorQuickAction action)
{
    auto &s = InspectorServices::shared();
    const QString path = m_site->path();
    switch (action) {
    case InspectorQuickAction::studio:
        if (const auto url = studioUrl(m_site->url(), QStringLiteral("site_inspector")))
            s.openUrl(*url);
        click(QStringLiteral("Studio"));
        break;
    case InspectorQuickAction::editor:
        s.openEditor(path);
        click(QStringLiteral("IDE"));
        break;
    case InspectorQuickAction::terminal:
        s.openTerminal(path);
        click(QStringLiteral("Terminal"));
        break;
    case InspectorQuickAction::yerrow:
        // The answer may come later, so the callback holds copies of the two handlers and the path
        // and does not depend on this model still existing.
        s.whenWrenlowKnown([openUrl = s.openUrl, openYerrow = s.openYerrow, path](bool installed) {
            if (installed)
                openUrl(QUrl(QStringLiteral("wrenlow://?cwd=") + QString::fromLatin1(path.toUtf8().toBase64())));
            else
                openYerrow(path);
        });
        click(QStringLiteral("Yerrow"));
        break;
    case InspectorQuickAction::database:
        // Tracked only when the handler reports success, unlike the other tracked actions.
        if (s.openDatabase(path))
            click(QStringLiteral("Database"));
        break;
    case InspectorQuickAction::browser:
        // openInBrowser() tracks the click itself, so tracking it here would count it twice.
        openInBrowser();
        break;
    case InspectorQuickAction::finder:
        s.revealFolder(path);
        break;
    case InspectorQuickAction::profiler:
        if (const auto url = validUrl(m_site->url() + QStringLiteral("/zenk-profiler")))
            s.openUrl(*url);
        click(QStringLiteral("Profiler"));
        break;
    }
}

void SiteInspectorGeneralModel::performQuickAction(const QString &id)
{
    // Unknown ids and actions that are not available now are ignored without a message.
    if (const auto action = inspectorQuickAction(id); action && isQuickActionAvailable(*action))
        performQuickAction(*action);
}

QVariantList SiteInspectorGeneralModel::quickActionList() const
{
    QStringList order = UserDefaults::value(QStringLiteral("inspectorQuickActions")).toStringList();
    // Actions missing from the saved order are appended, so none is lost when the list is empty or
    // partial. With only "studio" saved, studio comes first and the rest follow in the order of
    // quickactions::all().
    for (const InspectorQuickAction action : quickactions::all())
        if (!order.contains(quickactions::rawValue(action)))
            order << quickactions::rawValue(action);
    QVariantList list;
    for (const QString &id : order) {
        const auto action = inspectorQuickAction(id);
        // A saved id that no longer names an action is skipped here, as is an action this site
        // does not offer.
        if (!action || !isQuickActionAvailable(*action))
            continue;
        list.append(QVariantMap{{QStringLiteral("id"), quickactions::rawValue(*action)},
                                {QStringLiteral("title"), quickactions::title(*action)},
                                {QStringLiteral("icon"), quickactions::systemImage(*action)},
                                {QStringLiteral("help"), quickactions::help(*action)}});
    }
    return list;
}

QStringList SiteInspectorGeneralModel::availableQuickActions() const
{
    QStringList raws;
    for (const InspectorQuickAction action : quickactions::all())
        if (isQuickActionAvailable(action))
            raws << quickactions::rawValue(action);
    return raws;
}

void SiteInspectorGeneralModel::openInBrowser()
{
    // An invalid URL opens nothing, but the click is still tracked.
    if (const auto url = validUrl(m_site->url()))
        InspectorServices::shared().openUrl(*url);
    click(QStringLiteral("Browser"));
}

void SiteInspectorGeneralModel::copyUrl()
{
    InspectorServices::shared().copyText(m_site->url());
}

void SiteInspectorGeneralModel::revealFolder(const QString &path)
{
    InspectorServices::shared().revealFolder(path);
}

void SiteInspectorGeneralModel::copyPath(const QString &path)
{
    InspectorServices::shared().copyText(path);
}

void SiteInspectorGeneralModel::setMessage(const QString &text)
{
    m_message = text;
    emit messageChanged();
}

void SiteInspectorGeneralModel::share()
{
    click(QStringLiteral("Share"));
    // The cache holds whether a token is set, never the token itself.
    const auto cached = UserDefaults::value(QStringLiteral("lantaro.cachedConfiguration")).toString();
    // Missing or malformed text parses to an empty object, which counts as having no token.
    const QJsonObject config = QJsonDocument::fromJson(cached.toUtf8()).object();
    const bool hasToken = config.value(QStringLiteral("hasToken")).toBool()
                          || !config.value(QStringLiteral("token")).toString().isEmpty();
    // No saved tunnel integration exists without the integrations list; the token decides.
    if (!hasToken) {
        // The zero timer lets the current click handler return before the settings panel is asked
        // for. The lambda captures nothing, so it still works if the model goes away first.
        QTimer::singleShot(0, [] {
            AppEvents::shared().notify(QStringLiteral("ShowSettingsPanel"), {{QStringLiteral("panel"), QStringLiteral("lantaro")}});
        });
        return;
    }
    // An unregistered handler is an empty function, which tests false and leads to the message
    // below.
    if (const auto &present = InspectorServices::shared().presentShare) {
        present(m_site->path(), m_site->site(), m_site->url());
        return;
    }
    // The shell registers the share popover at start; reaching here is a wiring fault.
    setMessage(QStringLiteral("The share popover cannot be shown: no share handler is registered."));
}

void SiteInspectorGeneralModel::deploy()
{
    click(QStringLiteral("Deploy"));
    if (const auto &present = InspectorServices::shared().presentDeploy) {
        present(m_site->path(), m_site->site());
        return;
    }
    // The shell registers the deploy popover at start; reaching here is a wiring fault.
    setMessage(QStringLiteral("The deploy popover cannot be shown: no deploy handler is registered."));
}

void SiteInspectorGeneralModel::requestDelete()
{
    if (!m_viewModel)
        return;
    // The site must be selected before the confirmation flag is set. The flag is set only if a
    // selection still stands after selectedSiteDidChange().
    m_viewModel->setSelectedSite(m_site);
    m_viewModel->selectedSiteDidChange();
    if (m_viewModel->selectedSite())
        m_viewModel->setProperty("showingDeleteConfirmation", true);
}

} // namespace zenk
