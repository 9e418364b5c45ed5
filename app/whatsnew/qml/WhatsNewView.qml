import QtQuick
import QtQuick.Controls
import Zenk.Ui
import Zenk.WhatsNew

// The general tour: white, the moving mesh at the bottom, the step's content (fading in
// when the step changes) and the footer. The arrow keys move the tour except on the
// providers step; Return presses the footer's button.
Item {
    id: root
    required property WhatsNewFlowModel flow

    Rectangle { anchors.fill: parent; color: "white" }
    MeshGradientBackground {
        objectName: "meshBackground"
        anchors.fill: parent
        shouldAnimate: true
        showsNoise: true
        showsTopSpots: true
    }

    // The step's view, made anew each time its step is entered.
    LoaderRequest {
        loader: content
        request: root.flow.stepRequest
        source: root.flow.stepView
        properties: root.flow.stepViewProperties
    }
    Component.onCompleted: root.flow.windowShown()

    Loader {
        id: content
        objectName: "stepLoader"
        anchors.fill: parent
        anchors.bottomMargin: 90
        onLoaded: fade.restart()
        NumberAnimation { id: fade; target: content; property: "opacity"; from: 0; to: 1; duration: 500; easing.type: Easing.InOutQuad }
    }

    OnboardingFooter {
        anchors.fill: parent
        dots: root.flow.dots
        description: root.flow.progressDescription
        hasBack: root.flow.hasBack
        hasButton: root.flow.hasFooterButton
        buttonTitle: root.flow.footerButtonTitle
        buttonDisabled: false
        onBackClicked: root.flow.goBack()
        onButtonClicked: root.flow.pressFooterButton()
    }

    Shortcut {
        sequence: "Left"
        enabled: root.flow.arrowKeysEnabled
        onActivated: root.flow.goBack()
    }
    Shortcut {
        sequence: "Right"
        enabled: root.flow.arrowKeysEnabled
        onActivated: root.flow.goForward()
    }
}
