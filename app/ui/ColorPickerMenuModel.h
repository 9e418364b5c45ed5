#pragma once

#include <QColor>
#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace zenk {

// The palette of seven colour dots. It edits only `selectedColor` (a colour name, "" for
// none); saving and sending the choice is the caller's business (`picked`).
class ColorPickerMenuModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QStringList colors READ colors CONSTANT)
    Q_PROPERTY(QString selectedColor READ selectedColor WRITE setSelectedColor NOTIFY selectedColorChanged)
    Q_PROPERTY(int columnWidth READ columnWidth CONSTANT)

public:
    explicit ColorPickerMenuModel(QObject* parent = nullptr) : QObject(parent) {}

    QStringList colors() const;
    QString selectedColor() const { return m_selected; }
    void setSelectedColor(const QString& name);
    int columnWidth() const;

    Q_INVOKABLE bool isSelected(const QString& name) const;
    // `selected` is the current selection, passed so a binding follows it.
    Q_INVOKABLE bool showsCheckMark(const QString& name, const QString& selected, bool hovered) const;
    Q_INVOKABLE int dotDiameter(bool hovered) const;
    Q_INVOKABLE QColor colorValue(const QString& name, bool dark) const;
    // A click on a dot: a selected dot sets "clear" (deselects), any other its colour.
    Q_INVOKABLE void tap(const QString& name);

signals:
    void selectedColorChanged();
    void picked(const QString& name);

private:
    std::optional<QString> selection() const;
    QString m_selected;
};

} // namespace zenk
