#pragma once

#include <functional>

namespace zenk {

class DictationService;

// Gives the site inspector's "Build with AI" prompt a microphone button when this computer
// can dictate (a speech model for the language and an audio input): each composer gets its
// own button model, which writes what is said into the composer's prompt.
// `available` and `makeService` default to the device's (tests give scripted ones).
void offerPromptDictation(std::function<bool()> available = {}, std::function<DictationService*()> makeService = {});

} // namespace zenk
