#pragma once

#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace zenk {

class SiteFaviconViewModel;

// Paints a favicon model's icon scaled to fit the item (aspect kept, centred). Empty
// while the model has no icon.
class SiteFaviconImage : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *favicon READ favicon WRITE setFavicon NOTIFY faviconChanged)
public:
    explicit SiteFaviconImage(QQuickItem *parent = nullptr);
    QObject *favicon() const;
    void setFavicon(QObject *favicon);
    void paint(QPainter *painter) override;
signals:
    void faviconChanged();
private:
    QPointer<SiteFaviconViewModel> m_favicon;
};

} // namespace zenk
