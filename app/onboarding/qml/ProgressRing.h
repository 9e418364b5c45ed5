#pragma once

#include <QColor>
#include <QQuickPaintedItem>

namespace zenk {

// A determinate circular progress indicator: a faint track and an arc clockwise from
// the top covering `value` (0..1) of the circle.
class ProgressRing : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
public:
    explicit ProgressRing(QQuickItem* parent = nullptr);

    double value() const { return m_value; }
    void setValue(double value);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);

    void paint(QPainter* painter) override;

signals:
    void valueChanged();
    void colorChanged();

private:
    double m_value = 0;
    QColor m_color = Qt::black;
};

// The Studio step's picture of a site with the Studio panel beside it. `saturation`
// 1 draws its colours, 0 draws them in grey (the step greys it out while Studio is off).
class StudioSiteMock : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double saturation READ saturation WRITE setSaturation NOTIFY saturationChanged)
public:
    explicit StudioSiteMock(QQuickItem* parent = nullptr);

    double saturation() const { return m_saturation; }
    void setSaturation(double value);
    // `color` with its saturation scaled towards its own grey (Rec. 709 luma).
    static QColor desaturated(const QColor& color, double saturation);

    void paint(QPainter* painter) override;

signals:
    void saturationChanged();

private:
    double m_saturation = 1;
};

} // namespace zenk
