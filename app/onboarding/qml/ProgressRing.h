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

} // namespace zenk
