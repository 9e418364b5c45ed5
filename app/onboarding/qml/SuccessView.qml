import QtQuick
import QtQuick.Controls
import Zenk.Onboarding
import Zenk.Ui

// The last step: the environment is ready, where the sites folder is, and the button that
// opens the sites window and closes this one.
Item {
    id: view
    required property OnboardingFlowModel flow

    Column {
        anchors.centerIn: parent
        width: Math.min(700, view.width - 100)
        spacing: 0

        Label {
            objectName: "successTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Let's Go!"
            color: OnboardingTheme.text
            font.pixelSize: 60
            font.weight: Font.Bold
        }
        Item { width: 1; height: 20 }
        Label {
            objectName: "successBody"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            textFormat: Text.RichText
            lineHeight: 1.3
            text: view.flow.successBodyHtml
            color: OnboardingTheme.secondaryGrey
            font.pixelSize: 18
            font.weight: Font.Light
        }
        Label {
            objectName: "localDomainWarning"
            width: parent.width
            topPadding: 16
            visible: view.flow.localDomainWarning !== ""
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            textFormat: Text.PlainText
            text: view.flow.localDomainWarning
            color: OnboardingTheme.accentRed
            font.pixelSize: 14
        }
        Item { width: 1; height: 24 }
        CustomButton {
            objectName: "getStartedButton"
            Accessible.name: "Let's get started"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 300
            contentItem: Item {
                implicitHeight: 24
                Label {
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Let's get started"
                    color: "white"
                    font.pixelSize: 16
                    font.weight: Font.Medium
                }
                Label {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: "➜"
                    color: "white"
                    font.pixelSize: 20
                }
            }
            onClicked: view.flow.getStarted()
        }
    }
}
