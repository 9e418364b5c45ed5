#include "SymbolImage.h"

#include "rules/IconNames.h"

#include <QPainter>
#include <QQuickWindow>

namespace zenk {

SymbolImage::SymbolImage(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setImplicitSize(m_size, m_size);
    setAntialiasing(true);
}

void SymbolImage::setName(const QString& name)
{
    if (name == m_name)
        return;
    m_name = name;
    emit nameChanged();
    update();
}

void SymbolImage::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

void SymbolImage::setSize(int size)
{
    if (size == m_size)
        return;
    m_size = size;
    setImplicitSize(size, size);
    emit sizeChanged();
    update();
}

bool SymbolImage::known() const { return !iconnames::icon(m_name).isNull(); }

void SymbolImage::paint(QPainter* painter)
{
    if (width() < 1 || height() < 1)
        return;
    // The theme's symbolic drawing at the window's pixel density, filled with the colour.
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QImage image = iconnames::tintedImage(m_name, QSizeF(width(), height()).toSize(), ratio, m_color);
    if (image.isNull())
        return;
    // A theme may hold only smaller bitmaps: centre what it gave.
    const QSizeF shown = QSizeF(image.size()) / image.devicePixelRatio();
    painter->drawImage(QRectF(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown), image);
}

} // namespace zenk
