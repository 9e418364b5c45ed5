#include "SiteFaviconImage.h"

#include "SiteImagePainting.h"
#include "siteswindow/inspector/SiteFaviconViewModel.h"

namespace zenk {

SiteFaviconImage::SiteFaviconImage(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

QObject *SiteFaviconImage::favicon() const
{
    return m_favicon;
}

void SiteFaviconImage::setFavicon(QObject *favicon)
{
    if (followImageModel(m_favicon, favicon, this))
        emit faviconChanged();
}

void SiteFaviconImage::paint(QPainter *painter)
{
    if (m_favicon && m_favicon->image())
        drawImageCentred(painter, *m_favicon->image(), size(), false);
}

} // namespace zenk
