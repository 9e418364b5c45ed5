import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.Wizard
// Qt 6.4's linter cannot see that components and delegates live in this file's scope.
// qmllint disable unqualified

// The new-site wizard as the dashboard's composer card hosts it: the composer, the
// build status or the link flow, as the wizard's screens decide. Leaving a running
// installer or link command asks first, then stops it.
Item {
    id: root
    property WizardViewModel wizard: null
    // The host's close hook (the composer slot's requestClose), when there is one.
    property var host: null
    readonly property WizardScreens screens: root.wizard ? root.wizard.screens : null
    readonly property string screen: root.screens ? root.screens.screen : "composer"
    readonly property string linkScreen: root.screens ? root.screens.linkScreen : ""

    // The card grows with what it shows (the installer's output among it).
    implicitHeight: root.screens ? root.screens.cardHeight : 236

    // The wizard decides where Escape and Cancel lead; the view closes through its host
    // (a host-less view has nothing to close) and asks the user when the wizard says so.
    InvokeRequest { target: root.host; method: "requestClose"; request: root.wizard ? root.wizard.closeRequest : 0 }

    Shortcut {
        sequence: "Escape"
        enabled: root.wizard !== null && root.screen !== "composer"
        onActivated: root.wizard.goBack()
    }

    Loader {
        anchors.fill: parent
        active: root.screen === "composer"
        sourceComponent: PromptBuildView {
            wizard: root.wizard
            onLinkRequested: {
                root.wizard.optionsPresented = false
                root.wizard.linkProject = true
            }
        }
    }

    Loader {
        anchors.fill: parent
        active: root.screen === "status"
        sourceComponent: PromptStatusView {
            wizard: root.wizard
            onCancelRequested: cancelDialog.open()
        }
    }

    ColumnLayout {
        objectName: "linkLayout"
        anchors.fill: parent
        visible: root.screen === "link"
        spacing: 0

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 24
            spacing: 10

            Loader {
                Layout.fillWidth: true
                active: root.screen === "link" && root.linkScreen === "form"
                sourceComponent: LinkProjectView {
                    wizard: root.wizard
                    phpVersions: root.wizard ? root.wizard.phpVersions : []
                }
            }
            ColumnLayout {
                visible: root.linkScreen === "linking" || root.linkScreen === "failed"
                Layout.alignment: Qt.AlignHCenter
                ActivityIndicator {
                    Layout.alignment: Qt.AlignHCenter
                    active: root.linkScreen === "linking"
                }
                Label {
                    objectName: "linkStatus"
                    Layout.alignment: Qt.AlignHCenter
                    text: root.linkScreen === "linking" ? "Creating your Project…"
                          : (root.wizard && root.wizard.cancelled ? "The link was cancelled."
                                                                  : "There was an error creating your application…")
                }
                InstallerOutputDisclosure {
                    Layout.fillWidth: true
                    output: root.wizard ? root.wizard.installerOutput : null
                    maxHeight: 200
                }
            }
            ColumnLayout {
                visible: root.linkScreen === "done"
                Layout.alignment: Qt.AlignHCenter
                Image {
                    objectName: "linkedKitMark"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.margins: 8
                    Layout.preferredWidth: 80
                    Layout.preferredHeight: 80
                    sourceSize.width: 160
                    sourceSize.height: 160
                    fillMode: Image.PreserveAspectFit
                    source: root.wizard ? UiHelpers.resourceIcon(root.wizard.screens.starterKitIcon) : ""
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: "Your application was created successfully."
                    font.bold: true
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: "Build something amazing!"
                }
            }
            Item { Layout.fillHeight: true }
        }

        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator; opacity: 0.4 }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            Button {
                objectName: "linkCancel"
                visible: root.wizard !== null && !root.wizard.isFinished
                text: "Cancel"
                onClicked: root.wizard.cancel()
            }
            Item { Layout.fillWidth: true }
            Button {
                visible: root.wizard !== null && root.wizard.isFinished && !root.wizard.hasError
                text: "Open in Browser"
                onClicked: root.wizard.openLinkedSite()
            }
            Button {
                visible: root.wizard !== null && root.wizard.isFinished
                text: "Close"
                onClicked: root.wizard.finishWizard(root.wizard.resolvedSiteName)
            }
            Button {
                objectName: "linkPrevious"
                visible: root.wizard !== null && !root.wizard.isFinished
                enabled: root.wizard !== null && !root.wizard.isBusy
                text: "Previous"
                onClicked: root.wizard.linkProject = false
            }
            Button {
                objectName: "linkNext"
                visible: root.wizard !== null && !root.wizard.isFinished
                enabled: root.screens !== null && root.screens.canGoNext
                text: "Next"
                onClicked: root.wizard.linkNext()
            }
        }
    }

    Dialog {
        id: existsDialog
        objectName: "existsDialog"
        anchors.centerIn: parent
        modal: true
        width: 400
        title: "Application Exists"
        standardButtons: Dialog.Ok
        visible: root.wizard !== null && root.wizard.nameTakenConfirmationShown
        onClosed: root.wizard?.dismissNameTakenConfirmation()
        contentItem: Label {
            text: "An application with this name already exists.\nPlease choose a different project name."
        }
    }

    Dialog {
        id: cancelDialog
        objectName: "cancelDialog"
        anchors.centerIn: parent
        modal: true
        width: 400
        title: "Stop the installer?"
        visible: root.wizard !== null && root.wizard.cancelConfirmationShown
        onClosed: root.wizard?.dismissCancelConfirmation()
        contentItem: Label {
            text: "The project is not finished yet. Stopping now ends the installer."
            wrapMode: Text.Wrap
        }
        standardButtons: Dialog.Yes | Dialog.No
        onAccepted: root.wizard.cancelRun()
    }
}
