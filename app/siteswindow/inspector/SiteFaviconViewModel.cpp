/*
 * Holds one site's tile state and passes the store's answer on to the view through changed().
 */
#include "siteswindow/inspector/SiteFaviconViewModel.h"

#include "siteswindow/inspector/SiteFaviconStore.h"

namespace zenk {

SiteFaviconViewModel::SiteFaviconViewModel(KestroSitePtr site, SiteFaviconStore *store, QObject *parent)
    : QObject(parent)
    , m_site(std::move(site))
    , m_siteId(m_site->id())
    , m_store(store)
{
}

QString SiteFaviconViewModel::initialFor(const QString &name)
{
    if (name.isEmpty())
        return {};
    // The first user-perceived character, so that a letter outside the basic plane stays whole.
    const qsizetype length = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
    return name.left(length).toUpper();
}

void SiteFaviconViewModel::load()
{
    if (m_started || !m_store)
        return;
    // Set before asking, since a cached image answers inside the call. A failed lookup is not
    // repeated.
    m_started = true;
    QPointer<SiteFaviconViewModel> self(this);
    m_store->favicon(*m_site, [self](std::optional<QImage> image) {
        if (!self || !image || image->isNull())
            return;
        self->m_image = std::move(image);
        emit self->changed();
    });
}

} // namespace zenk
