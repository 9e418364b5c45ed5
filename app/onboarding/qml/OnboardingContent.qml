import QtQuick
import Zenk.Ui
import Zenk.Onboarding

// The onboarding window's content: white, the moving mesh background, the current step
// (fading in over 0.5 s when the step changes) and the footer with back, dots and the
// step's button. Each time the window comes on screen the flow checks the helper.
Item {
    id: root
    required property OnboardingFlowModel model

    readonly property bool windowVisible: Window.window ? Window.window.visible : false
    onWindowVisibleChanged: {
        if (root.windowVisible)
            root.model.checkHelperOnAppear()
    }

    Rectangle {
        anchors.fill: parent
        color: "white"
    }
    MeshGradientBackground {
        objectName: "meshBackground"
        anchors.fill: parent
        shouldAnimate: true
        showsNoise: true
        showsTopSpots: true
    }

    // The step's view, made anew each time its step is entered.
    LoaderRequest {
        loader: step
        request: root.model.stepRequest
        source: root.model.stepView
        properties: root.model.stepViewProperties
    }

    Loader {
        id: step
        objectName: "stepLoader"
        anchors.fill: parent
        anchors.bottomMargin: 90
        onLoaded: fade.restart()
        NumberAnimation {
            id: fade
            target: step
            property: "opacity"
            from: 0
            to: 1
            duration: 500
            easing.type: Easing.InOutQuad
        }
    }

    OnboardingFooter {
        anchors.fill: parent
        dots: root.model.dots
        description: root.model.progressDescription
        hasBack: root.model.hasBack
        hasButton: root.model.hasFooterButton
        buttonTitle: root.model.footerButtonTitle
        buttonDisabled: root.model.footerButtonDisabled
        onBackClicked: root.model.back()
        onButtonClicked: root.model.footerAction()
    }
}
