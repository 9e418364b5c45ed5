pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.Services

// The services popover of the sites toolbar: one row per stored service with Start or
// Stop, and the ways into the Services pane.
Popup {
    id: popover
    objectName: "servicesPopover"
    property ServicesPageModel page: ServicesUi.page
    width: 320
    padding: 0

    ColumnLayout {
        width: parent.width
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.topMargin: 12
            Layout.bottomMargin: 8
            Label {
                objectName: "popoverTitle"
                text: qsTr("Services")
                font.bold: true
                color: Theme.text
            }
            Item { Layout.fillWidth: true }
            ToolButton {
                objectName: "popoverAdd"
                visible: !popover.page.isEmpty
                icon.name: Symbols.iconName("plus")
                icon.color: Theme.iconColor
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Add Service")
                onClicked: {
                    popover.close()
                    popover.page.addFromPopover()
                }
            }
        }

        ScrollView {
            objectName: "popoverList"
            Layout.fillWidth: true
            Layout.preferredHeight: popover.page.popoverScrolls ? 308 : rowsColumn.implicitHeight
            visible: !popover.page.isEmpty
            clip: true
            ColumnLayout {
                id: rowsColumn
                width: 320
                spacing: 0
                Repeater {
                    model: popover.page.rows
                    delegate: ColumnLayout {
                        id: popRow
                        required property var modelData
                        required property int index
                        spacing: 0
                        Layout.fillWidth: true
                        Rectangle {
                            visible: popRow.index > 0
                            Layout.fillWidth: true
                            Layout.leftMargin: 14
                            Layout.rightMargin: 14
                            implicitHeight: 1
                            color: Theme.separator
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            Layout.preferredHeight: 44
                            Layout.leftMargin: 14
                            Layout.rightMargin: 14
                            spacing: 10
                            Item {
                                Layout.preferredWidth: 14
                                Layout.preferredHeight: 14
                                ActivityIndicator {
                                    anchors.fill: parent
                                    active: popRow.modelData.updating
                                }
                                ServiceStatusDot {
                                    anchors.centerIn: parent
                                    visible: !popRow.modelData.updating
                                    active: popRow.modelData.active
                                }
                            }
                            ColumnLayout {
                                spacing: 2
                                Label {
                                    objectName: "popoverRowName"
                                    text: popRow.modelData.name
                                    color: Theme.text
                                    font.pixelSize: 12
                                    font.weight: Font.Medium
                                }
                                Label {
                                    objectName: "popoverRowDetail"
                                    text: popRow.modelData.detailLine
                                    color: Theme.secondaryText
                                    font.family: Theme.monospaceFamily
                                    font.pixelSize: 10
                                }
                            }
                            Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
                            Button {
                                Layout.preferredWidth: 52
                                text: popRow.modelData.runTitle
                                enabled: popRow.modelData.runEnabled
                                onClicked: popover.page.toggleRunning(popRow.modelData.id)
                            }
                        }
                        TapHandler {
                            objectName: "popoverRowMenuTap"
                            acceptedButtons: Qt.RightButton
                            enabled: popRow.modelData.hasMenu
                            onTapped: rowMenu.popup()
                        }
                        Menu {
                            id: rowMenu
                            MenuItem {
                                text: qsTr("Copy Connection URL")
                                onTriggered: popover.page.copyConnectionURL(popRow.modelData.id)
                            }
                        }
                    }
                }
            }
        }

        Rectangle {
            visible: !popover.page.isEmpty
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.separator
        }
        Button {
            objectName: "manageServices"
            visible: !popover.page.isEmpty
            Layout.leftMargin: 14
            Layout.topMargin: 10
            Layout.bottomMargin: 10
            flat: true
            text: qsTr("Manage Services…")
            onClicked: {
                popover.close()
                popover.page.manageFromPopover()
            }
        }

        ColumnLayout {
            objectName: "popoverEmpty"
            visible: popover.page.isEmpty
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 8
            Layout.bottomMargin: 20
            spacing: 8
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("No services yet")
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: Theme.text
            }
            Label {
                objectName: "popoverEmptyMessage"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: qsTr("Add databases, caches, queues and search engines for your apps.")
                font.pixelSize: 12
                color: Theme.secondaryText
            }
            Button {
                objectName: "popoverEmptyAdd"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 4
                highlighted: true
                icon.name: Symbols.iconName("plus")
                icon.color: palette.buttonText
                text: qsTr("Add Service")
                onClicked: {
                    popover.close()
                    popover.page.addFromPopover()
                }
            }
        }
    }
}
