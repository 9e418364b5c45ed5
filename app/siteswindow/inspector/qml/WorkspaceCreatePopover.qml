pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// The "+" button's popover: the database picker and Create when the site's folder can
// have workspaces, else why not with "Open in Terminal". The model decides which.
Popup {
    id: popover
    property var section
    readonly property var texts: popover.section ? popover.section.texts : ({})
    readonly property string mode: popover.section ? popover.section.popover : "closed"
    padding: 14
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: if (popover.section && popover.mode !== "closed") popover.section.closePopover()

    // Closing by a click outside drops a plain binding; this one follows the model again.
    Binding {
        target: popover
        property: "visible"
        value: popover.mode !== "closed"
    }

    Item {
        implicitWidth: popover.mode === "form" ? 300 : 280
        implicitHeight: popover.mode === "form" ? form.implicitHeight
                      : popover.mode === "checking" ? checking.implicitHeight : unavailable.implicitHeight

        RowLayout {
            id: checking
            objectName: "workspaceChecking"
            visible: popover.mode === "checking"
            width: parent.width
            spacing: 8
            ActivityIndicator {
                active: true
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
            }
            Label {
                Layout.fillWidth: true
                text: popover.texts.checking || ""
                color: Theme.secondaryText
            }
        }

        ColumnLayout {
            id: form
            objectName: "workspaceCreateForm"
            visible: popover.mode === "form"
            width: parent.width
            spacing: 10
            Label {
                text: popover.texts.newWorkspace || ""
                font.bold: true
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    text: popover.texts.database || ""
                    font.pixelSize: Theme.captionFontSize
                }
                RowLayout {
                    objectName: "workspaceDatabasePicker"
                    spacing: 0
                    Repeater {
                        model: popover.section ? popover.section.databaseModes : []
                        delegate: Button {
                            id: segment
                            required property var modelData
                            required property int index
                            text: segment.modelData.label
                            checkable: true
                            checked: popover.section ? popover.section.pickerIndex === segment.index : false
                            font.pixelSize: Theme.captionFontSize
                            onClicked: popover.section.choosePickerIndex(segment.index)
                        }
                    }
                }
                Label {
                    objectName: "workspaceDatabaseDescription"
                    Layout.fillWidth: true
                    text: popover.section ? popover.section.pickerDescription : ""
                    wrapMode: Text.Wrap
                    font.pixelSize: Theme.captionFontSize
                    color: Theme.secondaryText
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Item {
                    Layout.fillWidth: true
                }
                Button {
                    text: popover.texts.cancel || ""
                    onClicked: popover.section.closePopover()
                }
                Button {
                    objectName: "workspaceCreateButton"
                    text: popover.texts.create || ""
                    highlighted: true
                    onClicked: popover.section.create()
                }
            }
            Keys.onReturnPressed: popover.section.create()
        }

        InspectorUnavailableView {
            id: unavailable
            objectName: "workspaceUnavailable"
            visible: popover.mode === "unavailable"
            width: parent.width
            symbol: "arrow.triangle.branch"
            title: popover.section ? popover.section.unavailableTitle : ""
            message: popover.section ? popover.section.unavailableMessage : ""
            Button {
                text: popover.texts.openInTerminal || ""
                onClicked: popover.section.openTerminalFromPopover()
            }
        }
    }
}
