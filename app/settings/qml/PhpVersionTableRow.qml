import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Settings
import Zenk.Ui

// One version of the PHP versions table: the "Version" cell (the row's label) and the
// "Status" cell (the row's items in their order, and why the last action failed). A right
// click anywhere on the row opens the version's context menu. What shows is the row's.
Item {
    id: tableRow
    required property PhpVersionRow row
    required property PhpSettingsModel settings
    readonly property var items: tableRow.row.items
    objectName: "phpVersionRow_" + tableRow.row.version
    Layout.fillWidth: true
    Layout.preferredHeight: 28
    implicitHeight: 28

    // A row that comes into view asks whether its version has a newer build.
    Component.onCompleted: tableRow.settings.rowShown(tableRow.row.version)

    RowLayout {
        anchors.fill: parent
        spacing: 5

        Label {
            objectName: "phpVersionLabel"
            Layout.preferredWidth: 160
            elide: Text.ElideRight
            color: Theme.text
            font.pixelSize: Theme.bodyFontSize
            text: tableRow.row.label
        }
        Label {
            objectName: "phpVersionInstalled"
            visible: tableRow.items.indexOf("Installed") >= 0
            text: "Installed"
            color: "#34c759"
            font.weight: Font.Medium
            font.pixelSize: Theme.captionFontSize
        }
        ProgressBar {
            objectName: "phpVersionProgress"
            visible: tableRow.items.indexOf("progress") >= 0
            Layout.preferredWidth: 140
            from: 0
            to: 1.0
            value: tableRow.row.progress
        }
        Label {
            objectName: "phpVersionProgressLabel"
            visible: tableRow.items.indexOf("progress") >= 0
            text: tableRow.row.progressLabel
            color: Theme.secondaryText
            font.pixelSize: Theme.captionFontSize
        }
        Button {
            objectName: "phpVersionInstall"
            visible: tableRow.items.indexOf("Install") >= 0
            text: "Install"
            font.pixelSize: Theme.captionFontSize
            onClicked: tableRow.settings.install(tableRow.row.version)
        }
        Button {
            objectName: "phpVersionUpdate"
            visible: tableRow.items.indexOf("Update") >= 0
            text: "Update"
            font.pixelSize: Theme.captionFontSize
            onClicked: tableRow.settings.install(tableRow.row.version)
        }
        ActivityIndicator {
            objectName: "phpVersionBusy"
            active: tableRow.items.indexOf("busy") >= 0
            implicitWidth: 16
            implicitHeight: 16
        }
        Label {
            id: failureLabel
            objectName: "phpVersionFailure"
            visible: tableRow.row.failure.length > 0
            Layout.fillWidth: true
            text: tableRow.row.failure
            elide: Text.ElideRight
            color: Theme.destructive
            font.pixelSize: Theme.captionFontSize
            ToolTip.visible: failureHover.hovered && failureLabel.truncated
            ToolTip.text: tableRow.row.failure
            HoverHandler { id: failureHover }
        }
        Item { Layout.fillWidth: true; visible: tableRow.row.failure.length === 0 }
    }

    RightClickable {
        onRightClicked: position => {
            menu.entries = tableRow.row.menu
            menu.popup(tableRow, position)
        }
    }

    PhpVersionMenu {
        id: menu
        onPicked: action => tableRow.settings.menuAction(tableRow.row.version, action)
    }
}
