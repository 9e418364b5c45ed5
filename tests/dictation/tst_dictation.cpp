// Dictation: the service's states, transcript and level over a scripted engine and audio,
// and the real on-device engine hearing synthesised speech through the service's audio seam.
#include "SpokenDictation.h"
#include "dictation/DictationButton.h"
#include "dictation/DictationService.h"
#include "dictation/SiteVocabulary.h"

#include "core/UserDefaults.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <cmath>

using namespace zenk;
using State = DictationService::State;

namespace {

// Audio that records whether it was closed (capture ended) and stays open otherwise.
class WatchedAudio : public QBuffer {
public:
    // The flag must outlive the audio, since the destructor writes to it too; the tests declare it
    // before the service that comes to hold the device. With endless false the bytes are a
    // recording that runs out, and the dictation is expected to stop by itself. With endless true
    // they stand for a live input that is merely quiet, and recording goes on.
    WatchedAudio(QByteArray bytes, bool* closed, bool endless) : m_closed(closed), m_endless(endless)
    {
        // QBuffer refuses new data while it is open, so setData() has to come before open().
        setData(std::move(bytes));
        open(QIODevice::ReadOnly);
    }
    // The base destructor can't reach the close() override, so audio that is destroyed without
    // being closed has to set the flag here.
    ~WatchedAudio() override { *m_closed = true; }
    // A sequential device, in Qt's terms, has no fixed size or end, as with a socket. This is the
    // one thing that tells the live input from the finished recording.
    bool isSequential() const override { return m_endless; }
    void close() override
    {
        *m_closed = true;
        QBuffer::close();
    }

private:
    bool* m_closed;
    bool m_endless;
};

// An engine that hands out a script of results, one step per process() call.
class ScriptedEngine : public ISpeechEngine {
public:
    // An inner list is what one process() call returns, whatever audio that call was given. The
    // flag in a result says whether its text is final (true) or still a guess that a later result
    // may replace.
    QList<QList<SpeechResult>> steps;
    std::optional<QString> beginError;
    QList<SpeechResult> atEnd;
    std::optional<QString> begin() override { return beginError; }
    // Once the script is used up, further calls return nothing, so extra reads of audio can't add
    // text to the transcript.
    QList<SpeechResult> process(const qint16*, qsizetype) override { return steps.isEmpty() ? QList<SpeechResult>{} : steps.takeFirst(); }
    QList<SpeechResult> end() override { return atEnd; }
};

// A sample takes two bytes: silence(8000) is 16,000 bytes, half a second at 16 kHz.
QByteArray silence(int samples) { return QByteArray(samples * 2, '\0'); }

QByteArray pcm(const QList<qint16>& samples)
{
    // The QByteArray constructor copies the bytes, so the result stays valid after the list is
    // gone.
    return QByteArray(reinterpret_cast<const char*>(samples.constData()), samples.size() * 2);
}

// The samples of a 16-bit mono WAV, resampled linearly to 16 kHz.
QByteArray wavTo16k(const QByteArray& wav)
{
    // 44 bytes is a plain WAV header: 12 for RIFF, 24 for the format chunk and 8 for the head of
    // the data chunk. The check also keeps the read at offset 24 within the bytes.
    if (wav.size() < 44 || !wav.startsWith("RIFF")) return {};
    quint32 rate = 0;
    // The sample rate is at offset 24 when the format chunk comes first: 12 bytes of RIFF header,
    // 8 of chunk head, 4 of format and channel count. memcpy avoids reading a number through a
    // pointer that may not be aligned.
    memcpy(&rate, wav.constData() + 24, 4);
    // Chunks follow the 12-byte RIFF header, each with a 4-byte name and a 4-byte size. Walking
    // them finds the samples even when another chunk comes before "data". Without a "data" chunk
    // the walk ends near or past the end of the bytes, mid() gives nothing and the result is
    // empty.
    qsizetype at = 12;
    while (at + 8 <= wav.size()) {
        quint32 size = 0;
        memcpy(&size, wav.constData() + at + 4, 4);
        if (wav.mid(at, 4) == "data") break;
        at += 8 + size;
    }
    const QByteArray data = wav.mid(at + 8);
    const auto* in = reinterpret_cast<const qint16*>(data.constData());
    const qsizetype n = data.size() / 2;
    QList<qint16> out;
    // t is a position among the input samples. At 22,050 Hz it moves by 1.378 a step, so output
    // sample 1 is in[1] plus 0.378 of the way to in[2]. Stopping before n - 1 keeps in[i + 1]
    // inside the data; since n is signed, no input at all gives no output.
    for (double t = 0; t < n - 1; t += rate / 16000.0) {
        const qsizetype i = static_cast<qsizetype>(t);
        out.append(static_cast<qint16>(in[i] + (in[i + 1] - in[i]) * (t - i)));
    }
    return pcm(out);
}

} // namespace

class DictationTest : public QObject {
    Q_OBJECT

private slots:
    void levels_data()
    {
        QTest::addColumn<QList<qint16>>("samples");
        QTest::addColumn<float>("level");
        QTest::newRow("silence") << QList<qint16>(400, 0) << 0.0f;
        // 50 of 32768 is about -56 dB, under the floor of the scale, so the level must be 0 and
        // not a negative number.
        QTest::newRow("below -50 dB") << QList<qint16>(400, 50) << 0.0f;
        QList<qint16> square;
        for (int i = 0; i < 400; ++i) square << (i % 2 ? qint16(-32768) : qint16(-32768));
        QTest::newRow("full-scale square") << square << 1.0f;
        // 3277 / 32768 is a tenth, or -20 dB. On a scale from -50 dB to 0 dB that is 30 / 50 =
        // 0.6. The RMS of a constant signal is the size of its sample, which lets the figure be
        // checked by hand.
        QTest::newRow("-20 dB") << QList<qint16>(400, 3277) << 0.6f;
    }

    void levels()
    {
        QFETCH(QList<qint16>, samples);
        QFETCH(float, level);
        // A tolerance is needed because 3277 / 32768 is 0.100006 and not exactly a tenth.
        QVERIFY(std::abs(DictationLevelMeter::normalized(samples.constData(), samples.size()) - level) < 0.001f);
    }

    void theLevelRisesAtOnceFallsSlowlyAndIsPublishedAtMostEveryInterval()
    {
        // The time is passed to update() in seconds, so the test sets the clock itself and needs
        // no waiting.
        DictationLevelMeter meter;
        const QList<qint16> loud(400, -32768), quiet(400, 0);
        QCOMPARE(meter.update(loud.constData(), loud.size(), 10.0), std::optional<float>(1.0f));
        // Smoothing goes on even when no value is published: the level drops here from 1.0 to 0.7,
        // keeping seven tenths for a quiet update.
        QCOMPARE(meter.update(quiet.constData(), quiet.size(), 10.05), std::nullopt); // 0.05 s later: kept
        QVERIFY(std::abs(meter.smoothed() - 0.7f) < 1e-6f);
        // 0.06 s after the last published value the next one is let out. It continues from the
        // unpublished 0.7, so 0.7 * 0.7 = 0.49; had the update at 10.05 been skipped altogether,
        // it would be 0.7.
        const auto next = meter.update(quiet.constData(), quiet.size(), 10.06);
        QVERIFY(next && std::abs(*next - 0.49f) < 1e-6f);
        // A rise isn't smoothed: one loud update takes the level from 0.49 straight back to 1.0.
        QVERIFY(std::abs(*meter.update(loud.constData(), loud.size(), 10.2) - 1.0f) < 1e-6f);
    }

    void transcriptsJoinFinalsAndReplaceTheGuess()
    {
        bool closed = false;
        // Ownership passes to the service when the factory below wraps this pointer, so the
        // factory may run just once in this test.
        auto* engine = new ScriptedEngine;
        // The 8,000 samples of silence make five reads of 0.1 s, one for each step of the script.
        engine->steps = {{{"hello", false}}, {{"hello", true}}, {{"big", false}}, {{"bright", false}}, {{"bright world", true}}};
        DictationService service([&](const QString&, QString*) { return std::make_unique<WatchedAudio>(silence(8000), &closed, false); },
                                 [&](const QString&, const QStringList&, QString*) { return std::unique_ptr<ISpeechEngine>(engine); });
        QStringList seen;
        // Connected before start(), because the whole dictation runs inside that call: no event
        // loop turns between start() and the checks.
        connect(&service, &DictationService::transcriptChanged, [&] { seen << service.transcript(); });
        service.start("en-US");
        // start() publishes the cleared transcript first. The final "hello" equals the guess
        // already shown, so it gives no signal, and five steps make four changes. "bright"
        // replaces the guess "big", while the final "hello" before it stays.
        QCOMPARE(seen, (QStringList{"", "hello", "hello big", "hello bright", "hello bright world"}));
        // The source ended: the dictation stopped with its text kept, and capture closed.
        QCOMPARE(service.state(), State::idle);
        QCOMPARE(service.transcript(), QStringLiteral("hello bright world"));
        QVERIFY(closed);
    }

    void failuresStopCaptureAndNameTheCause_data()
    {
        QTest::addColumn<QString>("failing"); // engine, begin, audio
        QTest::addColumn<QString>("message");
        // Here and in the "no input" row the factory returns null without writing to its error
        // argument, so the service's own general text is expected. An engine that fails in begin()
        // brings its own message, which must come through unchanged.
        QTest::newRow("no engine") << "engine" << "Dictation isn’t available on this computer.";
        QTest::newRow("engine cannot begin") << "begin" << "The speech engine could not start.";
        QTest::newRow("no input") << "audio" << "Dictation isn’t available on this computer.";
    }

    void failuresStopCaptureAndNameTheCause()
    {
        QFETCH(QString, failing);
        QFETCH(QString, message);
        bool closed = false, audioOpened = false;
        // Both factories read failing by reference at the time they are called, so one service can
        // fail first and work later.
        DictationService service(
            [&](const QString&, QString*) -> std::unique_ptr<QIODevice> {
                if (failing == "audio") return nullptr;
                // Set only when a device is really handed over, which tells "never opened" from
                // "opened and closed again".
                audioOpened = true;
                return std::make_unique<WatchedAudio>(silence(100), &closed, true);
            },
            [&](const QString&, const QStringList&, QString*) -> std::unique_ptr<ISpeechEngine> {
                if (failing == "engine") return nullptr;
                auto e = std::make_unique<ScriptedEngine>();
                if (failing == "begin") e->beginError = QStringLiteral("The speech engine could not start.");
                return e;
            });
        service.start("en-US");
        QCOMPARE(service.state(), State::error);
        QCOMPARE(service.errorMessage(), message);
        // Audio that was opened before the failure must be closed by now; if none was opened,
        // there is nothing to close and both flags are false. The check thus holds whichever of
        // the two factories the service calls first.
        QCOMPARE(closed, audioOpened);
        // A new start is accepted at once after an error.
        failing.clear();
        // With failing cleared, both factories succeed. The service must leave the error state
        // without a stop() in between.
        service.start("en-US");
        QCOMPARE(service.state(), State::recording);
        service.stop();
        QCOMPARE(service.state(), State::idle);
        // The message of the failed start must not outlast a dictation that worked.
        QCOMPARE(service.errorMessage(), QString());
        QVERIFY(closed);
    }

    void aSecondStartChangesNothingAndDestroyingTheServiceEndsCapture()
    {
        bool closed = false;
        int engines = 0;
        auto service = std::make_unique<DictationService>(
            [&](const QString&, QString*) { return std::make_unique<WatchedAudio>(silence(100), &closed, true); },
            [&](const QString&, const QStringList&, QString*) {
                // Counts factory calls: a second start that began afresh would ask for another
                // engine and make this 2.
                ++engines;
                auto e = std::make_unique<ScriptedEngine>();
                e->steps = {{{"keep", false}}};
                return std::unique_ptr<ISpeechEngine>(std::move(e));
            });
        service->start("en-US");
        QCOMPARE(service->state(), State::recording);
        QCOMPARE(service->transcript(), QStringLiteral("keep"));
        service->start("en-US");
        QCOMPARE(engines, 1);
        QCOMPARE(service->transcript(), QStringLiteral("keep"));
        // Capture is still open here, so the flag seen after reset() can come only from destroying
        // the service.
        QVERIFY(!closed);
        service.reset();
        QVERIFY(closed);
    }

    void theButtonJoinsTheTranscript_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<QString>("prompt");
        // One space is put in only when both sides have text and the base doesn't already end in
        // white space. A line feed counts as white space, so the dictated words begin the new line
        // without a space before them.
        QTest::newRow("after a letter") << "Make a blog" << "with tags" << "Make a blog with tags";
        QTest::newRow("after a space") << "Make a blog " << "with tags" << "Make a blog with tags";
        QTest::newRow("after a line feed") << "Make a blog\n" << "with tags" << "Make a blog\nwith tags";
        QTest::newRow("empty prompt") << "" << "with tags" << "with tags";
        QTest::newRow("empty transcript") << "Make a blog" << "" << "Make a blog";
    }

    void theButtonJoinsTheTranscript()
    {
        QFETCH(QString, base);
        QFETCH(QString, transcript);
        QFETCH(QString, prompt);
        QCOMPARE(DictationButton::joined(base, transcript), prompt);
    }

    // The prompt shows what was typed before the click and everything said since; a stop
    // keeps it; a failure shows on the button and the next click starts over; the button
    // going away ends the capture.
    void theButtonDrivesItsService()
    {
        bool closed = false;
        bool failAudio = false;
        // The engine factory copies this list at each start, so assigning a new one later scripts
        // the next dictation.
        QList<QList<SpeechResult>> script = {{{"one", false}}, {{"one two", true}}};
        auto* service = new DictationService(
            [&](const QString&, QString*) -> std::unique_ptr<QIODevice> {
                if (failAudio) return nullptr;
                return std::make_unique<WatchedAudio>(silence(100), &closed, true);
            },
            [&](const QString&, const QStringList&, QString*) {
                auto e = std::make_unique<ScriptedEngine>();
                e->steps = script;
                return std::unique_ptr<ISpeechEngine>(std::move(e));
            });
        // The button gets a plain pointer and this test never deletes the service, so destroying
        // the button has to be enough to end the capture, as the last check shows.
        auto button = std::make_unique<DictationButton>(service);
        QCOMPARE(button->symbol(), QStringLiteral("mic.fill"));
        QCOMPARE(button->help(), QStringLiteral("Dictate your prompt"));
        button->setPrompt("Make a blog");
        button->toggle();
        QCOMPARE(service->state(), State::recording);
        QCOMPARE(button->symbol(), QStringLiteral("stop.fill"));
        QCOMPARE(button->tone(), QStringLiteral("red"));
        QCOMPARE(button->help(), QStringLiteral("Stop dictation"));
        // The final "one two" takes the place of the guess "one", so the prompt doesn't read "one
        // one two". The space before it comes from the join with the typed text.
        QCOMPARE(button->prompt(), QStringLiteral("Make a blog one two"));
        button->toggle();
        QCOMPARE(service->state(), State::idle);
        QVERIFY(closed);
        // Setting the prompt after a stop replaces the whole text, dictated words included, and
        // this text is also the base of the next dictation.
        button->setPrompt("typed after");
        QCOMPARE(button->prompt(), QStringLiteral("typed after")); // no dictation: the prompt is the user's

        failAudio = true;
        button->toggle();
        // The audio factory returns null this time. The failed start must not touch the prompt,
        // and the button takes its help text from the service's general message.
        QCOMPARE(service->state(), State::error);
        QCOMPARE(button->tone(), QStringLiteral("orange"));
        QCOMPARE(button->help(), DictationService::unavailableText());
        QCOMPARE(button->prompt(), QStringLiteral("typed after"));

        failAudio = false;
        // Still true from the first dictation; without clearing it, the last check would pass even
        // if the second capture stayed open.
        closed = false;
        script = {{{"three", false}}};
        button->toggle();
        // The words of the first dictation don't come back: the base is what was typed since.
        QCOMPARE(button->prompt(), QStringLiteral("typed after three"));
        button.reset();
        QVERIFY(closed);
    }

    void preferences()
    {
        DictationService::setStoredInputDeviceId(QStringLiteral("usb-mic"));
        QCOMPARE(DictationService::storedInputDeviceId(), std::optional<QString>("usb-mic"));
        // A null id means no chosen device. The key itself must go, which the contains() check
        // tells apart from a stored empty value.
        DictationService::setStoredInputDeviceId(QString());
        QCOMPARE(DictationService::storedInputDeviceId(), std::nullopt);
        QVERIFY(!UserDefaults::contains("ai_dictation_input_device"));
        // A stored language wins over the system's locale, and removing it brings the system's
        // back. The test leaves neither key behind.
        UserDefaults::setValue("ai_dictation_language", "en-US");
        QCOMPARE(DictationService::preferredLocale(), QStringLiteral("en-US"));
        UserDefaults::remove("ai_dictation_language");
        QCOMPARE(DictationService::preferredLocale(), QLocale::system().name());
        // This needs the en-US speech model on the machine, as the engine tests below do; a locale
        // without a model gives an empty optional and not an error.
        QVERIFY(installedSpeechLocales().contains("en-US"));
        QVERIFY(!installedSpeechModel("xx-YY"));
    }

    // espeak-ng speaks the digits; the real engine with a digits grammar hears them
    // through the same seam the microphone uses.
    void theOnDeviceEngineHearsSpokenDigits()
    {
        const QString espeak = QStandardPaths::findExecutable("espeak-ng");
        QVERIFY2(!espeak.isEmpty(), "espeak-ng is not installed (scripts/setup)");
        const auto model = installedSpeechModel("en-US");
        QVERIFY2(model, "the en-us speech model is not installed (scripts/setup)");
        QTemporaryDir dir;
        const QString wav = dir.filePath("digits.wav");
        // QProcess::execute() waits for the program and returns its exit code, or a negative
        // number if it couldn't start or crashed, so 0 means that the file was written.
        QCOMPARE(QProcess::execute(espeak, {"-s", "140", "-w", wav, "one two three four five"}), 0);
        QFile f(wav);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Half a second of silence before the speech and a whole second after it, so the first
        // word doesn't begin with the audio and the last one is followed by a pause.
        const QByteArray audio = silence(8000) + wavTo16k(f.readAll()) + silence(16000);
        QVERIFY(audio.size() > 32000 * 1);
        const QString grammar = dir.filePath("digits.gram");
        QFile g(grammar);
        QVERIFY(g.open(QIODevice::WriteOnly));
        // The grammar allows one or more digit words in any order, so the engine must choose among
        // digits but isn't told which ones were said.
        g.write("#JSGF V1.0;\ngrammar digits;\n"
                "public <digits> = ( one | two | three | four | five | six | seven | eight | nine | zero | oh )+ ;\n");
        // Closing writes out the buffered text, which has to be on disk before the engine opens
        // the grammar by its path.
        g.close();

        bool closed = false;
        // The clock moves with the audio and not with real time. The recording is read faster than
        // it was spoken, and by the real clock the level meter would hold back most of its values.
        double audioTime = 0; // each read is 0.1 s of audio
        DictationService service([&](const QString&, QString*) { return std::make_unique<WatchedAudio>(audio, &closed, false); },
                                 [&](const QString&, const QStringList&, QString* error) { return makePocketSphinxEngine(*model, grammar, error); },
                                 [&] { return audioTime += 0.1; });
        QSignalSpy levels(&service, &DictationService::levelChanged);
        service.start("en-US");
        // The audio isn't endless, so the service goes idle by itself at its end. The generous
        // limit leaves room for a slow machine, as recognition is real work here.
        QTRY_COMPARE_WITH_TIMEOUT(service.state(), State::idle, 60000);
        QVERIFY2(service.errorMessage().isEmpty(), qPrintable(service.errorMessage()));
        const QStringList heard = service.transcript().split(' ', Qt::SkipEmptyParts);
        int found = 0;
        // Counts which of the five words occur as whole words, wherever they are. Three are
        // enough, since recognition of a synthetic voice isn't exact and the test is about the
        // path from audio to transcript.
        for (const char* word : {"one", "two", "three", "four", "five"})
            found += heard.contains(QLatin1String(word)) ? 1 : 0;
        qInfo() << "heard:" << service.transcript();
        QVERIFY2(found >= 3, qPrintable("heard: " + service.transcript()));
        QVERIFY(levels.size() > 0);
        QVERIFY(closed);
    }

    // The language model built from sentences: every history's continuations and its
    // back-off share add up to one, so that the engine reads it as a distribution.
    void theSentenceModelIsADistribution()
    {
        // The input mixes upper and lower case, has extra spaces and ends with an empty sentence.
        // Folded and trimmed, it has six words plus the two sentence marks, which makes 8
        // unigrams. The 9 different pairs include "a test" and "a route"; "add a" occurs twice but
        // is listed once.
        const QByteArray arpa = bigramLanguageModel({"Add a test", "add a route", "  fix   the test  ", ""});
        QVERIFY(arpa.startsWith("\\data\\\nngram 1=8\nngram 2=9\n"));
        QVERIFY(arpa.endsWith("\\end\\\n"));
        QHash<QByteArray, double> unigram, backoff;
        QList<QList<QByteArray>> bigrams;
        bool inBigrams = false;
        for (const QByteArray& line : arpa.split('\n')) {
            if (line == "\\2-grams:") inBigrams = true;
            const QList<QByteArray> fields = line.split('\t');
            // A unigram line has three fields: the base-10 logarithm of the probability, the word
            // and the logarithm of its back-off weight. Headings and counts have no tabs and are
            // passed over.
            if (fields.size() == 3 && !inBigrams) {
                unigram[fields[1]] = std::pow(10.0, fields[0].toDouble());
                backoff[fields[1]] = std::pow(10.0, fields[2].toDouble());
            } else if (fields.size() == 2 && inBigrams) {
                // Stored as probability, history, next word, so b[1] and b[2] below are the two
                // words of the pair.
                bigrams << (QList<QByteArray>{fields[0]} + fields[1].split(' '));
            }
        }
        QCOMPARE(unigram.size(), 8); // <s> </s> add a test route fix the
        double unigramSum = 0;
        for (auto it = unigram.begin(); it != unigram.end(); ++it) unigramSum += it.value();
        QVERIFY(std::abs(unigramSum - 1.0) < 0.001);
        QHash<QByteArray, double> seen, seenUnigram;
        for (const auto& b : bigrams) {
            seen[b[1]] += std::pow(10.0, b[0].toDouble());
            // Adds up the unigram share of the words seen after this history; what is left of 1
            // belongs to the words that are reached through the back-off.
            seenUnigram[b[1]] += unigram[b[2]];
        }
        for (auto it = seen.begin(); it != seen.end(); ++it) {
            // Seen continuations plus the back-off weight times the unseen words' unigrams.
            const double total = it.value() + backoff[it.key()] * (1.0 - seenUnigram[it.key()]);
            QVERIFY2(std::abs(total - 1.0) < 0.001, it.key().constData());
        }
        // Makes sure that the loop above had histories to check, as it would pass without any if
        // the pairs had not been parsed.
        QVERIFY(seen["a"] > 0 && seen["<s>"] > 0);
        // Sentences without a word give no model at all, not a header with zero counts.
        QCOMPARE(bigramLanguageModel({" ", ""}), QByteArray());
    }

    // With a site folder the service prepares while its code is read on a worker thread,
    // then hands the names to the engine; a stop while reading makes no engine and opens
    // no audio, and a folder taken away leaves the next start without a vocabulary.
    void theSiteCodeIsReadBeforeTheEngineStarts()
    {
        bool closed = false;
        int audioOpens = 0;
        QList<QStringList> vocabularies;
        DictationService service(
            [&](const QString&, QString*) {
                ++audioOpens;
                return std::make_unique<WatchedAudio>(silence(100), &closed, true);
            },
            [&](const QString&, const QStringList& vocabulary, QString*) {
                vocabularies << vocabulary;
                return std::unique_ptr<ISpeechEngine>(new ScriptedEngine);
            });
        service.setSiteFolder(spoken::siteFolder());
        service.start("en-US");
        // The engine factory hasn't run yet, as it needs the vocabulary that the worker is still
        // collecting.
        QCOMPARE(service.state(), State::preparing);
        QCOMPARE(vocabularies.size(), 0);
        // Waits with the event loop running, which lets the worker's result reach this thread and
        // the start go on.
        QTRY_COMPARE(service.state(), State::recording);
        QCOMPARE(vocabularies.size(), 1);
        QVERIFY2(vocabularies[0].contains("webhook controller"), qPrintable(vocabularies[0].join(", ")));
        QCOMPARE(audioOpens, 1);
        service.stop();

        // The stop follows before any event is handled, so the reading can't have been reported
        // back when the dictation is given up.
        service.start("en-US");
        service.stop();
        // The reading ends and its result comes back to this thread.
        QThreadPool::globalInstance()->waitForDone();
        // Delivers the late result on purpose. Without this the counts below would be unchanged
        // merely because the result was still waiting in the queue.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(service.state(), State::idle);
        QCOMPARE(vocabularies.size(), 1);
        QCOMPARE(audioOpens, 1);

        service.setSiteFolder({});
        service.start("en-US");
        // Without a folder there is nothing to read, so recording begins within start() and the
        // state can be compared without waiting.
        QCOMPARE(service.state(), State::recording);
        // The second engine is from this start; the one that was stopped while reading made none.
        QCOMPARE(vocabularies.size(), 2);
        QVERIFY(vocabularies[1].isEmpty());
    }

    // Identifiers as they are said.
    void identifiersAreSplitIntoSpokenWords_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("spoken");
        QTest::newRow("PascalCase") << "InvoiceController" << "invoice controller";
        QTest::newRow("camelCase") << "markAsPaid" << "mark as paid";
        // Parts made of digits are dropped, so the timestamp of a migration's file name leaves
        // only the words that someone would say.
        QTest::newRow("snake_case with digits") << "2024_05_01_000000_create_invoices_table" << "create invoices table";
        QTest::newRow("kebab-case") << "billing-portal" << "billing portal";
        QTest::newRow("a route") << "/invoices/{invoice}/download" << "invoices invoice download";
        QTest::newRow("a route name") << "webhooks.stripe" << "webhooks stripe";
        // The last capital of a run belongs to the next word: HTTPClient splits before "Cl", not
        // after "HTTPC" or between all the capitals.
        QTest::newRow("an acronym before a word") << "HTTPClient" << "http client";
        QTest::newRow("a magic method") << "__construct" << "construct";
        // Splits into "a" and "b", and since single letters are left out nothing remains. The
        // result is then an empty string.
        QTest::newRow("single letters dropped") << "aB" << "";
    }
    void identifiersAreSplitIntoSpokenWords()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, spoken);
        QCOMPARE(spokenIdentifier(identifier), spoken);
    }

    // The fixture site's names: its classes, methods, tables, routes and file names, the
    // most frequent first; nothing from vendor, node_modules or a hidden folder; the limits
    // hold.
    void theSiteCodeGivesItsNames()
    {
        // Works on a copy, so that a hidden folder can be added without changing the fixture. The
        // target doesn't exist yet, which makes cp -R create it as the copy instead of putting the
        // folder inside it.
        QTemporaryDir dir;
        const QString site = dir.filePath("billing");
        QVERIFY(QProcess::execute("cp", {"-R", spoken::siteFolder(), site}) == 0);
        QVERIFY(QDir().mkpath(site + "/.git"));
        QFile hidden(site + "/.git/Pelican.php");
        QVERIFY(hidden.open(QIODevice::WriteOnly));
        // Both the file name and the class name carry the word "pelican", so reading either one
        // would show up in the phrases.
        hidden.write("<?php class GitPelican {}\n");
        hidden.close();

        const QStringList phrases = siteCodePhrases(site);
        for (const char* expected : {"invoice", "subscription", "tenant", "webhook controller", "refund service", "mark as paid",
                                     "cancel subscription", "create invoices table", "invoices", "webhooks stripe"})
            QVERIFY2(phrases.contains(QLatin1String(expected)), qPrintable(QString(expected) + " not in: " + phrases.join(", ")));
        for (const QString& phrase : phrases)
            for (const char* foreign : {"lighthouse", "lantern", "walrus", "tusk", "pelican"})
                QVERIFY2(!phrase.contains(QLatin1String(foreign)), qPrintable(phrase));
        // Invoice is named in more places than the renewal method.
        QVERIFY(phrases.indexOf("invoice") < phrases.indexOf("renew subscription"));

        SiteVocabularyLimits few;
        few.maxPhrases = 3;
        // The limit cuts the end of the sorted list: the three phrases kept are the first three of
        // the full result, in the same order.
        QCOMPARE(siteCodePhrases(site, few), phrases.mid(0, 3));
        SiteVocabularyLimits oneFile;
        oneFile.maxFiles = 1;
        QVERIFY(siteCodePhrases(site, oneFile).size() < phrases.size());
        QVERIFY(siteCodePhrases(dir.filePath("missing")).isEmpty());
    }

    // Requests that name the fixture site's models, tables and controllers: the engine with
    // the site's words gets clearly fewer of them wrong than without (about six in ten
    // wrong against eight in ten in bench_dictation).
    void spokenSiteRequests()
    {
        QString error;
        // Spoken once and used for both runs, so the vocabulary is the only thing that differs
        // between the two rates.
        const QByteArray audio = spoken::speak(spoken::siteSentences(), &error);
        QVERIFY2(!audio.isEmpty(), qPrintable(error));
        const QStringList vocabulary = siteCodePhrases(spoken::siteFolder());
        double rates[2] = {};
        // The bool is also the index: rates[0] is without the site's words and rates[1] with them.
        for (const bool withSite : {false, true}) {
            const auto heard = spoken::errorRate(
                audio, spoken::siteSentences(),
                [&](const QString& locale, const QStringList&, QString* e) {
                    return makeDictationEngine(locale, withSite ? vocabulary : QStringList(), e);
                },
                &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            qInfo() << (withSite ? "with" : "without") << "the site's words:" << heard.heard << "word error rate" << heard.rate();
            rates[withSite] = heard.rate();
        }
        // The gain must be at least 0.1 in the rate itself, not a tenth of it: from 0.8 without
        // the words, 0.7 or less is needed with them.
        QVERIFY2(rates[1] <= rates[0] - 0.1, qPrintable(QString("without %1, with %2").arg(rates[0]).arg(rates[1])));
    }

    // Twenty developer requests, spoken in one dictation: the engine dictation uses, with
    // the fixture site's words as a studio page's dictation has them, gets at most four
    // words in five wrong, a bound that the general model alone, which dictation used
    // before, does not meet on the same audio (about nine in ten wrong). The first sentences
    // suffer most while the engine adapts to the voice, so fewer would not show it.
    void spokenDeveloperRequests_data()
    {
        QTest::addColumn<bool>("dictationModel");
        QTest::newRow("the dictation engine meets the bound") << true;
        // A control row: if the general model met the bound as well, the bound would say nothing
        // about the dictation engine, and this row would fail.
        QTest::newRow("the general model alone does not") << false;
    }

    void spokenDeveloperRequests()
    {
        QFETCH(bool, dictationModel);
        const auto model = installedSpeechModel("en-US");
        // QVERIFY2 leaves the function on failure, so *model in the engine factory below is read
        // only when there is a value.
        QVERIFY2(model, "the en-us speech model is not installed (scripts/setup)");
        const QStringList& said = spoken::sentences();
        QString error;
        const QByteArray audio = spoken::speak(said, &error);
        QVERIFY2(!audio.isEmpty(), qPrintable(error));
        const QStringList vocabulary = siteCodePhrases(spoken::siteFolder());
        const auto heard = spoken::errorRate(
            audio, said,
            [&](const QString& locale, const QStringList&, QString* e) {
                // The general model gets neither a grammar nor the site's words; the dictation
                // engine gets the vocabulary collected above.
                return dictationModel ? makeDictationEngine(locale, vocabulary, e) : makePocketSphinxEngine(*model, std::nullopt, e);
            },
            &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        qInfo() << "heard:" << heard.heard << "word error rate" << heard.rate();
        // One comparison serves both rows: the rate must be at most 0.8 for the dictation engine
        // and above 0.8 for the general model.
        QVERIFY2((heard.rate() <= 0.8) == dictationModel,
                 qPrintable(QString("word error rate %1 of: %2").arg(heard.rate()).arg(heard.heard)));
    }
};

// Runs under a QCoreApplication, with no display needed. The application must exist because the
// tests wait on an event loop and on results from worker threads.
QTEST_GUILESS_MAIN(DictationTest)
#include "tst_dictation.moc"
