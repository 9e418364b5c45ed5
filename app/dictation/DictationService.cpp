/*
 * Runs one dictation at a time: reads audio, meters its level and feeds it to a speech engine
 * whose results build the transcript. start() resets the texts and, with a site folder set, waits
 * for a worker to read the vocabulary; startEngine() then creates the engine and opens the source.
 * From there pump(), called by readyRead and by a timer, passes samples to the meter and the
 * engine, and consume() merges the results. stop(), fail() and the destructor go through
 * endCapture(), which drops source and engine together.
 */
#include "dictation/DictationService.h"

#include "core/UserDefaults.h"
#include "dictation/AudioInputDevices.h"
#include "dictation/SiteVocabulary.h"
#include "platform/Log.h"

#include <QDateTime>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QLocale>

#include <cmath>

namespace zenk {

namespace {

constexpr qsizetype chunkBytes = 3200; // 0.1 s of 16 kHz mono 16-bit audio

QString joined(const QString& a, const QString& b)
{
    if (a.isEmpty()) return b;
    if (b.isEmpty()) return a;
    return a + QLatin1Char(' ') + b;
}

} // namespace

float DictationLevelMeter::normalized(const qint16* samples, qsizetype count)
{
    if (count <= 0) return 0;
    double sum = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const double s = samples[i] / 32768.0;
        sum += s * s;
    }
    double rms = std::sqrt(sum / static_cast<double>(count));
    // Keeps log10 away from zero for pure silence; the floor is −120 dB, which the clamp turns
    // into 0.
    if (rms <= 0.000001) rms = 0.000001;
    // An rms of 0.1 is −20 dB, so (−20 + 50) / 50 gives 0.6.
    const double value = (20.0 * std::log10(rms) + 50.0) / 50.0;
    return static_cast<float>(std::clamp(value, 0.0, 1.0));
}

std::optional<float> DictationLevelMeter::update(const qint16* samples, qsizetype count, double nowSeconds)
{
    if (count <= 0) return std::nullopt;
    const float value = normalized(samples, count);
    // From 1.0, silent buffers give 0.7, then 0.49; a louder buffer is taken over at once.
    m_smoothed = m_smoothed < value ? value : m_smoothed * 0.7f + value * 0.3f;
    // The initial −1 lets the first buffer through. A buffer held back here has already gone into
    // m_smoothed, so it still counts in the next published level.
    if (m_lastPublished >= 0 && nowSeconds - m_lastPublished < 0.06) return std::nullopt;
    m_lastPublished = nowSeconds;
    return m_smoothed;
}

QString DictationService::unavailableText() { return QStringLiteral("Dictation isn’t available on this computer."); }

bool DictationService::isAvailable()
{
    return installedSpeechModel(preferredLocale()).has_value() && !AudioInputDevices::list().isEmpty();
}

QString DictationService::preferredLocale()
{
    const QString stored = UserDefaults::stringValue(QStringLiteral("ai_dictation_language")).value_or(QString());
    return stored.isEmpty() ? QLocale::system().name() : stored;
}

std::optional<QString> DictationService::storedInputDeviceId()
{
    const auto stored = UserDefaults::stringValue(QStringLiteral("ai_dictation_input_device"));
    if (!stored || stored->isEmpty()) return std::nullopt;
    return stored;
}

void DictationService::setStoredInputDeviceId(const std::optional<QString>& id)
{
    // None and an empty id both remove the key, so storedInputDeviceId() gives none for either.
    if (id && !id->isEmpty())
        UserDefaults::setValue(QStringLiteral("ai_dictation_input_device"), *id);
    else
        UserDefaults::remove(QStringLiteral("ai_dictation_input_device"));
}

DictationService::DictationService(QObject* parent)
    : DictationService(
          [](const QString& deviceId, QString* error) { return AudioInputDevices::open(deviceId, error); },
          [](const QString& locale, const QStringList& vocabulary, QString* error) {
              return makeDictationEngine(locale, vocabulary, error);
          },
          {}, parent)
{
}

DictationService::DictationService(AudioSourceFactory audio, EngineFactory engine, Clock clock, QObject* parent)
    : QObject(parent), m_audio(std::move(audio)), m_engine(std::move(engine)), m_clock(std::move(clock))
{
    if (!m_clock)
        m_clock = [] { return QDateTime::currentMSecsSinceEpoch() / 1000.0; };
    // The timer also drains sources that emit no readyRead, such as a file.
    m_poll.setInterval(20);
    connect(&m_poll, &QTimer::timeout, this, &DictationService::pump);
}

DictationService::~DictationService()
{
    // Capture never outlives its service.
    endCapture();
}

void DictationService::start(const QString& locale, const QString& deviceId)
{
    if (m_state == State::preparing || m_state == State::recording) return;
    m_transcript.clear();
    m_finalized.clear();
    m_pending.clear();
    m_meter = {};
    emit transcriptChanged();
    setLevel(0);
    setState(State::preparing);

    // Marks this start, for the check when the vocabulary arrives. A first start takes 1, a stop
    // raises the counter to 2 and the next start takes 3, so the first read comes back with 1 and
    // is ignored.
    const quint64 generation = ++m_generation;
    if (m_siteFolder.isEmpty()) return startEngine(locale, deviceId, {});
    auto* reading = new QFutureWatcher<QStringList>(this);
    connect(reading, &QFutureWatcher<QStringList>::finished, this, [this, reading, generation, locale, deviceId] {
        reading->deleteLater();
        if (generation == m_generation && m_state == State::preparing) startEngine(locale, deviceId, reading->result());
    });
    // The folder is copied into the task, so the worker thread does not touch the service's
    // members.
    reading->setFuture(QtConcurrent::run([folder = m_siteFolder] { return siteCodePhrases(folder); }));
}

void DictationService::startEngine(const QString& locale, const QString& deviceId, const QStringList& vocabulary)
{
    QString error;
    m_recognizer = m_engine(locale, vocabulary, &error);
    if (!m_recognizer) return fail(error.isEmpty() ? unavailableText() : error);
    if (auto failed = m_recognizer->begin()) return fail(*failed);
    // Opened after the engine has begun, so an engine that fails never starts the capture.
    m_source = m_audio(deviceId, &error);
    if (!m_source) return fail(error.isEmpty() ? unavailableText() : error);
    connect(m_source.get(), &QIODevice::readyRead, this, &DictationService::pump);
    m_poll.start();
    setState(State::recording);
    pump();
}

void DictationService::stop()
{
    endCapture();
    setLevel(0);
    setState(State::idle);
}

void DictationService::pump()
{
    if (!m_source || !m_recognizer) return;
    // Reads what has come; a source that holds all its audio at once is read in slices so
    // the guesses and levels follow the speech.
    for (int slices = 0; slices < 50 && m_source; ++slices) {
        // At most 50 slices of 0.1 s, so 5 s of audio, pass in one call; the timer brings the rest
        // and the event loop runs in between.
        QByteArray bytes = m_pending + m_source->read(chunkBytes);
        m_pending.clear();
        // An odd byte is half a sample. Of 3199 bytes, 1599 samples go on and the last byte is put
        // before the next read.
        if (bytes.size() % 2) {
            m_pending = bytes.right(1);
            bytes.chop(1);
        }
        if (bytes.isEmpty()) break;
        const auto* samples = reinterpret_cast<const qint16*>(bytes.constData());
        const qsizetype count = bytes.size() / 2;
        if (const auto published = m_meter.update(samples, count, m_clock())) setLevel(*published);
        consume(m_recognizer->process(samples, count));
    }
    // A source that ended (a file) ends the dictation with its last words.
    if (m_source && !m_source->isSequential() && m_source->atEnd()) {
        // end() has to come before stop(), which destroys the recognizer.
        consume(m_recognizer->end());
        stop();
    }
}

void DictationService::consume(const QList<SpeechResult>& results)
{
    for (const SpeechResult& result : results) {
        QString text;
        // A final text is kept for good, a guess only until the next result. With "add a button"
        // final, the guess "two" shows "add a button two", and a final "to the page" then replaces
        // "two".
        if (result.final) {
            m_finalized = joined(m_finalized, result.text);
            text = m_finalized;
        } else {
            text = joined(m_finalized, result.text);
        }
        if (text != m_transcript) {
            m_transcript = text;
            emit transcriptChanged();
        }
    }
}

void DictationService::fail(const QString& message)
{
    logLine(QStringLiteral("[Dictation] ") + message);
    endCapture();
    setLevel(0);
    setState(State::error, message.isEmpty() ? QStringLiteral("Dictation failed.") : message);
}

void DictationService::endCapture()
{
    ++m_generation;
    m_poll.stop();
    if (m_source) {
        // Disconnected before closing, so nothing the source emits while it closes calls pump().
        m_source->disconnect(this);
        m_source->close();
        m_source.reset();
    }
    m_recognizer.reset();
}

void DictationService::setState(State state, const QString& error)
{
    // The message is compared too, so an error with a new text is still announced. The default
    // empty text clears the old message whenever another state is set.
    if (state == m_state && error == m_error) return;
    m_state = state;
    m_error = error;
    emit stateChanged();
}

void DictationService::setLevel(float level)
{
    if (level == m_level) return;
    m_level = level;
    emit levelChanged();
}

} // namespace zenk
