#include "shell/ToolbarCoordinator.h"

namespace zenk {

ToolbarCoordinator::ToolbarCoordinator(QList<ToolbarItem*> toolbarItems, QList<ToolbarItem*> extraItems, QObject* parent)
    : QObject(parent), m_toolbarItems(std::move(toolbarItems)), m_extraItems(std::move(extraItems))
{
}

QStringList ToolbarCoordinator::defaultItemIdentifiers() const
{
    QStringList ids;
    for (const ToolbarItem* item : m_toolbarItems)
        ids.append(item->identifier());
    return ids;
}

QStringList ToolbarCoordinator::allowedItemIdentifiers() const
{
    QStringList ids = defaultItemIdentifiers();
    for (const ToolbarItem* item : m_extraItems)
        ids.append(item->identifier());
    return ids;
}

ToolbarItem* ToolbarCoordinator::item(const QString& identifier) const
{
    if (identifier == flexibleSpace || identifier == space || identifier == inspectorTrackingSeparator)
        return nullptr;
    for (const QList<ToolbarItem*>* list : {&m_toolbarItems, &m_extraItems}) {
        for (ToolbarItem* item : *list) {
            if (item->identifier() == identifier)
                return item;
        }
    }
    return nullptr;
}

} // namespace zenk
