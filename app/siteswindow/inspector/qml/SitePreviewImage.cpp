#include "SitePreviewImage.h"

#include "SiteImagePainting.h"
#include "siteswindow/inspector/SitePreviewViewModel.h"

namespace zenk {

SitePreviewImage::SitePreviewImage(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

QObject *SitePreviewImage::preview() const
{
    return m_preview;
}

void SitePreviewImage::setPreview(QObject *preview)
{
    if (followImageModel(m_preview, preview, this))
        emit previewChanged();
}

void SitePreviewImage::paint(QPainter *painter)
{
    if (m_preview && m_preview->image())
        drawImageCentred(painter, *m_preview->image(), size(), true);
}

} // namespace zenk
