#pragma once

namespace zenk {

// Gives the "Connect AI Providers" screen of the onboarding and the what's-new tour the AI
// settings' providers model, one per screen.
void installAiProvidersConnection();

} // namespace zenk
