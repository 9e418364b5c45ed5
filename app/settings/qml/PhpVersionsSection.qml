pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Settings
import Zenk.Ui

// The PHP pane's upper part: every PHP version the product knows with its state and
// actions, the switch of the daily PHP update check and the framework installer's row,
// and the alert that "Delete" on a version picks. What shows is the model's.
ColumnLayout {
    id: section
    required property PhpSettingsModel model
    readonly property var installerItems: section.model.installerItems
    Layout.fillWidth: true
    spacing: 20

    Component.onCompleted: section.model.shown()

    SettingsSectionPanel {
        ColumnLayout {
            objectName: "phpVersions"
            Layout.fillWidth: true
            spacing: 2
            Label {
                text: "Available Versions"
                color: Theme.text
                font.pixelSize: Theme.bodyFontSize
                font.bold: true
            }
            Label {
                text: "Install, update and manage PHP."
                color: Theme.secondaryText
                font.pixelSize: Theme.captionFontSize
            }
            Rectangle {
                objectName: "phpVersionsTable"
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacing
                Layout.preferredHeight: section.model.tableHeight
                radius: 8
                clip: true
                color: "transparent"
                border.width: 1
                border.color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.12)

                ColumnLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    spacing: 0

                    RowLayout {
                        Layout.preferredHeight: 32
                        spacing: 5
                        Label { Layout.preferredWidth: 160; text: "Version"; color: Theme.secondaryText; font.pixelSize: Theme.captionFontSize }
                        Label { Layout.fillWidth: true; text: "Status"; color: Theme.secondaryText; font.pixelSize: Theme.captionFontSize }
                    }
                    Repeater {
                        model: section.model.rows
                        delegate: PhpVersionTableRow {
                            id: versionDelegate
                            required property PhpVersionRow modelData
                            row: versionDelegate.modelData
                            settings: section.model
                        }
                    }
                    Item { Layout.fillHeight: true }
                }
            }
        }
    }

    SettingsSectionPanel {
        SettingsHorizontalRow {
            objectName: "phpUpdateNotifications"
            label: "Notify About PHP Updates:"
            Switch {
                id: updatesSwitch
                objectName: "phpUpdateNotificationsSwitch"
                checked: section.model.checkPhpUpdates
                onToggled: {
                    section.model.checkPhpUpdates = updatesSwitch.checked
                    // The model may keep its value (the pane is not ready yet).
                    updatesSwitch.checked = Qt.binding(() => section.model.checkPhpUpdates)
                }
            }
        }
        SettingsDivider {}
        ColumnLayout {
            objectName: "phpTorvaneInstaller"
            Layout.fillWidth: true
            spacing: 4
            // Each time the row comes into view it asks for a newer installer.
            Component.onCompleted: section.model.installerShown()

            SettingsHorizontalRow {
                label: "Torvane Installer"
                helpText: section.model.installerHelpText
                ProgressBar {
                    objectName: "phpTorvaneProgress"
                    visible: section.installerItems.indexOf("progress") >= 0
                    Layout.preferredWidth: 140
                    from: 0
                    to: 1.0
                    value: section.model.installerProgress
                }
                Label {
                    visible: section.installerItems.indexOf("progress") >= 0
                    text: "Downloading"
                    color: Theme.secondaryText
                    font.pixelSize: Theme.captionFontSize
                }
                Button {
                    objectName: "phpTorvaneUpdate"
                    visible: section.installerItems.indexOf("Update") >= 0
                    text: "Update"
                    onClicked: section.model.updateInstaller()
                }
            }
            Label {
                objectName: "phpTorvaneFailure"
                visible: section.model.installerFailure.length > 0
                Layout.fillWidth: true
                text: section.model.installerFailure
                wrapMode: Text.WordWrap
                color: Theme.destructive
                font.pixelSize: Theme.captionFontSize
            }
        }
    }

    Dialog {
        id: alert
        objectName: "phpVersionAlert"
        anchors.centerIn: Overlay.overlay
        width: 440
        modal: true
        closePolicy: Popup.CloseOnEscape
        title: section.model.alertTitle
        readonly property bool shown: section.model.alertVisible
        onShownChanged: {
            if (alert.shown)
                alert.open()
            else
                alert.close()
        }
        onClosed: section.model.dismissAlert()

        Label {
            objectName: "phpVersionAlertMessage"
            width: alert.availableWidth
            text: section.model.alertMessage
            wrapMode: Text.Wrap
        }
        footer: RowLayout {
            spacing: Theme.spacing
            Item { Layout.fillWidth: true }
            Button {
                objectName: "phpVersionAlertCancel"
                visible: section.model.alertCancellable
                Layout.bottomMargin: Theme.padding
                text: "Cancel"
                onClicked: section.model.dismissAlert()
            }
            Button {
                objectName: "phpVersionAlertButton"
                Layout.rightMargin: Theme.padding
                Layout.bottomMargin: Theme.padding
                text: section.model.alertButton
                palette.buttonText: section.model.alertDestructive ? Theme.destructive : Theme.text
                onClicked: {
                    if (section.model.alertDestructive)
                        section.model.confirmAlert()
                    else
                        section.model.dismissAlert()
                }
            }
        }
    }
}
