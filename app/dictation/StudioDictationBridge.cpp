/*
 * Connects the studio pages' JSON messages to the dictation service. handle() turns a message into
 * a device reply, a start or a stop, and the service's signals come back through stateChanged(),
 * transcriptChanged() and levelChanged(), which write to the pages held in m_active. Without an
 * active dictation these signals reach no page. A stop only asks the service to finish; the change
 * to idle or error that follows sends the closing messages and clears m_active.
 */
#include "dictation/StudioDictationBridge.h"

#include "core/UsageEvents.h"

#include <QJsonArray>
#include <QMediaDevices>

namespace zenk {

namespace {
using State = DictationService::State;

QString stateName(State state)
{
    switch (state) {
    case State::preparing: return QStringLiteral("preparing");
    case State::recording: return QStringLiteral("recording");
    case State::error: return QStringLiteral("error");
    case State::idle: break;
    }
    return QStringLiteral("idle");
}
} // namespace

StudioDictationBridge::StudioDictationBridge(QObject* parent)
    : StudioDictationBridge(new DictationService,
                            Hooks{[] { return DictationService::isAvailable(); }, [] { return AudioInputDevices::list(); },
                                  [](const QString& name) { UsageAnalytics::shared().track(name); }},
                            parent)
{
    // A microphone plugged in or out changes what the pages may offer.
    auto* devices = new QMediaDevices(this);
    connect(devices, &QMediaDevices::audioInputsChanged, this, &StudioDictationBridge::refreshAvailability);
}

// Takes the service over as a child object. The state and error it already has are noted before
// the signals are connected, so a first signal that only repeats them is dropped.
StudioDictationBridge::StudioDictationBridge(DictationService* service, Hooks hooks, QObject* parent)
    : QObject(parent), m_service(service), m_hooks(std::move(hooks))
{
    m_service->setParent(this);
    m_seenState = m_service->state();
    m_seenError = m_service->errorMessage();
    connect(m_service, &DictationService::stateChanged, this, &StudioDictationBridge::stateChanged);
    connect(m_service, &DictationService::transcriptChanged, this, &StudioDictationBridge::transcriptChanged);
    connect(m_service, &DictationService::levelChanged, this, &StudioDictationBridge::levelChanged);
    refreshAvailability();
}

StudioDictationBridge::~StudioDictationBridge()
{
    // No page hears of a capture that outlives the bridge: it ends silently.
    m_active.reset();
    if (m_service) m_service->stop();
}

void StudioDictationBridge::refreshAvailability()
{
    // Writes to the shared flag that the readers from supportedReader() hold, so they see the new
    // value without touching the bridge. A missing hook counts as not available.
    m_supported->store(m_hooks.available && m_hooks.available());
}

QString StudioDictationBridge::textOf(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String: return value.toString();
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // A whole number is written without a fraction, so an id of 7.0 becomes "7". Other numbers
        // get 17 significant digits, enough to keep two different doubles apart.
        if (number == static_cast<double>(static_cast<qint64>(number))) return QString::number(static_cast<qint64>(number));
        return QString::number(number, 'g', 17);
    }
    default: return {};
    }
}

void StudioDictationBridge::handle(const QJsonObject& message, const Pages& pages)
{
    const QString type = textOf(message.value(QLatin1String("type")));
    const QString id = textOf(message.value(QLatin1String("dictationId")));
    if (type == QLatin1String("dictation.devices.list")) {
        send(pages, devicesMessage());
    } else if (type == QLatin1String("dictation.device.set")) {
        const QJsonValue device = message.value(QLatin1String("deviceId"));
        // A null, missing or empty deviceId clears the stored choice. The reply then lists the
        // devices with the selection as it is now stored.
        const QString chosen = device.isString() ? device.toString() : QString();
        DictationService::setStoredInputDeviceId(chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen));
        send(pages, devicesMessage());
    } else if (type == QLatin1String("dictation.start")) {
        // Without an id no later message could be matched to the dictation, so the start is
        // ignored and not tracked either.
        if (id.isEmpty()) return;
        if (m_hooks.track) m_hooks.track(QStringLiteral("devtools_dictation_start"));
        start(id, pages);
    } else if (type == QLatin1String("dictation.stop")) {
        stop(id, true);
    } else if (type == QLatin1String("dictation.cancel")) {
        stop(id, false);
    }
}

QJsonObject StudioDictationBridge::devicesMessage() const
{
    QJsonArray devices;
    for (const AudioInputDevice& device : m_hooks.devices ? m_hooks.devices() : QList<AudioInputDevice>{})
        devices.append(QJsonObject{{"id", device.id}, {"name", device.name}, {"kind", device.kind}, {"isDefault", device.isDefault}});
    const auto stored = DictationService::storedInputDeviceId();
    // selectedId is JSON null when no device is stored, so the key is present in either case.
    return {{"type", "dictation.devices"}, {"devices", devices}, {"selectedId", stored ? QJsonValue(*stored) : QJsonValue()}};
}

QJsonObject StudioDictationBridge::stateMessage(const QString& id, const QString& state, const QString& message) const
{
    QJsonObject json{{"type", "dictation.state"}, {"dictationId", id}, {"state", state}};
    if (state == QLatin1String("error")) json.insert("message", message);
    return json;
}

// Replaces a running dictation, even one with the same id. m_active is set before the service
// starts, so that state changes during the start already find their pages.
void StudioDictationBridge::start(const QString& dictationId, const Pages& pages)
{
    if (m_active) {
        // The running dictation's pages hear that it ended; the service's stop then
        // reports its last level, transcript and state to them as well.
        send(m_active->pages, stateMessage(m_active->id, QStringLiteral("idle")));
        m_service->stop();
    }
    // Must come after the old dictation's stop, whose closing messages go to whatever m_active
    // holds. The transcript is cleared here too, so that the old text cannot become the new
    // dictation's final one.
    m_active = Active{pages, dictationId, true};
    m_lastTranscript.clear();
    refreshAvailability();
    if (!supported()) {
        send(pages, stateMessage(dictationId, QStringLiteral("error"), DictationService::unavailableText()));
        // Also releases the copied Pages, and with it the hold on the site through keep.
        m_active.reset();
        return;
    }
    send(pages, stateMessage(dictationId, QStringLiteral("preparing")));
    m_service->setSiteFolder(pages.siteFolder);
    m_service->start(DictationService::preferredLocale(), DictationService::storedInputDeviceId().value_or(QString()));
}

void StudioDictationBridge::stop(const QString& dictationId, bool deliverTranscript)
{
    // The id must match, so a late stop for an earlier dictation cannot end the current one.
    if (!m_active || m_active->id != dictationId) return;
    // Set before the service stops, because stateChanged() reads it when idle arrives and may run
    // within the stop call.
    m_active->deliverTranscript = deliverTranscript;
    m_service->stop();
}

std::optional<QString> StudioDictationBridge::activeId() const
{
    return m_active ? std::optional<QString>(m_active->id) : std::nullopt;
}

void StudioDictationBridge::stateChanged()
{
    const State state = m_service->state();
    const QString error = m_service->errorMessage();
    if (state == m_seenState && error == m_seenError) return;
    // Noted even when no dictation is active, so that the next comparison is with the service's
    // real last state.
    m_seenState = state;
    m_seenError = error;
    if (!m_active) return;
    // A copy: the messages below may end the dictation.
    const Active active = *m_active;
    switch (state) {
    case State::idle:
        // The final text goes out before the idle message. After a cancel it is left out and the
        // pages get only the idle state.
        if (active.deliverTranscript)
            send(active.pages, {{"type", "dictation.transcript"}, {"dictationId", active.id}, {"text", m_lastTranscript}, {"final", true}});
        send(active.pages, stateMessage(active.id, QStringLiteral("idle")));
        m_active.reset();
        break;
    case State::error:
        send(active.pages, stateMessage(active.id, QStringLiteral("error"), error));
        m_active.reset();
        break;
    case State::preparing:
    case State::recording:
        send(active.pages, stateMessage(active.id, stateName(state)));
        break;
    }
}

void StudioDictationBridge::transcriptChanged()
{
    if (!m_active) return;
    const State state = m_service->state();
    // A change reported while idle or in error is ignored, so it cannot overwrite the text that
    // stateChanged() sends as final.
    if (state != State::preparing && state != State::recording) return;
    m_lastTranscript = m_service->transcript();
    send(m_active->pages,
         {{"type", "dictation.transcript"}, {"dictationId", m_active->id}, {"text", m_lastTranscript}, {"final", false}});
}

void StudioDictationBridge::levelChanged()
{
    // Levels outside recording are dropped, so no meter moves while the service is still
    // preparing.
    if (!m_active || m_service->state() != State::recording) return;
    send(m_active->pages,
         {{"type", "dictation.level"}, {"dictationId", m_active->id}, {"level", static_cast<double>(m_service->level())}});
}

void StudioDictationBridge::send(const Pages& pages, const QJsonObject& message)
{
    // Pages without a send function are allowed; their messages are dropped.
    if (pages.send) pages.send(message);
}

} // namespace zenk
