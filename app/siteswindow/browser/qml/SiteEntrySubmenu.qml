import QtQuick
import QtQuick.Controls
import Qt.labs.qmlmodels

// Qt 6.4's linter cannot see that a delegate lives in its view's scope.
// qmllint disable unqualified
// A submenu of a SiteEntryMenu: its items, toggles and separators (the models nest
// menus one level deep). A chosen entry reports its action and argument.
Menu {
    id: submenu
    property var entries: []
    signal picked(string action, string argument)

    Instantiator {
        model: submenu.entries
        delegate: DelegateChooser {
            role: "kind"
            DelegateChoice {
                roleValue: "separator"
                MenuSeparator {}
            }
            DelegateChoice {
                SiteEntryMenuItem {
                    onPicked: (action, argument) => submenu.picked(action, argument)
                }
            }
        }
        onObjectAdded: (index, object) => submenu.insertItem(index, object)
        onObjectRemoved: (index, object) => submenu.removeItem(object)
    }
}
