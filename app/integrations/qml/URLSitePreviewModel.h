#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace zenk {

// The captured picture of the web page at an address, as a remote site's tab shows it:
// no picture and not loading at first; setting an http or https address asks the
// capture hook (RemoteTabHooks::capturePreview) for its picture. Without a picture the
// view shows the address (`caption`). An answer for an address replaced meanwhile is
// dropped. Main thread.
class URLSitePreviewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString urlString READ urlString WRITE setUrlString NOTIFY urlStringChanged)
    Q_PROPERTY(bool hasPreviewImage READ hasPreviewImage NOTIFY changed)
    Q_PROPERTY(bool isLoadingPreview READ isLoadingPreview NOTIFY changed)
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
public:
    explicit URLSitePreviewModel(QObject *parent = nullptr);

    QString urlString() const { return m_urlString; }
    void setUrlString(const QString &urlString);
    bool hasPreviewImage() const { return m_previewImage.has_value(); }
    const std::optional<QImage> &previewImage() const { return m_previewImage; }
    bool isLoadingPreview() const { return m_loading; }
    // The address without its scheme, shown while there is no picture.
    QString caption() const;

    // The page a capture may load: an http or https address with a host; none otherwise.
    static std::optional<QUrl> capturableUrl(const QString &urlString);

signals:
    void urlStringChanged();
    void changed();

private:
    QString m_urlString;
    std::optional<QImage> m_previewImage;
    bool m_loading = false;
    quint64 m_request = 0;
};

// Paints a preview model's picture filling the item (aspect kept, centred, clipped by
// the item). Empty while the model has no picture.
class URLSitePreviewImage : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *preview READ preview WRITE setPreview NOTIFY previewChanged)
public:
    explicit URLSitePreviewImage(QQuickItem *parent = nullptr);
    QObject *preview() const { return m_preview; }
    void setPreview(QObject *preview);
    void paint(QPainter *painter) override;
signals:
    void previewChanged();

private:
    QPointer<URLSitePreviewModel> m_preview;
};

} // namespace zenk
