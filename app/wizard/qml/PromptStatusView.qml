import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.Wizard

// A build that runs, failed, was cancelled or is done: its title, the installer's step,
// the output, and the buttons that open the site or close the wizard.
Item {
    id: view
    // Nothing is drawn outside the card that hosts the view: the output gives up height.
    clip: true
    property WizardViewModel wizard: null
    readonly property WizardScreens screens: view.wizard ? view.wizard.screens : null
    readonly property string state_: view.screens ? view.screens.statusState : "building"
    readonly property color accent: Qt.rgba(0.976, 0.2, 0.169, 1)
    signal cancelRequested()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 28
        spacing: 14

        Item { Layout.fillHeight: !disclosure.expanded }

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
        Item {
            objectName: "successBadge"
            visible: view.state_ === "done"
            Layout.alignment: Qt.AlignHCenter
            Layout.rightMargin: 8
            implicitWidth: 52
            implicitHeight: 52
            scale: visible ? 1 : 0.5
            opacity: visible ? 1 : 0
            Behavior on scale { NumberAnimation { duration: 400; easing.type: Easing.OutBack } }
            Behavior on opacity { NumberAnimation { duration: 250 } }
            Image {
                anchors.fill: parent
                sourceSize.width: 104
                sourceSize.height: 104
                fillMode: Image.PreserveAspectFit
                source: UiHelpers.resourceIcon("TorvaneIcon")
            }
            Rectangle {
                x: parent.width - width / 2 + 8 - 12
                y: parent.height - height / 2 + 5 - 12
                width: 24
                height: 24
                radius: 12
                color: "white"
                Rectangle {
                    anchors.centerIn: parent
                    width: 20
                    height: 20
                    radius: 10
                    color: view.accent
                    Label {
                        anchors.centerIn: parent
                        text: "✓"
                        color: "white"
                        font.pixelSize: 13
                        font.bold: true
                    }
                }
            }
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
            Layout.maximumWidth: 540
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            text: view.screens ? view.screens.statusSubtitle : ""
            font.pixelSize: 13
            color: Theme.secondaryText
        }

        InstallerOutputDisclosure {
            id: disclosure
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            // Open, the output takes the height the card has left, up to its own.
            Layout.fillHeight: disclosure.expanded
            output: view.wizard ? view.wizard.installerOutput : null
            // The card makes room for the open output.
            onExpandedChanged: if (view.screens) view.screens.outputShown = disclosure.expanded
            Component.onCompleted: if (view.screens) view.screens.outputShown = disclosure.expanded
            maxWidth: 540
            maxHeight: 220
        }

        Item { Layout.fillHeight: !disclosure.expanded }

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

    // The burst over a build that has just succeeded: the screens decide when and where
    // every particle goes; each one flies out, then falls and fades.
    Item {
        objectName: "celebration"
        anchors.centerIn: parent
        width: 0
        height: 0
        Repeater {
            model: view.screens ? view.screens.celebrationParticles : []
            delegate: Rectangle {
                id: particle
                required property var modelData
                width: particle.modelData.shape === "strip" ? particle.modelData.size / 2 : particle.modelData.size
                height: particle.modelData.size
                radius: particle.modelData.shape === "circle" ? width / 2 : 1
                rotation: particle.modelData.shape === "triangle" ? 45 : 0
                color: particle.modelData.color
                SequentialAnimation {
                    running: true
                    PauseAnimation { duration: particle.modelData.delay }
                    ParallelAnimation {
                        NumberAnimation { target: particle; property: "x"; from: 0; to: particle.modelData.x; duration: particle.modelData.burstMs; easing.type: Easing.OutQuad }
                        NumberAnimation { target: particle; property: "y"; from: 0; to: particle.modelData.y; duration: particle.modelData.burstMs; easing.type: Easing.OutQuad }
                    }
                    ParallelAnimation {
                        NumberAnimation { target: particle; property: "y"; to: particle.modelData.y + particle.modelData.fall; duration: particle.modelData.fallMs; easing.type: Easing.InQuad }
                        NumberAnimation { target: particle; property: "opacity"; to: 0; duration: particle.modelData.fallMs }
                        NumberAnimation { target: particle; property: "rotation"; to: particle.modelData.rotation; duration: particle.modelData.fallMs }
                    }
                }
            }
        }
    }

    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        enabled: view.state_ === "done"
        onActivated: view.wizard.openCreatedSite()
    }
}
