pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.Services

// One stored service in the list: name, status, version and port, Start or Stop; a
// click selects it, a right click opens its menu.
Rectangle {
    id: row
    objectName: "serviceRow"
    required property var service
    required property ServicesPageModel page
    implicitHeight: content.implicitHeight + 16
    color: row.service.selected ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.12) : "transparent"

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: (mouse) => {
            row.page.select(row.service.id)
            if (mouse.button === Qt.RightButton)
                row.openMenu()
        }
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 8
        spacing: 10
        ColumnLayout {
            spacing: 2
            Label {
                objectName: "rowName"
                text: row.service.name
                color: Theme.text
                font.pixelSize: 12
                elide: Text.ElideRight
            }
            RowLayout {
                spacing: 4
                BusyIndicator {
                    visible: row.service.updating
                    running: visible
                    Layout.preferredWidth: 12
                    Layout.preferredHeight: 12
                }
                ServiceStatusDot {
                    visible: !row.service.updating
                    active: row.service.active
                }
                Label {
                    objectName: "rowStatusLine"
                    text: row.service.statusLine
                    color: Theme.secondaryText
                    font.family: Theme.monospaceFamily
                    font.pixelSize: 10
                }
            }
        }
        Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
        Button {
            objectName: "runButton"
            Layout.preferredWidth: 56
            text: row.service.runTitle
            enabled: row.service.runEnabled
            onClicked: row.page.toggleRunning(row.service.id)
        }
    }

    // The context menu is made when it is asked for: the rows are made again whenever the
    // list changes (a selection, a status), and a menu per row would slow every change.
    function openMenu() {
        const menu = menuComponent.createObject(row) as Menu
        menu.closed.connect(menu.destroy)
        menu.popup()
    }

    Component {
        id: menuComponent
        Menu {
            id: menu
            Instantiator {
                model: row.page.contextMenu(row.service.id)
                delegate: MenuItem {
                    required property var modelData
                    text: modelData.title
                    checkable: modelData.checkable
                    checked: modelData.checked
                    enabled: modelData.id !== ""
                    height: modelData.id === "" ? 8 : implicitHeight
                    onTriggered: row.page.triggerContextItem(row.service.id, modelData.id)
                }
                onObjectAdded: (index, object) => menu.insertItem(index, object)
                onObjectRemoved: (index, object) => menu.removeItem(object)
            }
            MenuItem {
                text: qsTr("Edit…")
                onTriggered: row.page.edit(row.service.id)
            }
        }
    }
}
