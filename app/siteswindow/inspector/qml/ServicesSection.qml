pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// "Services": one menu per .env category, the database row and its picker.
ColumnLayout {
    id: block
    property var section
    spacing: 8
    Component.onCompleted: {}

    Label {
        text: block.section ? block.section.heading : ""
        font.bold: true
    }
    InspectorSection {
        Layout.fillWidth: true
        ColumnLayout {
            visible: block.section ? !block.section.isTorvane : false
            spacing: 10
            Layout.fillWidth: true
            Label {
                objectName: "notTorvane"
                Layout.fillWidth: true
                text: block.section ? block.section.notTorvaneText : ""
                wrapMode: Text.Wrap
                font.pixelSize: Theme.captionFontSize
            }
            Button {
                text: block.section ? block.section.manageTitle : ""
                onClicked: block.section.openServicesSettings()
            }
        }
        Repeater {
            model: block.section && block.section.isTorvane ? block.section.rows : []
            delegate: ColumnLayout {
                id: row
                required property var modelData
                required property int index
                Layout.fillWidth: true
                MenuSeparator {
                    Layout.fillWidth: true
                    visible: row.index > 0
                }
                RowLayout {
                    Layout.fillWidth: true
                    Label {
                        text: row.modelData.title
                        Layout.fillWidth: true
                    }
                    RowLayout {
                        visible: row.modelData.installing
                        ProgressBar {
                            Layout.preferredWidth: 90
                            value: row.modelData.progress
                        }
                        Label {
                            text: row.modelData.installingText
                            font.pixelSize: Theme.captionFontSize
                        }
                    }
                    Button {
                        objectName: "serviceMenu_" + row.modelData.category
                        visible: !row.modelData.installing
                        Layout.preferredWidth: 110
                        text: row.modelData.label
                        onClicked: menu.popup()
                        Menu {
                            id: menu
                            Repeater {
                                model: row.modelData.items
                                delegate: MenuItem {
                                    required property var modelData
                                    text: modelData.title
                                    enabled: modelData.kind !== "divider"
                                    height: modelData.kind === "divider" ? 6 : implicitHeight
                                    onTriggered: block.section.chooseMenuItem(row.modelData.category, modelData.kind, modelData.id)
                                }
                            }
                        }
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    visible: row.modelData.category === "database" && block.section.databaseDisplayName !== ""
                    Button {
                        objectName: "databaseName"
                        flat: true
                        text: block.section.databaseDisplayName
                        enabled: block.section.databaseOpens
                        font.family: Theme.monospaceFamily
                        font.pixelSize: Theme.captionFontSize
                        ToolTip.visible: hovered
                        ToolTip.text: block.section.databaseHelp
                        onClicked: block.section.openSiteDatabase()
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    Button {
                        objectName: "copyDatabasePassword"
                        flat: true
                        visible: block.section.canCopyDatabasePassword
                        text: block.section.copyPasswordTitle
                        font.pixelSize: Theme.captionFontSize
                        onClicked: block.section.copyDatabasePassword()
                    }
                    Button {
                        flat: true
                        visible: block.section.showChangeDatabase
                        text: block.section.changeTitle
                        font.pixelSize: Theme.captionFontSize
                        onClicked: block.section.changeDatabase()
                    }
                }
            }
        }
        MenuSeparator {
            Layout.fillWidth: true
            visible: block.section ? block.section.isTorvane : false
        }
        Button {
            flat: true
            visible: block.section ? block.section.isTorvane : false
            text: block.section ? block.section.manageLinkTitle : ""
            onClicked: block.section.openServicesSettings()
        }
        Label {
            objectName: "servicesEnvNotice"
            Layout.fillWidth: true
            visible: text !== ""
            text: block.section ? block.section.envNotice : ""
            wrapMode: Text.Wrap
            font.pixelSize: Theme.captionFontSize
        }
        Label {
            objectName: "servicesError"
            Layout.fillWidth: true
            visible: text !== ""
            text: block.section ? block.section.errorMessage : ""
            wrapMode: Text.Wrap
            font.pixelSize: Theme.captionFontSize
        }
    }

    DatabasePickerDialog {
        picker: block.section ? block.section.picker : null
        onCancelled: block.section.closePicker()
    }
}
