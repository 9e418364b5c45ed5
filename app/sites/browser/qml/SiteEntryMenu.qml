import QtQuick
import QtQuick.Controls

// A menu built from the entries a model hands over: items, toggles, separators and
// submenus. A chosen entry reports its action and argument.
Menu {
    id: menu
    signal picked(string action, string argument)

    function openWith(entries) {
        menu.fill(entries)
        menu.open()
    }
    function popupWith(entries) {
        menu.fill(entries)
        menu.popup()
    }
    function fill(entries) {
        while (menu.count > 0) {
            const old = menu.takeItem(0)
            if (old)
                old.destroy()
        }
        for (const entry of entries) {
            if (entry.kind === "separator") {
                menu.addItem(separatorComponent.createObject(menu))
            } else if (entry.kind === "submenu") {
                // A submenu is one more menu of this kind, made when needed.
                const sub = Qt.createComponent("SiteEntryMenu.qml").createObject(menu, {"title": entry.title})
                sub.fill(entry.entries)
                sub["picked"].connect(menu.picked)
                menu.addMenu(sub)
            } else {
                const item = itemComponent.createObject(menu, {
                    "text": entry.title,
                    "checkable": entry.checkable,
                    "checked": entry.checked,
                    "enabled": entry.enabled
                })
                const action = entry.action
                const argument = entry.argument
                item.triggered.connect(() => menu.picked(action, argument))
                menu.addItem(item)
            }
        }
    }

    Component {
        id: separatorComponent
        MenuSeparator {}
    }
    Component {
        id: itemComponent
        MenuItem {}
    }
}
