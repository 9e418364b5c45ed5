import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.InsightsWindow
import Zenk.Ui

// The window's toolbar: capture, clear, pin, order, settings and the search field.
ToolBar {
    id: bar
    required property DumpToolbarModel toolbar
    required property DumpViewController controller

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: Theme.spacing
        anchors.rightMargin: Theme.spacing
        spacing: Theme.toolbarSpacing

        Item { Layout.fillWidth: true }

        ToolbarButton {
            objectName: "captureToggle"
            icon.name: Symbols.iconName(bar.toolbar.captureSymbol)
            toolTip: bar.toolbar.captureHelp
            onClicked: bar.toolbar.toggleCapture()
        }
        ToolbarButton {
            objectName: "clearButton"
            icon.name: Symbols.iconName("trash")
            toolTip: "Clear Insights"
            onClicked: bar.toolbar.clear()
        }
        ToolbarButton {
            objectName: "pinButton"
            icon.name: Symbols.iconName(bar.toolbar.pinSymbol)
            enabled: bar.toolbar.pinAvailable
            toolTip: bar.toolbar.pinHelp
            onClicked: bar.toolbar.togglePin()
        }
        ToolbarButton {
            objectName: "orderButton"
            icon.name: Symbols.iconName(bar.toolbar.orderSymbol)
            // The order has no help text of its own: its title names it.
            toolTip: bar.toolbar.orderTitle
            onClicked: bar.toolbar.toggleOrder()
        }
        ToolbarButton {
            id: gear
            objectName: "settingsButton"
            icon.name: Symbols.iconName("gearshape")
            accessibleName: "Settings"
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
            Layout.preferredWidth: Theme.toolbarSearchWidth
            placeholderText: "Search"
            Accessible.name: "Search Insights"
            onTextEdited: bar.controller.controlTextDidChange(text)
            onAccepted: bar.controller.controlTextDidEndEditing(text, DumpViewController.ReturnMovement)
        }
    }
}
