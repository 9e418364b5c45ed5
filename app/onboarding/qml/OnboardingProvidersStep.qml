import QtQuick
import Zenk.Onboarding
import Zenk.Ui

// The onboarding's AI providers step: the shared providers view; its "Continue" is the
// footer's, as on the other steps, and going on records a skip when nothing is connected.
OnboardingAIProvidersView {
    id: view
    required property OnboardingFlowModel flow
    showsContinueButton: false
    Connections {
        target: view.flow
        function onLeavingAiProviders() { view.continueChosen() }
    }
}
