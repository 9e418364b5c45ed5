import QtQuick
import Zenk.Ui
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Onboarding

// The permission step: why the helper is needed on the left; on the right the launch at
// login switch and the helper's install row (Grant Access, Installing, Access Granted)
// with the error line of a failed install, its reason and the command that installs the
// helper by hand.
Item {
    id: view
    required property OnboardingFlowModel flow

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 90
        anchors.rightMargin: 90
        spacing: 100

        ColumnLayout {
            Layout.preferredWidth: 360
            Layout.maximumWidth: 360
            Layout.alignment: Qt.AlignVCenter
            spacing: 22
            Label {
                text: "Permissions"
                color: OnboardingTheme.accentRed
                font.pixelSize: 15
                font.weight: Font.DemiBold
                topPadding: 7
                bottomPadding: 7
                leftPadding: 14
                rightPadding: 14
                background: Rectangle {
                    radius: height / 2
                    color: Qt.rgba(0.976, 0.2, 0.169, 0.12)
                }
            }
            Label {
                objectName: "permissionsTitle"
                text: "Set up Zenk"
                color: OnboardingTheme.text
                font.pixelSize: 48
                font.weight: Font.DemiBold
            }
            Label {
                Layout.fillWidth: true
                text: "Zenk requires a small background helper to serve local domains and manage services."
                wrapMode: Text.WordWrap
                color: OnboardingTheme.secondaryGrey
                font.pixelSize: 14
                font.weight: Font.Light
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 0

            PermissionRow {
                Layout.fillWidth: true
                symbol: "power.circle.fill"
                iconColor: OnboardingTheme.accentRed
                title: "Launch at Login"
                subtitle: "We recommend to automatically start Zenk in the background so that your development environment just works."
                Switch {
                    objectName: "launchAtLoginSwitch"
                    Accessible.name: "Launch at Login"
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.right: parent.right
                    checked: view.flow.launchAtLogin.enabled
                    onToggled: view.flow.launchAtLogin.enabled = checked
                }
            }
            PermissionDivider { Layout.fillWidth: true }
            PermissionRow {
                Layout.fillWidth: true
                symbol: "gearshape.2.fill"
                iconColor: "black"
                title: "Install Helper Service"
                subtitle: "Required for local domains and services."

                PermissionStatusButton {
                    anchors.right: parent.right
                    visible: view.flow.installAccessory === "granted"
                    title: "Access Granted"
                    symbol: "checkmark"
                }
                Button {
                    id: grant
                    objectName: "grantAccessButton"
                    anchors.right: parent.right
                    width: 180
                    height: 44
                    visible: view.flow.installAccessory === "grant"
                    text: "Grant Access"
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    palette.buttonText: "white"
                    background: Rectangle {
                        radius: 10
                        color: Qt.rgba(0, 0, 0, 0.82)
                        opacity: grant.pressed ? 0.72 / 0.82 : 1
                    }
                    onClicked: view.flow.installHelper()
                }
                Rectangle {
                    id: installing
                    objectName: "installingIndicator"
                    anchors.right: parent.right
                    width: 180
                    height: 44
                    radius: 10
                    color: Qt.rgba(0, 0, 0, 0.08)
                    visible: view.flow.installAccessory === "installing"
                    Row {
                        anchors.centerIn: parent
                        spacing: 10
                        ActivityIndicator {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 26
                            height: 26
                            active: true
                        }
                        Label {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Installing"
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                        }
                    }
                }
            }
            Label {
                objectName: "helperErrorLine"
                Layout.fillWidth: true
                Layout.topMargin: 12
                visible: view.flow.showError
                horizontalAlignment: Text.AlignRight
                text: "We couldn't install the helper. Please try again."
                color: OnboardingTheme.accentRed
                font.pixelSize: 13
                font.weight: Font.Medium
            }
            Label {
                objectName: "helperErrorReason"
                Layout.fillWidth: true
                Layout.topMargin: 6
                visible: view.flow.helperErrorReason !== ""
                horizontalAlignment: Text.AlignRight
                wrapMode: Text.WordWrap
                text: view.flow.helperErrorReason
                color: OnboardingTheme.secondaryGrey
                font.pixelSize: 13
            }
            // Selectable, so the command can be copied into a terminal.
            TextEdit {
                objectName: "helperInstallCommand"
                Layout.fillWidth: true
                Layout.topMargin: 6
                visible: view.flow.helperInstallCommand !== ""
                readOnly: true
                selectByMouse: true
                horizontalAlignment: Text.AlignRight
                wrapMode: TextEdit.WrapAnywhere
                text: view.flow.helperInstallCommand
                color: OnboardingTheme.text
                font.family: OnboardingTheme.codeFont
                font.pixelSize: 12
            }
        }
    }
}
