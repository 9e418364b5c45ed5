#include "shell/DictationWiring.h"

#include "dictation/DictationButton.h"
#include "siteswindow/inspector/InspectorPromptComposer.h"
#include "siteswindow/inspector/InspectorServices.h"

namespace zenk {

void offerPromptDictation(std::function<bool()> available, std::function<DictationService*()> makeService)
{
    if (!available) available = [] { return DictationService::isAvailable(); };
    InspectorServices::shared().promptDictation = [available, makeService](InspectorPromptComposer* composer) -> QObject* {
        if (!available()) return nullptr;
        auto* button = new DictationButton(makeService ? makeService() : nullptr, composer);
        // Dictation favours the names in the site's code.
        button->service()->setSiteFolder(composer->siteFolder());
        // The button and the composer hold one prompt: typing reaches the button (its
        // base for the next dictation), dictation reaches the composer.
        button->setPrompt(composer->prompt());
        QObject::connect(composer, &InspectorPromptComposer::changed, button,
                         [button, composer] { button->setPrompt(composer->prompt()); });
        QObject::connect(button, &DictationButton::promptChanged, composer,
                         [button, composer] { composer->setPrompt(button->prompt()); });
        return button;
    };
}

} // namespace zenk
