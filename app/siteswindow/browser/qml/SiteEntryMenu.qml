import QtQuick
import QtQuick.Controls
import Qt.labs.qmlmodels

// Qt 6.4's linter cannot see that a delegate lives in its view's scope.
// qmllint disable unqualified
// A menu built from the entries a model hands over: items, toggles, separators and
// submenus. The caller sets `entries` as the menu opens, so that it shows the model's
// state of that moment. A chosen entry reports its action and argument.
Menu {
    id: menu
    property var entries: []
    signal picked(string action, string argument)

    Instantiator {
        model: menu.entries
        delegate: DelegateChooser {
            role: "kind"
            DelegateChoice {
                roleValue: "separator"
                MenuSeparator {}
            }
            DelegateChoice {
                roleValue: "submenu"
                SiteEntrySubmenu {
                    required property var modelData
                    title: modelData.title
                    entries: modelData.entries
                    onPicked: (action, argument) => menu.picked(action, argument)
                }
            }
            DelegateChoice {
                SiteEntryMenuItem {
                    onPicked: (action, argument) => menu.picked(action, argument)
                }
            }
        }
        // A submenu goes in as a menu (under an item of its own), the rest as items.
        onObjectAdded: (index, object) => object instanceof Menu ? menu.insertMenu(index, object) : menu.insertItem(index, object)
        onObjectRemoved: (index, object) => object instanceof Menu ? menu.removeMenu(object) : menu.removeItem(object)
    }
}
