#pragma once

#include <memory>

namespace zenk {

class DevtoolsOrchestrator;
class ModelPickerStore;
class WizardViewModel;

// Feeds the new-site wizard's model picker from the studio's sidecar connection: the
// store's requests go out over the orchestrator's client (asking for a connection first),
// the sidecar's provider messages reach the store on the store's thread, and a connection
// that opens asks again. The orchestrator keeps its own handling of every message.
void connectModelPicker(const std::shared_ptr<DevtoolsOrchestrator>& studio, ModelPickerStore& store);

// Gives the wizard's prompt the device's dictation, when this build has it and the
// machine can dictate (a speech model for the language and an audio input).
void offerDictation(WizardViewModel& wizard);
// The site inspector's studio actions (its prompt box, new workspaces) go to the
// application's studio orchestrator; it may send once the model picker knows a model.
void installInspectorStudio(ModelPickerStore& store);

} // namespace zenk
