import QtQuick
import QtQuick.Controls

// An item or toggle of a SiteEntryMenu, as its entry describes it; choosing it reports
// the entry's action and argument.
MenuItem {
    id: entryItem
    required property var modelData
    signal picked(string action, string argument)
    text: entryItem.modelData.title
    checkable: entryItem.modelData.checkable
    checked: entryItem.modelData.checked
    enabled: entryItem.modelData.enabled
    onTriggered: entryItem.picked(entryItem.modelData.action, entryItem.modelData.argument)
}
