#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace zenk {

// A piece of recognised speech: the running guess for the utterance being spoken, or the
// final text of one that ended.
struct SpeechResult {
    QString text;
    bool final = false;
    bool operator==(const SpeechResult&) const = default;
};

// Turns 16 kHz mono signed 16-bit PCM into text, one utterance after another.
class ISpeechEngine {
public:
    virtual ~ISpeechEngine() = default;
    // Readies the engine for audio; an error sentence when it cannot.
    virtual std::optional<QString> begin() = 0;
    // Feeds samples; gives the results they produced (a new guess, a final text when a
    // pause ended an utterance).
    virtual QList<SpeechResult> process(const qint16* samples, qsizetype count) = 0;
    // Ends the current utterance and gives its final text, if it had any.
    virtual QList<SpeechResult> end() = 0;
};

// The speech model of a locale ("en-US", "en_US"): its folder, or none when none is installed.
struct SpeechModel {
    QString acousticModel;
    QString languageModel;
    QString dictionary;
};
std::optional<SpeechModel> installedSpeechModel(const QString& locale);
// Locales with an installed model.
QStringList installedSpeechLocales();

// The on-device engine: PocketSphinx with the installed model. With a grammar file (JSGF),
// it recognises only what the grammar allows instead of the whole language model.
std::unique_ptr<ISpeechEngine> makePocketSphinxEngine(const SpeechModel& model, const std::optional<QString>& grammarFile,
                                                      QString* error);

} // namespace zenk
