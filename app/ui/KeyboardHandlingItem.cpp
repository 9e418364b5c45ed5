#include "KeyboardHandlingItem.h"

#include <QKeyEvent>

namespace zenk {

KeyboardHandlingItem::KeyboardHandlingItem(QQuickItem* parent) : QQuickItem(parent)
{
    setFlag(ItemIsFocusScope, false);
    setActiveFocusOnTab(false);
}

void KeyboardHandlingItem::keyPressEvent(QKeyEvent* event)
{
    emit keyDown(event->key(), event->text(), int(event->modifiers()));
    event->accept();
}

void KeyboardHandlingItem::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange && value.window)
        forceActiveFocus(Qt::OtherFocusReason);
}

} // namespace zenk
