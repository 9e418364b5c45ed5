/*
 * Turns an address into a captured picture and paints it. Setting an address clears the old
 * picture, then asks the capture hook for a new one; the answer comes back through a callback, is
 * stored in the model and announced with changed(), on which the item showing that model repaints.
 * A request counter ties each answer to the address that asked for it.
 */
#include "integrations/qml/URLSitePreviewModel.h"

#include "integrations/qml/RemoteTabHooks.h"

#include <QPainter>

namespace zenk {

URLSitePreviewModel::URLSitePreviewModel(QObject *parent)
    : QObject(parent)
{
}

std::optional<QUrl> URLSitePreviewModel::capturableUrl(const QString &urlString)
{
    const QUrl url(urlString, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // A bare "example.com" has no scheme, so it is refused here and shown as a caption only.
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return std::nullopt;
    return url;
}

QString URLSitePreviewModel::caption() const
{
    QString shown = m_urlString;
    for (const QLatin1String scheme : {QLatin1String("https://"), QLatin1String("http://")})
        if (shown.startsWith(scheme, Qt::CaseInsensitive))
            return shown.mid(scheme.size());
    return shown;
}

void URLSitePreviewModel::setUrlString(const QString &urlString)
{
    if (urlString == m_urlString)
        return;
    m_urlString = urlString;
    m_previewImage.reset();
    m_loading = false;
    const quint64 request = ++m_request;
    emit urlStringChanged();
    const std::optional<QUrl> url = capturableUrl(urlString);
    const auto &capture = RemoteTabHooks::shared().capturePreview;
    if (url && capture) {
        // Set before the call, since a stored picture is answered inside capture().
        m_loading = true;
        QPointer<URLSitePreviewModel> self(this);
        capture(*url, [self, request](std::optional<QImage> image) {
            // The model may be gone, or a later address may have raised m_request, by the time the
            // answer comes.
            if (!self || self->m_request != request)
                return;
            self->m_loading = false;
            if (image && !image->isNull())
                self->m_previewImage = std::move(image);
            emit self->changed();
        });
    }
    emit changed();
}

URLSitePreviewImage::URLSitePreviewImage(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
}

void URLSitePreviewImage::setPreview(QObject *preview)
{
    auto *model = qobject_cast<URLSitePreviewModel *>(preview);
    if (model == m_preview)
        return;
    if (m_preview)
        disconnect(m_preview, nullptr, this, nullptr);
    m_preview = model;
    if (m_preview)
        connect(m_preview, &URLSitePreviewModel::changed, this, [this] { update(); });
    update();
    emit previewChanged();
}

void URLSitePreviewImage::paint(QPainter *painter)
{
    if (!m_preview || !m_preview->previewImage())
        return;
    const QImage &image = *m_preview->previewImage();
    const QSizeF target = size();
    if (image.isNull() || target.isEmpty())
        return;
    // The larger ratio covers the whole item: a 400x400 picture in a 200x100 item gets max(0.5,
    // 0.25) = 0.5, is drawn 200x200 and starts at y = (100 - 200) / 2 = -50.
    const qreal scale = std::max(target.width() / image.width(), target.height() / image.height());
    const QSizeF drawn(image.width() * scale, image.height() * scale);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(QRectF(QPointF((target.width() - drawn.width()) / 2, (target.height() - drawn.height()) / 2), drawn),
                       image);
}

} // namespace zenk
