import QtQuick
import QtQuick.Controls
import Zenk.Onboarding
import Zenk.Ui

// The setup step: what is happening while PHP, Node.js and the services are set up, with
// a ring while something downloads, and a failure with "Try again". The flow starts the
// run when the step is entered and moves on when it is done; when Node.js could not be
// installed the step says so, and what to do later, and waits for "Continue".
Item {
    id: view
    required property OnboardingSetupManager manager

    Column {
        anchors.centerIn: parent
        width: Math.min(800, view.width - 100)
        spacing: 0

        Label {
            objectName: "setupTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Setting up Zenk"
            color: OnboardingTheme.text
            font.pixelSize: 60
            font.weight: Font.Bold
        }
        Item { width: 1; height: 20 }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(700, parent.width - 100)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            lineHeight: 1.3
            text: "Zenk is getting ready for you: We're downloading the latest PHP, Node.js and all required services. This only takes a moment."
            color: OnboardingTheme.secondaryGrey
            font.pixelSize: 20
            font.weight: Font.Light
        }
        Item { width: 1; height: 30 }

        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: parent.width
            height: 160

            ActivityIndicator {
                anchors.horizontalCenter: parent.horizontalCenter
                active: view.manager.phaseName === "idle" || (view.manager.phaseName === "done" && !view.manager.waitsForContinue)
            }
            SetupPhaseLabel {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: view.manager.phaseName === "downloadingPHP" && !view.manager.phpManager.hasDownloadingVersion
                label: "Preparing download…"
            }
            DownloadProgressView {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: view.manager.phaseName === "downloadingPHP" && view.manager.phpManager.hasDownloadingVersion
                value: view.manager.phpManager.overallProgress
                label: view.manager.phpManager.downloadLabel
                hint: "You can add more PHP versions later in the settings."
            }
            DownloadProgressView {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: view.manager.phaseName === "downloadingNode"
                value: view.manager.nodeManager.downloadProgress
                label: "Downloading Node.js…"
                hint: "You can add more Node.js versions later in the settings."
            }
            SetupPhaseLabel {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: view.manager.phaseName === "startingServices" && view.manager.nodeNotice.length === 0
                label: "Starting services…"
            }
            Column {
                anchors.horizontalCenter: parent.horizontalCenter
                width: parent.width
                visible: view.manager.nodeNotice.length > 0
                    && (view.manager.phaseName === "startingServices" || view.manager.phaseName === "done")
                spacing: 16
                Label {
                    objectName: "setupNodeNotice"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.min(implicitWidth, parent.width)
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: view.manager.nodeNotice
                    textFormat: Text.PlainText
                    color: OnboardingTheme.text
                    font.pixelSize: 16
                    topPadding: 10
                    bottomPadding: 10
                    leftPadding: 25
                    rightPadding: 25
                    background: Rectangle {
                        radius: 20
                        color: Qt.rgba(0.5, 0.5, 0.5, 0.1)
                    }
                }
                SetupPhaseLabel {
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: view.manager.phaseName === "startingServices"
                    label: "Starting services…"
                }
                OnboardingPrimaryButton {
                    objectName: "setupContinueButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: view.manager.waitsForContinue
                    title: "Continue"
                    onClicked: view.manager.continueAfterNotice()
                }
            }
            Column {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: view.manager.phaseName === "failed"
                spacing: 16
                Label {
                    objectName: "setupFailure"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: view.manager.failureMessage
                    textFormat: Text.PlainText
                    color: OnboardingTheme.accentRed
                    font.pixelSize: 16
                    font.weight: Font.Medium
                    topPadding: 10
                    bottomPadding: 10
                    leftPadding: 25
                    rightPadding: 25
                    background: Rectangle {
                        radius: height / 2
                        color: Qt.rgba(0.976, 0.2, 0.169, 0.1)
                    }
                }
                CustomButton {
                    objectName: "tryAgainButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Try again  ↻"
                    onClicked: view.manager.start()
                }
            }
        }
    }
}
