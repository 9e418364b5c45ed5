#include "ColorPickerMenuModel.h"

#include "rules/SegmentedPickerRules.h"

namespace zenk {

QStringList ColorPickerMenuModel::colors() const { return palette::colorNames(); }

void ColorPickerMenuModel::setSelectedColor(const QString& name)
{
    if (name == m_selected)
        return;
    m_selected = name;
    emit selectedColorChanged();
}

int ColorPickerMenuModel::columnWidth() const { return palette::dotColumnWidth; }

std::optional<QString> ColorPickerMenuModel::selection() const
{
    return m_selected.isEmpty() ? std::nullopt : std::optional<QString>(m_selected);
}

bool ColorPickerMenuModel::isSelected(const QString& name) const { return palette::isSelected(name, selection()); }

bool ColorPickerMenuModel::showsCheckMark(const QString& name, const QString& selected, bool hovered) const
{
    return palette::showsCheckMark(name, selected.isEmpty() ? std::nullopt : std::optional<QString>(selected), hovered);
}

int ColorPickerMenuModel::dotDiameter(bool hovered) const { return palette::dotDiameter(hovered); }

QColor ColorPickerMenuModel::colorValue(const QString& name, bool dark) const { return palette::color(name, dark); }

void ColorPickerMenuModel::tap(const QString& name)
{
    if (!palette::colorNames().contains(name))
        return;
    const QString chosen = palette::tapped(name, selection());
    setSelectedColor(chosen);
    emit picked(chosen);
}

} // namespace zenk
