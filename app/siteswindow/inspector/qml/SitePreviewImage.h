#pragma once

#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace zenk {

class SitePreviewViewModel;

// Paints a preview view model's picture, scaled to fill the item (aspect kept, centred,
// clipped). Empty while the model has no picture.
class SitePreviewImage : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *preview READ preview WRITE setPreview NOTIFY previewChanged)
public:
    explicit SitePreviewImage(QQuickItem *parent = nullptr);
    QObject *preview() const;
    void setPreview(QObject *preview);
    void paint(QPainter *painter) override;
signals:
    void previewChanged();
private:
    QPointer<SitePreviewViewModel> m_preview;
};

} // namespace zenk
