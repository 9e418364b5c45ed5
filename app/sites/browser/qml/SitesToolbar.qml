import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.Sites

// Qt 6.4's linter cannot see that a delegate lives in its view's scope.
// qmllint disable unqualified
// The sites window's toolbar: the items the model lists, in its order.
ToolBar {
    id: toolbar
    required property SitesWindowModel model

    RowLayout {
        anchors.fill: parent
        spacing: 4

        // Every item the toolbar can hold, in order, made once (the search field keeps its
        // focus); the model decides which are present.
        Repeater {
            id: items
            model: toolbar.model.toolbarOrder

            delegate: Loader {
                id: slot
                required property string modelData
                required property int index
                readonly property string kind: toolbar.model.itemKind(modelData)
                objectName: "toolbar_" + modelData + "_" + index
                visible: toolbar.model.toolbarItems.includes(modelData)
                Layout.fillWidth: kind === "space"
                sourceComponent: kind === "space" ? spaceItem
                               : kind === "separator" ? separatorItem
                               : kind === "displayMode" ? displayModeItem
                               : kind === "viewOptions" ? viewOptionsItem
                               : kind === "search" ? searchItem
                               : kind === "inspector" ? inspectorItem
                               : buttonItem

                Component {
                    id: spaceItem
                    Item { implicitWidth: 8 }
                }
                Component {
                    id: separatorItem
                    ToolSeparator {}
                }
                Component {
                    id: buttonItem
                    ToolButton {
                        objectName: "toolbarButton_" + slot.modelData
                        text: toolbar.model.itemLabel(slot.modelData)
                        icon.name: toolbar.model.itemIcon(slot.modelData)
                        display: AbstractButton.TextBesideIcon
                        ToolTip.visible: hovered
                        ToolTip.text: toolbar.model.itemToolTip(slot.modelData)
                        onClicked: toolbar.model.activate(slot.modelData)
                    }
                }
                Component {
                    id: displayModeItem
                    Row {
                        objectName: "displayModeControl"
                        ToolButton {
                            objectName: "gridModeButton"
                            text: qsTr("Grid")
                            checkable: true
                            checked: toolbar.model.displayModeIndex === 0
                            ToolTip.visible: hovered
                            ToolTip.text: text
                            onClicked: toolbar.model.setDisplayModeIndex(0)
                        }
                        ToolButton {
                            objectName: "listModeButton"
                            text: qsTr("List")
                            checkable: true
                            checked: toolbar.model.displayModeIndex === 1
                            ToolTip.visible: hovered
                            ToolTip.text: text
                            onClicked: toolbar.model.setDisplayModeIndex(1)
                        }
                    }
                }
                Component {
                    id: viewOptionsItem
                    ToolButton {
                        id: optionsButton
                        objectName: "viewOptionsButton"
                        text: toolbar.model.itemLabel(slot.modelData)
                        icon.name: toolbar.model.itemIcon(slot.modelData)
                        icon.color: toolbar.model.viewOptionsTinted ? Theme.accent : Theme.text
                        display: AbstractButton.TextBesideIcon
                        ToolTip.visible: hovered
                        ToolTip.text: toolbar.model.itemToolTip(slot.modelData)
                        onClicked: {
                            optionsMenu.entries = toolbar.model.viewOptionsMenu()
                            optionsMenu.open()
                        }
                        SiteEntryMenu {
                            id: optionsMenu
                            y: optionsButton.height
                            onPicked: function (action, argument) { toolbar.model.triggerViewOption(action, argument) }
                        }
                    }
                }
                Component {
                    id: searchItem
                    TextField {
                        id: field
                        objectName: "sitesSearchField"
                        implicitWidth: 220
                        placeholderText: qsTr("Search")
                        text: toolbar.model.searchText
                        onTextEdited: toolbar.model.searchText = text
                        Keys.onTabPressed: function (event) {
                            event.accepted = toolbar.model.searchFieldCommand("tab")
                        }
                        Keys.onEscapePressed: function (event) {
                            event.accepted = toolbar.model.searchFieldCommand("escape")
                        }
                        Connections {
                            target: toolbar.model
                            function onSearchFocusRequested() { field.forceActiveFocus() }
                            function onSearchFocusReleased() { field.focus = false }
                        }
                    }
                }
                Component {
                    id: inspectorItem
                    ToolButton {
                        objectName: "inspectorButton"
                        text: toolbar.model.itemLabel(slot.modelData)
                        icon.name: toolbar.model.itemIcon(slot.modelData)
                        display: AbstractButton.TextBesideIcon
                        checkable: true
                        checked: toolbar.model.inspectorVisible
                        enabled: toolbar.model.inspectorEnabled
                        ToolTip.visible: hovered
                        ToolTip.text: toolbar.model.inspectorHelp
                        onClicked: toolbar.model.toggleInspector()
                    }
                }
            }
        }
    }
}
