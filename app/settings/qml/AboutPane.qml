import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Settings
import Zenk.Ui

// The About pane: icon, name, version, debug mode, links, and the developer sheet.
ColumnLayout {
    id: pane
    readonly property AboutModel model: SettingsPanes.about
    spacing: 20

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 25
        Layout.bottomMargin: 25
        spacing: 20
        Image {
            objectName: "aboutIcon"
            source: UiHelpers.resourceIcon("ZenkIcon")
            sourceSize.width: 150
            sourceSize.height: 150
            fillMode: Image.PreserveAspectFit
            MouseArea { anchors.fill: parent; onClicked: pane.model.iconClicked() }
        }
        ColumnLayout {
            Label { text: "Zenk"; color: Theme.text; font.pixelSize: 20; font.bold: true }
            TextEdit {
                objectName: "versionText"
                readOnly: true
                selectByMouse: true
                text: pane.model.versionText
                color: Theme.text
                font.pixelSize: 14
                font.weight: Font.Light
            }
            Label {
                objectName: "debugModeMarker"
                visible: pane.model.debugModeEnabled
                text: "Debug Mode Enabled"
                color: "red"
                font.pixelSize: 14
                font.bold: true
            }
        }
        Item { Layout.fillWidth: true }
    }
    SettingsDivider {}
    RowLayout {
        Layout.fillWidth: true
        Button { text: "Acknowledgements"; onClicked: pane.model.openAcknowledgements() }
        Item { Layout.fillWidth: true }
        Button { text: "Visit Website"; onClicked: pane.model.visitWebsite() }
    }

    Dialog {
        objectName: "debugSheet"
        visible: pane.model.showDebugInfo
        modal: true
        anchors.centerIn: Overlay.overlay
        onClosed: pane.model.showDebugInfo = false
        ColumnLayout {
            SettingsSectionPanel {
                SettingsHorizontalRow {
                    label: "Enable Debug Mode"
                    Switch {
                        checked: pane.model.debugModeEnabled
                        onToggled: pane.model.debugModeEnabled = checked
                    }
                }
                SettingsHorizontalRow {
                    label: "What's New Tour"
                    Button { text: "Reset"; onClicked: pane.model.resetWhatsNewTour() }
                }
                SettingsHorizontalRow {
                    label: "Show What's New Tour"
                    Button { text: "2.0"; onClicked: pane.model.showWhatsNew(false) }
                    Button { text: "2.1"; onClicked: pane.model.showWhatsNew(true) }
                }
                Label {
                    objectName: "whatsNewMessage"
                    visible: text.length > 0
                    text: pane.model.whatsNewMessage
                    color: Theme.alertRed
                }
            }
            RowLayout {
                Item { Layout.fillWidth: true }
                Button { text: "Done"; highlighted: true; onClicked: pane.model.showDebugInfo = false }
            }
        }
    }
}
