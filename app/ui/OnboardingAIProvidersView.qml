import QtQuick
import Zenk.Ui
import QtQuick.Controls

// The AI providers step of the onboarding and of the what's-new tour. Connecting
// providers belongs to Studio's AI settings, which are not part of this build: the step
// says so and lets the user go on with its final button.
Item {
    id: view
    property string continueTitle: "Continue"
    property color bodyTextColor: OnboardingTheme.secondaryGrey
    property color accentColor: OnboardingTheme.accentRed
    signal continueClicked()

    Column {
        anchors.centerIn: parent
        width: Math.min(700, view.width - 100)
        spacing: 20

        Label {
            objectName: "aiProvidersTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Connect AI Providers"
            color: OnboardingTheme.text
            font.pixelSize: 48
            font.weight: Font.DemiBold
        }
        Label {
            objectName: "aiProvidersMissing"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: "Connecting AI providers is not built yet. You can go on without one."
            color: view.bodyTextColor
            font.pixelSize: 18
            font.weight: Font.Light
        }
        CustomButton {
            objectName: "aiProvidersContinue"
            anchors.horizontalCenter: parent.horizontalCenter
            text: view.continueTitle
            onClicked: view.continueClicked()
        }
    }
}
