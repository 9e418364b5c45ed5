/*
 * Fetches the selected site's information on a pool thread and offers it to the view as sections.
 * Opening the section, or a change of the selected name while it is open, calls load(), which
 * starts both a timer and a fetch. Whichever finishes first ends the loading state, through
 * giveUp() or the queued callback. Both carry the value m_generation had when they started, which
 * is how an outdated one is recognised.
 */
#include "SiteInformationModel.h"

#include "sites/SitesViewModel.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

namespace zenk {

SiteInformationModel::SiteInformationModel(SitesViewModel& sites, QObject* parent)
    : QObject(parent), m_sites(sites), m_fetch([](const KestroSitePtr& site) { return site->siteInformation(); })
{
    const KestroSitePtr selected = m_sites.selectedSite();
    m_siteName = selected ? selected->site() : QString();
    connect(&m_sites, &SitesViewModel::selectedSiteChanged, this, &SiteInformationModel::selectionChanged);
}

void SiteInformationModel::selectionChanged()
{
    const KestroSitePtr selected = m_sites.selectedSite();
    const QString name = selected ? selected->site() : QString();
    // Names are compared, not pointers, so a new object for the same site does not fetch again.
    if (name == m_siteName)
        return;
    // Kept current while folded too; opening then loads whatever is selected.
    m_siteName = name;
    if (m_expanded)
        load();
}

void SiteInformationModel::toggleExpanded()
{
    m_expanded = !m_expanded;
    emit expandedChanged();
    if (m_expanded)
        load();
}

QVariantList SiteInformationModel::sections() const
{
    QVariantList out;
    for (const siteinfo::Section& section : m_sections) {
        QVariantList entries;
        for (const siteinfo::Entry& entry : section.entries) {
            const QString kind = entry.kind == siteinfo::ValueKind::check   ? QStringLiteral("check")
                                 : entry.kind == siteinfo::ValueKind::cross ? QStringLiteral("cross")
                                                                            : QStringLiteral("text");
            entries << QVariantMap{{QStringLiteral("label"), entry.label},
                                   {QStringLiteral("kind"), kind},
                                   {QStringLiteral("text"), entry.text},
                                   {QStringLiteral("shown"), siteinfo::shownValue(entry)}};
        }
        out << QVariantMap{{QStringLiteral("label"), section.label}, {QStringLiteral("entries"), entries}};
    }
    return out;
}

QString SiteInformationModel::emptyHelpRichText() const
{
    // Rounds up to whole seconds: 30000 ms gives 30, and 1500 ms gives 2499 / 1000 = 2.
    if (m_timedOut)
        return QStringLiteral("The site tool did not answer within %1 s.").arg((m_timeLimitMs + 999) / 1000).toHtmlEscaped();
    return siteinfo::emptyHelpRichText();
}

void SiteInformationModel::giveUp(quint64 generation)
{
    // The timer is not cancelled when an answer arrives; m_loading is false by then. After a newer
    // load, timer 4 finds generation 5 and returns.
    if (generation != m_generation || !m_loading)
        return;
    // A late answer is dropped: the next opening or selection fetches again.
    ++m_generation;
    m_sections.clear();
    m_loading = false;
    m_timedOut = true;
    emit changed();
    emit loaded();
}

void SiteInformationModel::load()
{
    m_loading = true;
    m_timedOut = false;
    // Raised before the selection is checked, so clearing the selection also invalidates a fetch
    // still running.
    const quint64 generation = ++m_generation;
    emit changed();
    const KestroSitePtr site = m_sites.selectedSite();
    // No selection: nothing to ask the tool about, and never another site's answer.
    if (!site) {
        m_sections.clear();
        m_loading = false;
        emit changed();
        emit loaded();
        return;
    }
    QTimer::singleShot(m_timeLimitMs, this, [this, generation] { giveUp(generation); });
    QPointer<SiteInformationModel> self(this);
    // The worker gets copies and does not touch the members from its thread.
    const Fetch fetch = m_fetch;
    QThreadPool::globalInstance()->start([self, site, fetch, generation] {
        const QJsonObject information = fetch ? fetch(site) : QJsonObject();
        // The application object is the context because this model may be gone by now; self is
        // checked only once back on the application's thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, information, generation] {
                if (!self || generation != self->m_generation)
                    return;
                self->m_sections = siteinfo::sections(information);
                self->m_loading = false;
                emit self->changed();
                emit self->loaded();
            },
            Qt::QueuedConnection);
    });
}

} // namespace zenk
