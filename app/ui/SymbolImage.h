#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace zenk {

// A symbol drawn in one colour: the desktop theme's symbolic icon of the symbol (through
// the icon table) filled with `color`, so it follows the theme and the light or dark text.
//   name: the symbol ("chevron.right", "folder", …); nothing is drawn for an unknown name
//   color: its colour
//   size: the square's side (default 16)
class SymbolImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(int size READ size WRITE setSize NOTIFY sizeChanged)
    Q_PROPERTY(bool known READ known NOTIFY nameChanged)

public:
    explicit SymbolImage(QQuickItem* parent = nullptr);
    QString name() const { return m_name; }
    void setName(const QString& name);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    int size() const { return m_size; }
    void setSize(int size);
    bool known() const;
    void paint(QPainter* painter) override;

signals:
    void nameChanged();
    void colorChanged();
    void sizeChanged();

private:
    QString m_name;
    QColor m_color = QColor(QStringLiteral("#6e6e73"));
    int m_size = 16;
};

} // namespace zenk
