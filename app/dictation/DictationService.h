#pragma once

#include "dictation/SpeechEngine.h"

#include <QIODevice>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace zenk {

// The input level meter: RMS of a buffer in dBFS mapped to 0…1 (−50 dB and below read 0,
// 0 dB reads 1), rising at once and falling by 0.7 × old + 0.3 × new per buffer, and
// handed on at most every 0.06 s.
class DictationLevelMeter {
public:
    static float normalized(const qint16* samples, qsizetype count);
    // The smoothed level to publish, or none while the last one is younger than 0.06 s.
    std::optional<float> update(const qint16* samples, qsizetype count, double nowSeconds);
    float smoothed() const { return m_smoothed; }

private:
    float m_smoothed = 0;
    double m_lastPublished = -1;
};

// Speech into text on the device. Holds at most one capture at a time: an audio source of
// 16 kHz mono signed 16-bit PCM read as it comes, fed to a speech engine. The published
// transcript is always the whole text: every final utterance plus the latest guess.
class DictationService : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
    Q_PROPERTY(QString transcript READ transcript NOTIFY transcriptChanged)
    Q_PROPERTY(float level READ level NOTIFY levelChanged)

public:
    enum class State { idle, preparing, recording, error };
    Q_ENUM(State)

    // What a start needs; tests give their own audio and engine.
    using AudioSourceFactory = std::function<std::unique_ptr<QIODevice>(const QString& deviceId, QString* error)>;
    // The engine for the locale, weighted towards the vocabulary of the code being worked on.
    using EngineFactory =
        std::function<std::unique_ptr<ISpeechEngine>(const QString& locale, const QStringList& vocabulary, QString* error)>;
    using Clock = std::function<double()>;

    static QString unavailableText();
    // A model for the preferred language and at least one audio input.
    static bool isAvailable();
    // "ai_dictation_language", else the system's locale.
    static QString preferredLocale();
    static std::optional<QString> storedInputDeviceId();
    static void setStoredInputDeviceId(const std::optional<QString>& id);

    explicit DictationService(QObject* parent = nullptr);
    DictationService(AudioSourceFactory audio, EngineFactory engine, Clock clock = {}, QObject* parent = nullptr);
    ~DictationService() override;

    State state() const { return m_state; }
    QString errorMessage() const { return m_error; }
    QString transcript() const { return m_transcript; }
    float level() const { return m_level; }

    // The folder of the code the dictation is about, or none. At each start its names
    // (siteCodePhrases()) are read on a worker thread while the state is preparing, and
    // handed to the engine as its vocabulary.
    void setSiteFolder(const QString& folder) { m_siteFolder = folder; }
    QString siteFolder() const { return m_siteFolder; }

    Q_INVOKABLE void start(const QString& locale, const QString& deviceId = {});
    Q_INVOKABLE void stop();

signals:
    void stateChanged();
    void transcriptChanged();
    void levelChanged();

private:
    void startEngine(const QString& locale, const QString& deviceId, const QStringList& vocabulary);
    void pump();
    void consume(const QList<SpeechResult>& results);
    void fail(const QString& message);
    void endCapture();
    void setState(State state, const QString& error = {});
    void setLevel(float level);

    AudioSourceFactory m_audio;
    EngineFactory m_engine;
    Clock m_clock;
    State m_state = State::idle;
    QString m_error;
    QString m_transcript;
    float m_level = 0;
    std::unique_ptr<QIODevice> m_source;
    std::unique_ptr<ISpeechEngine> m_recognizer;
    DictationLevelMeter m_meter;
    QString m_finalized;
    QByteArray m_pending; // an odd byte left between reads
    QTimer m_poll;
    QString m_siteFolder;
    // Counts the starts and stops: a vocabulary read for an earlier start is dropped.
    quint64 m_generation = 0;
};

} // namespace zenk
