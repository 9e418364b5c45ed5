import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Insights

// The window's toolbar: capture, clear, pin, order, settings and the search field.
ToolBar {
    id: bar
    required property DumpToolbarModel toolbar
    required property DumpViewController controller

    RowLayout {
        anchors.fill: parent
        spacing: 4

        Item { Layout.fillWidth: true }

        ToolButton {
            objectName: "captureToggle"
            text: bar.toolbar.captureTitle
            checkable: true
            checked: bar.toolbar.capturing
            Accessible.name: bar.toolbar.captureHelp
            ToolTip.visible: hovered
            ToolTip.text: bar.toolbar.captureHelp
            onClicked: bar.toolbar.toggleCapture()
        }
        ToolButton {
            objectName: "clearButton"
            text: "Clear"
            ToolTip.visible: hovered
            ToolTip.text: "Clear Insights"
            onClicked: bar.toolbar.clear()
        }
        ToolButton {
            objectName: "pinButton"
            text: bar.toolbar.pinHelp
            onClicked: bar.toolbar.togglePin()
        }
        ToolButton {
            objectName: "orderButton"
            text: bar.toolbar.orderTitle
            onClicked: bar.toolbar.toggleOrder()
        }
        ToolButton {
            id: gear
            objectName: "settingsButton"
            text: "Settings"
            onClicked: bar.toolbar.toggleSettings()
            DumpSettingsPopover {
                y: gear.height
                toolbar: bar.toolbar
                visible: bar.toolbar.showPopover
                onClosed: bar.toolbar.showPopover = false
            }
        }
        TextField {
            objectName: "searchField"
            Layout.preferredWidth: 200
            placeholderText: "Search"
            onTextEdited: bar.controller.controlTextDidChange(text)
            onAccepted: bar.controller.controlTextDidEndEditing(text, DumpViewController.ReturnMovement)
        }
    }
}
