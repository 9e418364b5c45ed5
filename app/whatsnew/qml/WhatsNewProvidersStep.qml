import QtQuick
import Zenk.Ui
import Zenk.WhatsNew

// The tour's providers step: the shared providers view, whose final button ends the tour.
OnboardingAIProvidersView {
    id: view
    required property WhatsNewFlowModel flow
    continueTitle: "Start Building"
    Component.onCompleted: view.flow.providersShown()
    onContinueClicked: view.flow.finish()
}
