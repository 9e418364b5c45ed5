#pragma once

#include "dictation/AudioInputDevices.h"
#include "dictation/DictationService.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace zenk {

// Dictation for the studio pages. One service serves every site's pages, and at most one
// studio dictation runs in the whole application: the pages of one site start it with an
// id of their choosing, and every state, transcript and level change of it goes to all
// pages of that site. A start from another site ends the running one first. The pages
// also list the audio inputs and store the one to record from. Main thread, except
// supported().
class StudioDictationBridge : public QObject {
    Q_OBJECT
public:
    // The pages of one studio site. `keep` is held while that site's dictation is active;
    // `send` hands one message to all of its pages, in the order of the calls;
    // `siteFolder` is the site's code, whose names the dictation favours (empty: none).
    struct Pages {
        std::shared_ptr<void> keep;
        std::function<void(const QJsonObject&)> send;
        QString siteFolder;
    };
    struct Hooks {
        // Whether this computer can dictate (a speech model and an audio input).
        std::function<bool()> available;
        std::function<QList<AudioInputDevice>()> devices;
        // A usage event without properties.
        std::function<void(const QString&)> track;
    };

    // The application's bridge: the device's dictation service, its audio inputs and the
    // usage client.
    explicit StudioDictationBridge(QObject* parent = nullptr);
    // `service` becomes the bridge's.
    StudioDictationBridge(DictationService* service, Hooks hooks, QObject* parent = nullptr);
    ~StudioDictationBridge() override;

    // A page message whose "type" begins with "dictation.".
    void handle(const QJsonObject& message, const Pages& pages);
    // Whether the pages may offer dictation, as last seen on the main thread; the reader
    // may be called on any thread and outlive the bridge (it then reads its last value).
    bool supported() const { return m_supported->load(); }
    std::function<bool()> supportedReader() const
    {
        return [flag = m_supported] { return flag->load(); };
    }
    void refreshAvailability();

    // "type" and "dictationId": a JSON string as it is, a number or a Boolean in its text
    // form, anything else (or nothing) empty.
    static QString textOf(const QJsonValue& value);
    QJsonObject devicesMessage() const;
    void start(const QString& dictationId, const Pages& pages);
    void stop(const QString& dictationId, bool deliverTranscript);
    std::optional<QString> activeId() const;
    DictationService* service() const { return m_service; }

private:
    struct Active {
        Pages pages;
        QString id;
        bool deliverTranscript = true;
    };
    void stateChanged();
    void transcriptChanged();
    void levelChanged();
    static void send(const Pages& pages, const QJsonObject& message);
    QJsonObject stateMessage(const QString& id, const QString& state, const QString& message = {}) const;

    QPointer<DictationService> m_service;
    Hooks m_hooks;
    std::optional<Active> m_active;
    QString m_lastTranscript;
    // The state last handed to the state observer: repeats are dropped.
    DictationService::State m_seenState = DictationService::State::idle;
    QString m_seenError;
    std::shared_ptr<std::atomic<bool>> m_supported = std::make_shared<std::atomic<bool>>(false);
};

} // namespace zenk
