/*
 * Turns audio samples into text with PocketSphinx and finds the speech models installed on the
 * computer. makeDictationEngine() looks up the locale's model, adds phrases and vocabulary for
 * English, and hands it to makePocketSphinxEngine(), which loads a decoder. Loading either
 * restricts the decoder to a grammar or swaps its language model for a weighted mix, whose added
 * parts bigramLanguageModel() writes as ARPA text. After a successful load, begin(), process() and
 * end() work on one utterance at a time and share its flags and last guess.
 */
#include "dictation/SpeechEngine.h"

#include "dictation/DictationService.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>

#include <cmath>
#include <map>
#include <vector>

namespace zenk {

namespace {

const char* const modelRoot = "/usr/share/pocketsphinx/model";

// The share of the phrases' model in the mix; the rest is the general model's. Measured
// with bench_dictation: lower lets look-alike words from the general model win again,
// higher turns words outside the phrases into noise.
constexpr float phraseWeight = 0.7f;
// The share of the site's vocabulary, taken from the general model's. Measured with
// bench_dictation: more did not hear the site's names better.
constexpr float vocabularyWeight = 0.1f;

// Owns one decoder and its configuration. load() must succeed before begin(), process() or end()
// is called, since these use m_decoder without checking it.
class PocketSphinxEngine final : public ISpeechEngine {
public:
    ~PocketSphinxEngine() override
    {
        // Either pointer may still be null here, because load() can fail halfway and leaves the
        // clean-up to this destructor.
        if (m_decoder) ps_free(m_decoder);
        if (m_config) cmd_ln_free_r(m_config);
    }

    // Needs a non-null error, which it writes only on failure. A grammar takes precedence: with
    // one, the model's phrases and vocabulary are not used.
    bool load(const SpeechModel& model, const std::optional<QString>& grammar, QString* error)
    {
        // Named byte arrays keep the encoded paths alive while cmd_ln_init() reads the raw
        // pointers.
        const QByteArray hmm = QFile::encodeName(model.acousticModel), lm = QFile::encodeName(model.languageModel),
                         dict = QFile::encodeName(model.dictionary);
        // The closing nullptr ends the variable argument list; without it the call would read past
        // its arguments.
        m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                               dict.constData(), "-logfn", "/dev/null", nullptr);
        if (!m_config) {
            *error = QStringLiteral("The speech model could not be read.");
            return false;
        }
        m_decoder = ps_init(m_config);
        if (!m_decoder) {
            *error = QStringLiteral("The speech engine could not start.");
            return false;
        }
        if (grammar) {
            const QByteArray path = QFile::encodeName(*grammar);
            // Loading the grammar only registers it under a name; the second call makes it the
            // active search.
            if (ps_set_jsgf_file(m_decoder, "grammar", path.constData()) != 0 || ps_set_search(m_decoder, "grammar") != 0) {
                *error = QStringLiteral("The grammar %1 could not be read.").arg(*grammar);
                return false;
            }
        } else if ((!model.phrases.isEmpty() || !model.vocabulary.isEmpty())
                   && !mixInPhrases(model.phrases, pronounceable(model.vocabulary))) {
            *error = QStringLiteral("The dictation language model could not be built.");
            return false;
        }
        return true;
    }

    std::optional<QString> begin() override
    {
        // The flags change only after the decoder has accepted the new utterance, so a failed
        // start leaves m_inUtterance as it was.
        if (ps_start_utt(m_decoder) != 0)
            return QStringLiteral("The speech engine could not start.");
        m_inUtterance = true;
        m_inSpeech = false;
        m_lastGuess.clear();
        return std::nullopt;
    }

    // Gives at most one running guess or one final text per call. A guess is reported only when it
    // differs from the last one, so silence at the start, with an empty guess, yields nothing.
    QList<SpeechResult> process(const qint16* samples, qsizetype count) override
    {
        QList<SpeechResult> results;
        // begin() returns a value only on failure. The samples of this call are then dropped, and
        // the next call tries to start again.
        if (!m_inUtterance && begin())
            return results;
        // The first FALSE runs the search along with the audio, so that a guess is ready below;
        // the second says that more audio of this utterance may follow.
        ps_process_raw(m_decoder, samples, static_cast<size_t>(count), FALSE, FALSE);
        const bool inSpeech = ps_get_in_speech(m_decoder) != 0;
        if (m_inSpeech && !inSpeech) {
            // A pause after speech ends the utterance; the next one starts at once.
            results += end();
            begin();
        } else if (const QString guess = hypothesis(); guess != m_lastGuess) {
            m_lastGuess = guess;
            results.append({guess, false});
        }
        // Kept for the next call, where a change from true to false marks the pause. Silence
        // before the first word therefore ends nothing.
        m_inSpeech = inSpeech;
        return results;
    }

    QList<SpeechResult> end() override
    {
        // Makes a second end() harmless: it gives no result instead of the same final text again.
        if (!m_inUtterance)
            return {};
        ps_end_utt(m_decoder);
        m_inUtterance = false;
        m_lastGuess.clear();
        // Read after ps_end_utt(), since the decoder settles its final hypothesis when the
        // utterance ends.
        const QString text = hypothesis();
        if (text.isEmpty())
            return {};
        return {{text, true}};
    }

private:
    // The phrases cut down to the runs of words the dictionary can pronounce; a word it
    // lacks that is two words it has joined ("webhook") is added with their sounds joined.
    QStringList pronounceable(const QStringList& phrases)
    {
        QStringList kept;
        for (const QString& phrase : phrases) {
            QStringList run;
            for (const QString& word : phrase.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                if (knows(word)) {
                    run << word;
                } else if (!run.isEmpty()) {
                    // An unknown word closes the run, so words on either side of it never count as
                    // neighbours. If only "foo" is unknown, "create foo table" gives "create" and
                    // "table", not "create table".
                    kept << run.join(QLatin1Char(' '));
                    run.clear();
                }
            }
            if (!run.isEmpty()) kept << run.join(QLatin1Char(' '));
        }
        return kept;
    }

    // Whether the decoder can pronounce the word, adding it to the dictionary if it splits into
    // two known words. The answer, yes or no, is cached in m_known, so each word is tried once.
    bool knows(const QString& word)
    {
        const auto known = m_known.find(word);
        if (known != m_known.end()) return known->second;
        const QByteArray bytes = word.toUtf8();
        QByteArray sounds = phones(bytes);
        // Both halves keep at least two bytes, so a word under four bytes is never split.
        // "webhook" has seven bytes and allows cuts 2 to 5; cut 3 gives "web" and "hook". The
        // first cut that works wins.
        for (qsizetype cut = 2; sounds.isEmpty() && cut + 2 <= bytes.size(); ++cut) {
            const QByteArray head = phones(bytes.left(cut)), tail = head.isEmpty() ? QByteArray() : phones(bytes.mid(cut));
            // FALSE puts off rebuilding the search for each word; mixInPhrases() builds a new one
            // once all words are in.
            if (!tail.isEmpty() && ps_add_word(m_decoder, bytes.constData(), (head + ' ' + tail).constData(), FALSE) >= 0)
                sounds = head + ' ' + tail;
        }
        return m_known[word] = !sounds.isEmpty();
    }

    // The word's pronunciation, or empty when the dictionary lacks it. PocketSphinx hands over an
    // allocated string, so it is copied and then freed.
    QByteArray phones(const QByteArray& word)
    {
        char* found = ps_lookup_word(m_decoder, word.constData());
        if (!found) return {};
        QByteArray sounds(found);
        ckd_free(found);
        return sounds;
    }

    // A search's model read from the ARPA text.
    ngram_model_t* readModel(const QByteArray& arpa)
    {
        QTemporaryFile file(QDir::tempPath() + QStringLiteral("/zenk-dictation-XXXXXX.lm"));
        // The flush matters: the model is read back through the file's path, so buffered text
        // would be missing from it.
        if (!file.open() || file.write(arpa) < 0 || !file.flush())
            return nullptr;
        const QByteArray path = QFile::encodeName(file.fileName());
        // Sharing the decoder's log base keeps the scores comparable with the general model's. The
        // temporary file is deleted on return, after the read.
        return ngram_model_read(m_config, path.constData(), NGRAM_ARPA, ps_get_logmath(m_decoder));
    }

    // Replaces the search with one over the general model interpolated with a model of the
    // phrases and one of the site's vocabulary. The general model is the one the decoder
    // already loaded, shared, not read twice.
    bool mixInPhrases(const QStringList& phrases, const QStringList& vocabulary)
    {
        ngram_model_t* general = ps_get_lm(m_decoder, ps_get_search(m_decoder));
        if (!general) return false;
        // The mix owns one reference to each model; the default search keeps its own.
        std::vector<ngram_model_t*> models{ngram_model_retain(general)};
        std::vector<QByteArray> names{"general"};
        std::vector<float32> weights{1.0f};
        // Appends one model and takes its weight from the general model's, so that the weights
        // still sum to 1: with both lists, 1.0 - 0.7 - 0.1 leaves the general model 0.2. An empty
        // list adds nothing and counts as success.
        const auto add = [&](const QStringList& sentences, const char* name, float weight) {
            if (sentences.isEmpty()) return true;
            ngram_model_t* model = readModel(bigramLanguageModel(sentences));
            if (!model) return false;
            models.push_back(model);
            names.emplace_back(name);
            weights.push_back(weight);
            weights.front() -= weight;
            return true;
        };
        ngram_model_t* mixed = nullptr;
        if (add(phrases, "phrases", phraseWeight) && add(vocabulary, "vocabulary", vocabularyWeight)) {
            std::vector<char*> nameData;
            // The library wants writable char pointers. They point into names, which must not
            // change until the set is built.
            for (QByteArray& name : names) nameData.push_back(name.data());
            mixed = ngram_model_set_init(m_config, models.data(), nameData.data(), weights.data(), int32(models.size()));
        }
        if (!mixed) {
            // Without a set nobody else owns these references, including the one retained on the
            // general model.
            for (ngram_model_t* model : models) ngram_model_free(model);
            return false;
        }
        // The search takes the mix over; the words pronounceable() added to the dictionary
        // are in it before the search is built.
        return ps_set_lm(m_decoder, "dictation", mixed) == 0 && ps_set_search(m_decoder, "dictation") == 0;
    }

    QString hypothesis()
    {
        int32 score = 0;
        // The text belongs to the decoder, so it is copied into a QString at once. Null means that
        // there is no hypothesis yet.
        const char* hyp = ps_get_hyp(m_decoder, &score);
        return hyp ? QString::fromUtf8(hyp).trimmed() : QString();
    }

    cmd_ln_t* m_config = nullptr;
    ps_decoder_t* m_decoder = nullptr;
    bool m_inUtterance = false;
    bool m_inSpeech = false;
    QString m_lastGuess;
    std::map<QString, bool> m_known;
};

QString modelFolderName(const QString& locale)
{
    return QString(locale).replace(QLatin1Char('_'), QLatin1Char('-')).toLower();
}

} // namespace

// For "en_US" this looks in the folder "en-us" for the directory "en-us" and the files
// "en-us.lm.bin" and "cmudict-en-us.dict". If one of the three is missing, the model counts as not
// installed.
std::optional<SpeechModel> installedSpeechModel(const QString& locale)
{
    const QString folder = QString::fromLatin1(modelRoot) + QLatin1Char('/') + modelFolderName(locale);
    const QString name = modelFolderName(locale);
    SpeechModel model;
    model.acousticModel = folder + QLatin1Char('/') + name;
    model.languageModel = folder + QLatin1Char('/') + name + QStringLiteral(".lm.bin");
    model.dictionary = folder + QStringLiteral("/cmudict-") + name + QStringLiteral(".dict");
    if (!QFileInfo(model.acousticModel).isDir() || !QFileInfo::exists(model.languageModel) || !QFileInfo::exists(model.dictionary))
        return std::nullopt;
    return model;
}

QStringList installedSpeechLocales()
{
    QStringList locales;
    for (const QString& entry : QDir(QString::fromLatin1(modelRoot)).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!installedSpeechModel(entry))
            continue;
        const QStringList parts = entry.split(QLatin1Char('-'));
        // Restores the usual spelling of a language and region pair: "en-us" becomes "en-US".
        // Names with no hyphen or several stay as they are.
        locales << (parts.size() == 2 ? parts[0] + QLatin1Char('-') + parts[1].toUpper() : entry);
    }
    return locales;
}

// With "open file" and "open tab", total is 6 and "open" is followed by two different words, once
// each. The reserved share is 0.5 * 2 / 2 = 0.5, so P(file | open) = 0.5 / 2 + 0.5 * 1/6 = 0.333.
// Both followers keep 0.667 and cover 0.333 of the unigrams, so the back-off weight is 0.333 /
// 0.667 = 0.5.
QByteArray bigramLanguageModel(const QStringList& sentences)
{
    // Absolute discounting: each seen bigram gives up this much of its count to the
    // unigram distribution, which the back-off weight then scales to sum to one.
    constexpr double discount = 0.5;
    const QString start = QStringLiteral("<s>"), stop = QStringLiteral("</s>");
    std::map<QString, int> unigrams;
    std::map<QString, std::map<QString, int>> bigrams;
    int total = 0;
    for (const QString& sentence : sentences) {
        QStringList words = sentence.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (QString& w : words) w = w.trimmed();
        words.removeAll(QString());
        if (words.isEmpty()) continue;
        words.prepend(start);
        words.append(stop);
        for (qsizetype i = 0; i < words.size(); ++i) {
            ++unigrams[words[i]];
            if (i > 0) {
                ++bigrams[words[i - 1]][words[i]];
                // Counts every word but the opening <s>, which is never predicted. Dividing by it
                // makes the unigram probabilities of the other words sum to 1.
                ++total;
            }
        }
    }
    // Without a single usable sentence the divisions below would be by zero; the caller gets an
    // empty text instead.
    if (!total) return {};
    const auto unigramP = [&](const QString& w) { return static_cast<double>(unigrams[w]) / total; };
    std::map<QString, double> backoff;
    QByteArray bigramLines;
    qsizetype bigramCount = 0;
    for (const auto& [history, next] : bigrams) {
        int seen = 0;
        for (const auto& [word, count] : next) seen += count;
        const double reserved = discount * static_cast<double>(next.size()) / seen;
        double kept = 0, covered = 0;
        for (const auto& [word, count] : next) {
            const double p = (count - discount) / seen + reserved * unigramP(word);
            kept += p;
            covered += unigramP(word);
            bigramLines += QByteArray::number(std::log10(p), 'f', 4) + '\t' + history.toUtf8() + ' ' + word.toUtf8() + '\n';
            ++bigramCount;
        }
        // A history followed by every word leaves nothing to back off to: in "a a", the word "a"
        // precedes both "a" and </s>, so covered reaches 1. The tiny floor avoids dividing by zero
        // and keeps the logarithm finite.
        backoff[history] = covered < 1.0 ? std::max(1e-9, (1.0 - kept) / (1.0 - covered)) : 1e-9;
    }
    QByteArray arpa = "\\data\\\nngram 1=" + QByteArray::number(qsizetype(unigrams.size())) + "\nngram 2="
                      + QByteArray::number(bigramCount) + "\n\n\\1-grams:\n";
    for (const auto& [word, count] : unigrams) {
        // -99 is the ARPA convention for a probability of zero, as <s> only serves as a history.
        const double p = word == start ? -99.0 : std::log10(unigramP(word));
        const auto b = backoff.find(word);
        // A word that is no history, such as </s>, gets the logarithm 0, a weight of 1.
        arpa += QByteArray::number(p, 'f', 4) + '\t' + word.toUtf8() + '\t'
                + QByteArray::number(b == backoff.end() ? 0.0 : std::log10(b->second), 'f', 4) + '\n';
    }
    return arpa + "\n\\2-grams:\n" + bigramLines + "\n\\end\\\n";
}

std::unique_ptr<ISpeechEngine> makePocketSphinxEngine(const SpeechModel& model, const std::optional<QString>& grammarFile,
                                                      QString* error)
{
    auto engine = std::make_unique<PocketSphinxEngine>();
    // load() writes its error unconditionally, while the caller may pass null, so the text goes
    // through a local string.
    QString why;
    if (!engine->load(model, grammarFile, &why)) {
        if (error) *error = why;
        return nullptr;
    }
    return engine;
}


std::unique_ptr<ISpeechEngine> makeDictationEngine(const QString& locale, const QStringList& vocabulary, QString* error)
{
    auto model = installedSpeechModel(locale);
    if (!model) {
        if (error) *error = DictationService::unavailableText();
        return nullptr;
    }
    // The phrases are English; other languages get their general model alone.
    if (locale.startsWith(QLatin1String("en"), Qt::CaseInsensitive)) {
        model->phrases = developerDictationPhrases();
        model->vocabulary = vocabulary;
    }
    return makePocketSphinxEngine(*model, std::nullopt, error);
}

} // namespace zenk
