import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.Wizard

// A build that runs, failed, was cancelled or is done: its title, the installer's step,
// the output, and the buttons that open the site or close the wizard.
Item {
    id: view
    property WizardViewModel wizard: null
    readonly property WizardScreens screens: view.wizard ? view.wizard.screens : null
    readonly property string state_: view.screens ? view.screens.statusState : "building"
    readonly property color accent: Qt.rgba(0.976, 0.2, 0.169, 1)
    signal cancelRequested()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 28
        spacing: 14

        Item { Layout.fillHeight: true }

        Item {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 260
            Layout.preferredHeight: 150
            visible: view.state_ === "building" && !disclosure.expanded
            GemSmokeView {
                anchors.fill: parent
                imageSource: UiHelpers.resourceIcon("ZenkIcon")
                textureResourceName: "GemSmokeZenk"
                preset: "transparent"
                smokeScale: 0.45
                edgeFade: 0.18
            }
        }
        Label {
            visible: view.state_ === "failed" || view.state_ === "cancelled"
            Layout.alignment: Qt.AlignHCenter
            text: "⚠"
            font.pixelSize: 44
            color: "orange"
        }
        Label {
            visible: view.state_ === "done"
            Layout.alignment: Qt.AlignHCenter
            text: "✓"
            font.pixelSize: 44
            color: view.accent
        }
        Label {
            objectName: "statusTitle"
            Layout.alignment: Qt.AlignHCenter
            text: view.screens ? view.screens.statusTitle : ""
            font.pixelSize: 18
            font.weight: Font.DemiBold
        }
        Label {
            objectName: "statusSubtitle"
            Layout.alignment: Qt.AlignHCenter
            text: view.screens ? view.screens.statusSubtitle : ""
            font.pixelSize: 13
            color: Theme.secondaryText
        }

        InstallerOutputDisclosure {
            id: disclosure
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            output: view.wizard ? view.wizard.installerOutput : null
            maxWidth: 540
            maxHeight: 220
        }

        Item { Layout.fillHeight: true }

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 10
            WizardButton {
                objectName: "openButton"
                visible: view.state_ === "done"
                primary: true
                text: view.screens ? view.screens.openButtonTitle : "Open Site"
                onClicked: view.wizard.openCreatedSite()
            }
            WizardButton {
                objectName: "doneButton"
                visible: view.state_ === "done"
                text: "Done"
                onClicked: view.wizard.finishWizard(view.wizard.createdHost)
            }
            WizardButton {
                objectName: "closeButton"
                visible: view.state_ === "failed" || view.state_ === "cancelled"
                text: "Close"
                onClicked: view.wizard.finishWizard("")
            }
            WizardButton {
                objectName: "cancelButton"
                visible: view.state_ === "building"
                text: "Cancel"
                onClicked: view.cancelRequested()
            }
        }
    }

    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        enabled: view.state_ === "done"
        onActivated: view.wizard.openCreatedSite()
    }
}
