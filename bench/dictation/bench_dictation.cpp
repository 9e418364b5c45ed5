// Word error rate of dictation on spoken developer requests (espeak-ng, American English,
// 16 kHz): the installed general language model alone, as dictation used it first, the
// dictation model without a site, and the dictation model with the vocabulary of the
// fixture site's code, over the same audio in the same run. Two sets of sentences: general
// requests, and requests that name the fixture site's models, tables and controllers.
#include "SpokenDictation.h"
#include "dictation/SiteVocabulary.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

using namespace zenk;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto model = installedSpeechModel("en-US");
    if (!model) {
        std::fprintf(stderr, "the en-us speech model is not installed (scripts/setup)\n");
        return 1;
    }
    QElapsedTimer reading;
    reading.start();
    const QStringList vocabulary = siteCodePhrases(spoken::siteFolder());
    std::printf("site vocabulary: %lld phrases read in %lld ms: %s\n", qlonglong(vocabulary.size()), qlonglong(reading.elapsed()),
                qPrintable(vocabulary.join(", ")));

    struct Path {
        const char* name;
        DictationService::EngineFactory engine;
    };
    const Path paths[] = {
        {"general model (baseline)",
         [&](const QString&, const QStringList&, QString* e) { return makePocketSphinxEngine(*model, std::nullopt, e); }},
        {"dictation model, no site", [](const QString& locale, const QStringList&, QString* e) { return makeDictationEngine(locale, {}, e); }},
        {"dictation model, site words",
         [&](const QString& locale, const QStringList&, QString* e) { return makeDictationEngine(locale, vocabulary, e); }},
    };
    struct Set {
        const char* name;
        const QStringList& sentences;
    };
    const Set sets[] = {{"general requests", spoken::sentences()}, {"site requests", spoken::siteSentences()}};
    for (const Set& set : sets) {
        QString error;
        const QByteArray audio = spoken::speak(set.sentences, &error);
        if (audio.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        std::printf("\n%s: %lld sentences, %.1f s of speech\n", set.name, qlonglong(set.sentences.size()), audio.size() / 32000.0);
        for (const Path& path : paths) {
            QElapsedTimer timer;
            timer.start();
            const auto result = spoken::errorRate(audio, set.sentences, path.engine, &error);
            if (!error.isEmpty()) {
                std::fprintf(stderr, "%s: %s\n", path.name, qPrintable(error));
                return 1;
            }
            std::printf("  %-28s WER %5.1f%% (%d errors / %d words), %.1f s\n    heard: %s\n", path.name, 100 * result.rate(),
                        result.errors, result.words, timer.elapsed() / 1000.0, qPrintable(result.heard));
        }
    }
    return 0;
}
