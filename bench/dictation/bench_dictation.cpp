// Word error rate of dictation on spoken developer requests (espeak-ng, American English,
// 16 kHz): the installed general language model alone, as dictation used it before, against
// the engine dictation uses now, over the same audio in the same run.
#include "SpokenDictation.h"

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
    QString error;
    const QByteArray audio = spoken::speak(spoken::sentences(), &error);
    if (audio.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::printf("%lld sentences, %.1f s of speech\n", qlonglong(spoken::sentences().size()), audio.size() / 32000.0);

    struct Path {
        const char* name;
        DictationService::EngineFactory engine;
    };
    const Path paths[] = {
        {"general model (baseline)", [&](const QString&, QString* e) { return makePocketSphinxEngine(*model, std::nullopt, e); }},
        {"dictation model", [](const QString& locale, QString* e) { return makeDictationEngine(locale, e); }},
    };
    double rates[2] = {};
    for (int i = 0; i < 2; ++i) {
        QElapsedTimer timer;
        timer.start();
        const auto result = spoken::errorRate(audio, spoken::sentences(), paths[i].engine, &error);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s: %s\n", paths[i].name, qPrintable(error));
            return 1;
        }
        rates[i] = result.rate();
        std::printf("%-26s WER %5.1f%% (%d errors / %d words), %.1f s\n  heard: %s\n", paths[i].name, 100 * result.rate(),
                    result.errors, result.words, timer.elapsed() / 1000.0, qPrintable(result.heard));
    }
    std::printf("WER before %.1f%%, after %.1f%%, ratio %.2f\n", 100 * rates[0], 100 * rates[1], rates[1] / rates[0]);
    return 0;
}
