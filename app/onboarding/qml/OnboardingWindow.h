#pragma once

#include "onboarding/OnboardingEnvironment.h"

namespace zenk {

// Fills the shell's onboarding window with the first-run flow: its view and, for the
// window made, a flow model over the running application (start-up, helper, settings
// and windows through `hooks`).
void registerOnboardingWindow(SystemOnboardingEnvironment::Hooks hooks);

} // namespace zenk
