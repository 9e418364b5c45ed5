/*
 * Derives the tab bar and the state of the chosen remote tab from the sites model. Tabs, selection
 * and state are worked out anew on each read; what is stored is the models made per type, the
 * remote site the view accepted, and a request counter. select() only sets the tab in the sites
 * model, whose signals then lead to tabChanged() and remoteSiteArrived(). Those two drop the old
 * site, emit changed(), and raise the counter last.
 */
#include "SiteRemoteTabsModel.h"

#include "platform/Log.h"
#include "sites/SitesViewModel.h"

namespace zenk {

namespace {

// An empty result means the type gets no tab. A new type needs a case here to appear at all, and
// one in kindName() for its wording.
std::optional<SitesViewTab::Kind> tabKind(const QString& type)
{
    if (type == QLatin1String("brennock"))
        return SitesViewTab::Kind::BrennockSite;
    if (type == QLatin1String("plumet"))
        return SitesViewTab::Kind::PlumetSite;
    return std::nullopt;
}

} // namespace

SiteRemoteTabsModel::SiteRemoteTabsModel(SitesViewModel& sites, QObject* parent) : QObject(parent), m_sites(sites)
{
    connect(&m_sites, &SitesViewModel::selectedSiteChanged, this, &SiteRemoteTabsModel::tabChanged);
    connect(&m_sites, &SitesViewModel::selectedTabChanged, this, &SiteRemoteTabsModel::tabChanged);
    connect(&m_sites, &SitesViewModel::linkedRemoteSitesChanged, this, &SiteRemoteTabsModel::changed);
    connect(&m_sites, &SitesViewModel::remoteErrorChanged, this, &SiteRemoteTabsModel::changed);
    connect(&m_sites, &SitesViewModel::selectedRemoteSiteChanged, this, &SiteRemoteTabsModel::remoteSiteArrived);
}

QString SiteRemoteTabsModel::kindName(const QString& type)
{
    if (type == QLatin1String("brennock"))
        return QStringLiteral("Brennock site");
    if (type == QLatin1String("plumet"))
        return QStringLiteral("Plumet environment");
    return QStringLiteral("remote site");
}

QList<AnyLinkedRemoteSite> SiteRemoteTabsModel::tabbedLinks() const
{
    QList<AnyLinkedRemoteSite> links;
    if (!m_sites.selectedSite())
        return links;
    // getType and getId are callables that may be unset, so they are tested before the call.
    // Whatever passes this filter has a known kind, which select() relies on when it dereferences
    // tabKind().
    for (const AnyLinkedRemoteSite& link : m_sites.linkedRemoteSites())
        if (link.getType && link.getId && tabKind(link.getType()))
            links << link;
    return links;
}

std::optional<AnyLinkedRemoteSite> SiteRemoteTabsModel::selectedLink() const
{
    const std::optional<SitesViewTab> tab = m_sites.selectedTab();
    if (!tab)
        return std::nullopt;
    // Both kind and id must match, so equal ids of different types stay apart. The general tab
    // matches no link and gives an empty result.
    for (const AnyLinkedRemoteSite& link : tabbedLinks())
        if (tabKind(link.getType()) == tab->kind && link.getId() == tab->id)
            return link;
    return std::nullopt;
}

bool SiteRemoteTabsModel::visible() const { return !tabbedLinks().isEmpty(); }

QVariantList SiteRemoteTabsModel::tabs() const
{
    const int selected = selectedIndex();
    QVariantList list;
    list << QVariantMap{{QStringLiteral("title"), SitesViewTab::general().title()},
                        {QStringLiteral("kind"), QStringLiteral("general")},
                        {QStringLiteral("selected"), selected == 0}};
    const QList<AnyLinkedRemoteSite> links = tabbedLinks();
    for (qsizetype i = 0; i < links.size(); ++i) {
        const AnyLinkedRemoteSite& link = links.at(i);
        // Place 0 belongs to the general tab, so link i sits at i + 1: the first link is tab 1. A
        // link without getName gets an empty title.
        list << QVariantMap{{QStringLiteral("title"), link.getName ? link.getName() : QString()},
                            {QStringLiteral("kind"), link.getType()},
                            {QStringLiteral("selected"), selected == i + 1}};
    }
    return list;
}

int SiteRemoteTabsModel::selectedIndex() const
{
    const std::optional<AnyLinkedRemoteSite> selected = selectedLink();
    if (!selected)
        return 0;
    const QList<AnyLinkedRemoteSite> links = tabbedLinks();
    for (qsizetype i = 0; i < links.size(); ++i)
        if (links.at(i).getType() == selected->getType() && links.at(i).getId() == selected->getId())
            return int(i) + 1;
    return 0;
}

QString SiteRemoteTabsModel::state() const
{
    const std::optional<AnyLinkedRemoteSite> link = selectedLink();
    if (!link)
        return QString();
    // The order decides which state wins. A missing view comes before everything else, and an
    // accepted site comes before an error, so a later error leaves the view in place and reaches
    // the user through message().
    if (!SitesWindowSlots::remoteSiteView(link->getType()))
        return QStringLiteral("unregistered");
    if (m_shown)
        return QStringLiteral("ready");
    if (!m_sites.remoteError().isEmpty())
        return QStringLiteral("error");
    return QStringLiteral("loading");
}

QString SiteRemoteTabsModel::message() const
{
    const QString now = state();
    // Any state but the empty one means selectedLink() has a value, so it can be dereferenced
    // here.
    if (now == QLatin1String("unregistered"))
        return SitesWindowSlots::unregisteredText(QStringLiteral("This ") + kindName(selectedLink()->getType()));
    // A failure of the shown site's own loads (its .env) is shown above its view.
    return now.isEmpty() ? QString() : m_sites.remoteError();
}

QUrl SiteRemoteTabsModel::component() const
{
    if (state() != QLatin1String("ready"))
        return QUrl();
    // "ready" implies both a link and a registered view, which is what allows the two
    // dereferences.
    return SitesWindowSlots::remoteSiteView(selectedLink()->getType())->component;
}

QObject* SiteRemoteTabsModel::model() const
{
    if (state() != QLatin1String("ready"))
        return nullptr;
    // Only looks up; the model was made by modelFor() when the site arrived.
    return m_models.value(selectedLink()->getType());
}

QObject* SiteRemoteTabsModel::modelFor(const QString& type)
{
    // A reference into the hash, so the assignment below is what caches the model. The QPointer
    // turns null if the model is destroyed, and the next call makes another.
    QPointer<QObject>& model = m_models[type];
    if (!model) {
        const std::optional<SitesRemoteSiteContent> content = SitesWindowSlots::remoteSiteView(type);
        if (content && content->makeModel) {
            model = content->makeModel();
            // A model without a parent is adopted, so it is deleted along with this object; one
            // that has a parent keeps it.
            if (model && !model->parent())
                model->setParent(this);
        }
    }
    return model;
}

void SiteRemoteTabsModel::select(int index)
{
    if (index == selectedIndex())
        return;
    const QList<AnyLinkedRemoteSite> links = tabbedLinks();
    // Out-of-range places fall back to the general tab: with two links, 1 and 2 pick a link, while
    // 0, -1 and 3 do not.
    if (index <= 0 || index > links.size()) {
        m_sites.setSelectedTab(SitesViewTab::general());
        return;
    }
    const AnyLinkedRemoteSite& link = links.at(index - 1);
    SitesViewTab tab;
    tab.kind = *tabKind(link.getType());
    tab.id = link.getId();
    m_sites.setSelectedTab(tab);
}

void SiteRemoteTabsModel::tabChanged()
{
    // The site loaded for the previous tab is not this tab's: wait for the next load.
    m_shown.reset();
    if (const auto link = selectedLink(); link && !SitesWindowSlots::remoteSiteView(link->getType()))
        logLine(QStringLiteral("[Sites] no view is registered for the remote sites of type ") + link->getType());
    emit changed();
    // Raised after changed(), so whoever remakes the view on this signal already finds the new
    // state.
    ++m_shownRequest;
    emit shownRequestChanged();
}

void SiteRemoteTabsModel::remoteSiteArrived()
{
    // Dropped first, so that a missing or refused site does not leave the earlier one showing as
    // ready.
    m_shown.reset();
    const std::shared_ptr<RemoteSite> remote = m_sites.selectedRemoteSite();
    const std::optional<AnyLinkedRemoteSite> link = selectedLink();
    if (remote && link) {
        const std::optional<SitesRemoteSiteContent> content = SitesWindowSlots::remoteSiteView(link->getType());
        QObject* model = content ? modelFor(link->getType()) : nullptr;
        // The site counts as shown only when show() returns true; otherwise state() goes on to
        // report an error or loading.
        if (content && content->show && model && content->show(model, remote))
            m_shown = remote;
    }
    emit changed();
    ++m_shownRequest;
    emit shownRequestChanged();
}

} // namespace zenk
