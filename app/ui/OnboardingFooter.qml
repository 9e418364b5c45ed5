import QtQuick
import Zenk.Ui

// The frame around a step: the back button at the top left (only with a back action),
// the dots centred 30 points above the bottom edge, and the trailing button on the same
// line, 34 points from the right edge.
Item {
    id: footer
    required property var dots
    required property string description
    required property bool hasBack
    required property bool hasButton
    required property string buttonTitle
    required property bool buttonDisabled
    signal backClicked()
    signal buttonClicked()

    OnboardingBackButton {
        id: back
        x: 34
        y: 58
        visible: opacity > 0
        opacity: footer.hasBack ? 1 : 0
        scale: footer.hasBack ? 1 : 0.92
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        Behavior on scale { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        onClicked: footer.backClicked()
    }

    OnboardingProgressIndicator {
        id: indicator
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.verticalCenter: button.visible ? button.verticalCenter : undefined
        anchors.bottom: button.visible ? undefined : parent.bottom
        anchors.bottomMargin: 30
        dots: footer.dots
        description: footer.description
    }

    OnboardingPrimaryButton {
        id: button
        anchors.right: parent.right
        anchors.rightMargin: 34
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 30
        visible: footer.hasButton
        title: footer.buttonTitle
        isDisabled: footer.buttonDisabled
        onClicked: footer.buttonClicked()
    }
}
