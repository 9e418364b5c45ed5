/*
 * Turns clicks and the state of a DictationService into the prompt text and look of a microphone
 * button. toggle() keeps the prompt as the base and starts the service; each transcript change
 * then rebuilds the prompt from that base. The look is not stored but read from the service's
 * state when asked. m_service is a QPointer, which turns null if the service is destroyed first,
 * hence the checks.
 */
#include "dictation/DictationButton.h"

namespace zenk {

DictationButton::DictationButton(DictationService* service, QObject* parent)
    : QObject(parent), m_service(service ? service : new DictationService(this))
{
    // A service given without a parent is adopted and dies with the button; one that has a parent
    // stays with it.
    if (!m_service->parent()) m_service->setParent(this);
    connect(m_service, &DictationService::stateChanged, this, &DictationButton::appearanceChanged);
    connect(m_service, &DictationService::transcriptChanged, this, &DictationButton::applyTranscript);
}

DictationButton::~DictationButton()
{
    // Nothing reads the transcript once the button is gone: the capture ends with it.
    if (m_service) m_service->stop();
}

QString DictationButton::joined(const QString& base, const QString& transcript)
{
    if (transcript.isEmpty()) return base;
    // For example "Fix" and "the bug" give "Fix the bug", while "Fix " gets no second space.
    const bool separate = !base.isEmpty() && !base.endsWith(QLatin1Char(' ')) && !base.endsWith(QLatin1Char('\n'));
    return base + (separate ? QStringLiteral(" ") : QString()) + transcript;
}

void DictationButton::setPrompt(const QString& prompt)
{
    if (m_prompt == prompt) return;
    m_prompt = prompt;
    emit promptChanged();
}

bool DictationButton::busy() const
{
    return m_service && m_service->state() == DictationService::State::preparing;
}

QString DictationButton::symbol() const
{
    if (!m_service) return QStringLiteral("mic.fill");
    switch (m_service->state()) {
    case DictationService::State::preparing: return QString();
    case DictationService::State::recording: return QStringLiteral("stop.fill");
    default: return QStringLiteral("mic.fill");
    }
}

QString DictationButton::tone() const
{
    if (!m_service) return QStringLiteral("secondary");
    switch (m_service->state()) {
    case DictationService::State::recording: return QStringLiteral("red");
    case DictationService::State::error: return QStringLiteral("orange");
    default: return QStringLiteral("secondary");
    }
}

QString DictationButton::help() const
{
    if (!m_service) return QStringLiteral("Dictate your prompt");
    switch (m_service->state()) {
    case DictationService::State::preparing: return QStringLiteral("Preparing dictation…");
    case DictationService::State::recording: return QStringLiteral("Stop dictation");
    case DictationService::State::error: return m_service->errorMessage();
    default: return QStringLiteral("Dictate your prompt");
    }
}

void DictationButton::toggle()
{
    if (!m_service) return;
    const auto state = m_service->state();
    if (state == DictationService::State::preparing || state == DictationService::State::recording) {
        m_service->stop();
        return;
    }
    // Fixed until the next start: each transcript is the whole text, so adding it to m_prompt
    // instead would repeat the earlier words.
    m_basePrompt = m_prompt;
    m_service->start(DictationService::preferredLocale(), DictationService::storedInputDeviceId().value_or(QString()));
}

void DictationButton::release()
{
    if (!m_service) return;
    const auto state = m_service->state();
    // An error state is left alone; stop() would set idle and clear its message.
    if (state == DictationService::State::preparing || state == DictationService::State::recording) m_service->stop();
}

void DictationButton::applyTranscript()
{
    if (!m_service) return;
    const auto state = m_service->state();
    // start() announces the cleared transcript while the state is still idle or error, so that
    // signal does not touch the prompt. The last words of an ended source come before stop() and
    // still pass.
    if (state != DictationService::State::preparing && state != DictationService::State::recording) return;
    setPrompt(joined(m_basePrompt, m_service->transcript()));
}

} // namespace zenk
