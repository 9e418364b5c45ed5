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
    // The focus is taken once the item has settled in its window, never while it is being
    // placed: moving the focus in the middle of that leaves the window's polish bookkeeping
    // pointing at this item after its pane is unloaded, and the window's next polish then
    // reads a deleted item.
    if (change == ItemSceneChange && value.window)
        QMetaObject::invokeMethod(this, [this] {
            if (window())
                forceActiveFocus(Qt::OtherFocusReason);
        }, Qt::QueuedConnection);
}

} // namespace zenk
