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
    // Sentences typical of what is dictated. When given, a bigram model of them is mixed
    // into the general language model so that their word sequences win over look-alikes;
    // words outside them are still recognised through the general model.
    QStringList phrases;
    // Names from the code being worked on, phrased aloud (siteCodePhrases()). Those whose
    // words the dictionary can pronounce form a third model in the mix, so that the
    // project's own nouns win over the general model's look-alikes.
    QStringList vocabulary;
};
std::optional<SpeechModel> installedSpeechModel(const QString& locale);
// Locales with an installed model.
QStringList installedSpeechLocales();

// The on-device engine: PocketSphinx with the installed model. With a grammar file (JSGF),
// it recognises only what the grammar allows instead of the whole language model.
std::unique_ptr<ISpeechEngine> makePocketSphinxEngine(const SpeechModel& model, const std::optional<QString>& grammarFile,
                                                      QString* error);

// What is said to coding agents, phrased aloud (see DictationPhrases.cpp).
const QStringList& developerDictationPhrases();

// The engine that dictation uses: the installed model of the locale, weighted towards
// developer dictation and the vocabulary of the code being worked on where the locale is
// English. None, with an error sentence, when the locale has no model.
std::unique_ptr<ISpeechEngine> makeDictationEngine(const QString& locale, const QStringList& vocabulary, QString* error);

// The ARPA text of a bigram model of the sentences (absolute discounting with back-off),
// lower-cased words split on white space, each sentence between <s> and </s>.
QByteArray bigramLanguageModel(const QStringList& sentences);

} // namespace zenk
