#pragma once

#include "dictation/DictationService.h"

#include <QObject>
#include <QPointer>
#include <QString>

namespace zenk {

// The microphone button beside a prompt field, without its drawing: a click starts or
// stops its own dictation service, and while one runs every transcript is written into the
// prompt after the text the prompt held when the dictation began. Capture ends when the
// button goes away. Main thread.
class DictationButton : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString prompt READ prompt WRITE setPrompt NOTIFY promptChanged)
    Q_PROPERTY(QString symbol READ symbol NOTIFY appearanceChanged)
    Q_PROPERTY(QString tone READ tone NOTIFY appearanceChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY appearanceChanged)
    Q_PROPERTY(QString help READ help NOTIFY appearanceChanged)

public:
    // `service` is the button's own (tests give one over their own audio and engine).
    explicit DictationButton(DictationService* service = nullptr, QObject* parent = nullptr);
    ~DictationButton() override;

    // The prompt after `base` when `transcript` arrives: one space between them unless
    // base is empty or ends with a space or a line feed; base alone for an empty transcript.
    static QString joined(const QString& base, const QString& transcript);

    QString prompt() const { return m_prompt; }
    void setPrompt(const QString& prompt);
    // "mic.fill", or "stop.fill" while recording; none while preparing (a progress shows).
    QString symbol() const;
    // "secondary", "red" (recording) or "orange" (error).
    QString tone() const;
    bool busy() const;
    QString help() const;
    DictationService* service() const { return m_service; }

    Q_INVOKABLE void toggle();
    // The button went off screen: a running capture ends, the prompt keeps what it holds.
    Q_INVOKABLE void release();

signals:
    void promptChanged();
    void appearanceChanged();

private:
    void applyTranscript();

    QPointer<DictationService> m_service;
    QString m_prompt;
    QString m_basePrompt;
};

} // namespace zenk
