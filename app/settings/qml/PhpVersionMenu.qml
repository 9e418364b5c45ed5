import QtQuick
import QtQuick.Controls
import Qt.labs.qmlmodels

// Qt 6.4's linter cannot see that a delegate lives in its view's scope.
// qmllint disable unqualified
// The context menu of one PHP version's row, built from the entries its row hands over
// (items and separators, in the row's order). A chosen item reports its action.
Menu {
    id: menu
    property var entries: []
    signal picked(string action)

    Instantiator {
        model: menu.entries
        delegate: DelegateChooser {
            role: "kind"
            DelegateChoice {
                roleValue: "separator"
                MenuSeparator {}
            }
            DelegateChoice {
                MenuItem {
                    required property var modelData
                    objectName: "phpMenu_" + modelData.action
                    text: modelData.text
                    onTriggered: menu.picked(modelData.action)
                }
            }
        }
        onObjectAdded: (index, object) => menu.insertItem(index, object)
        onObjectRemoved: (index, object) => menu.removeItem(object)
    }
}
