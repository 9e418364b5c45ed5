import QtQuick
import Zenk.Onboarding
import Zenk.Ui

// The onboarding's AI providers step: the shared providers view, going on through the flow.
OnboardingAIProvidersView {
    id: view
    required property OnboardingFlowModel flow
    onContinueClicked: view.flow.continueFromAiProviders()
}
