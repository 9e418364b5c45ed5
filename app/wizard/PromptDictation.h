#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace zenk {

// What the wizard needs of on-device dictation. The shell hands in the device's
// dictation (the language and the input device are its stored choices); a build or a
// machine without it hands in none and the prompt has no dictation button.
class DictationPort {
public:
    enum class State { idle, preparing, recording, error };
    virtual ~DictationPort() = default;
    virtual State state() const = 0;
    virtual QString errorMessage() const = 0;
    // The whole text heard since the start: every final utterance and the latest guess.
    virtual QString transcript() const = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    // Set by the owner; the port calls them on the owner's thread.
    std::function<void()> onStateChanged;
    std::function<void()> onTranscriptChanged;
};

// The dictation button of the prompt: a click starts dictation from the prompt as it is
// and a second one stops it; while it runs, every transcript rewrites the prompt as the
// text typed before the start plus everything said since. Its look follows the state.
class PromptDictation : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool available READ available NOTIFY changed)
    // "idle", "preparing", "recording" or "error".
    Q_PROPERTY(QString state READ state NOTIFY changed)
    // The symbol the button shows ("mic.fill", "stop.fill", or "" for a progress indicator).
    Q_PROPERTY(QString symbol READ symbol NOTIFY changed)
    // "secondary", "red" or "orange".
    Q_PROPERTY(QString tint READ tint NOTIFY changed)
    Q_PROPERTY(QString helpText READ helpText NOTIFY changed)

public:
    using Factory = std::function<std::unique_ptr<DictationPort>()>;
    // Reads and writes the prompt the button dictates into.
    using PromptAccess = std::pair<std::function<QString()>, std::function<void(const QString&)>>;

    PromptDictation(Factory factory, PromptAccess prompt, QObject* parent = nullptr);
    ~PromptDictation() override;
    // None: this machine has no dictation.
    void setFactory(Factory factory);

    // The prompt after a transcript: `base` (the prompt at the start), a space when base
    // is not empty and ends in neither a space nor a line feed, then the transcript; base
    // alone for an empty transcript.
    static QString dictatedPrompt(const QString& base, const QString& transcript);

    bool available() const { return bool(m_factory); }
    QString state() const;
    QString symbol() const;
    QString tint() const;
    QString helpText() const;

    Q_INVOKABLE void toggle();
    // The button went off screen: its dictation stops and is let go.
    Q_INVOKABLE void release();

signals:
    void changed();

private:
    DictationPort::State portState() const;
    void applyTranscript();

    Factory m_factory;
    PromptAccess m_prompt;
    std::unique_ptr<DictationPort> m_port;
    QString m_basePrompt;
};

} // namespace zenk
