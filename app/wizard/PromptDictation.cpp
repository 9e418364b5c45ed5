/*
 * Drives a dictation port from a single button and writes the growing transcript into the prompt.
 * toggle() creates the port on first use, notes the current prompt as the base and starts; the
 * port's callbacks then lead to changed() and applyTranscript(). The button's symbol, tint and
 * help text are worked out from the port's state at each read, so there is no second copy to keep
 * in step. release() detaches the callbacks and lets the port go, and the next toggle() makes a
 * new one.
 */
#include "wizard/PromptDictation.h"

namespace zenk {

PromptDictation::PromptDictation(Factory factory, PromptAccess prompt, QObject* parent)
    : QObject(parent), m_factory(std::move(factory)), m_prompt(std::move(prompt))
{
}

PromptDictation::~PromptDictation()
{
    release();
}

void PromptDictation::setFactory(Factory factory)
{
    // The current port came from the old factory, so it is let go before the factory is replaced.
    release();
    m_factory = std::move(factory);
    emit changed();
}

QString PromptDictation::dictatedPrompt(const QString& base, const QString& transcript)
{
    if (transcript.isEmpty())
        return base;
    // "Build a" and "shop" give "Build a shop"; a base ending in a line feed gets no extra space.
    const bool separate = !base.isEmpty() && !base.endsWith(QLatin1Char(' ')) && !base.endsWith(QLatin1Char('\n'));
    return base + (separate ? QStringLiteral(" ") : QString()) + transcript;
}

DictationPort::State PromptDictation::portState() const
{
    // No port counts as idle, so the other states imply that m_port is set; helpText() and
    // toggle() rely on this.
    return m_port ? m_port->state() : DictationPort::State::idle;
}

QString PromptDictation::state() const
{
    switch (portState()) {
    case DictationPort::State::preparing:
        return QStringLiteral("preparing");
    case DictationPort::State::recording:
        return QStringLiteral("recording");
    case DictationPort::State::error:
        return QStringLiteral("error");
    case DictationPort::State::idle:
        break;
    }
    return QStringLiteral("idle");
}

QString PromptDictation::symbol() const
{
    switch (portState()) {
    case DictationPort::State::preparing:
        return QString();
    case DictationPort::State::recording:
        return QStringLiteral("stop.fill");
    default:
        return QStringLiteral("mic.fill");
    }
}

QString PromptDictation::tint() const
{
    switch (portState()) {
    case DictationPort::State::recording:
        return QStringLiteral("red");
    case DictationPort::State::error:
        return QStringLiteral("orange");
    default:
        return QStringLiteral("secondary");
    }
}

QString PromptDictation::helpText() const
{
    switch (portState()) {
    case DictationPort::State::preparing:
        return QStringLiteral("Preparing dictation…");
    case DictationPort::State::recording:
        return QStringLiteral("Stop dictation");
    case DictationPort::State::error:
        return m_port->errorMessage();
    case DictationPort::State::idle:
        break;
    }
    return QStringLiteral("Dictate your prompt");
}

void PromptDictation::toggle()
{
    if (!m_factory)
        return;
    const DictationPort::State now = portState();
    if (now == DictationPort::State::preparing || now == DictationPort::State::recording) {
        m_port->stop();
        return;
    }
    if (!m_port) {
        m_port = m_factory();
        if (!m_port)
            return;
        // Connected before start(), so changes reported during the start are not missed. Capturing
        // this is sound because release() clears both callbacks.
        m_port->onStateChanged = [this] { emit changed(); };
        m_port->onTranscriptChanged = [this] { applyTranscript(); };
    }
    // Taken anew at each start, so a second dictation continues after the text of the first and
    // any edits made in between.
    m_basePrompt = m_prompt.first ? m_prompt.first() : QString();
    m_port->start();
    emit changed();
}

void PromptDictation::release()
{
    if (!m_port)
        return;
    // Moving the port out first makes the state idle at once, and a nested release() finds nothing
    // to do.
    std::unique_ptr<DictationPort> port = std::move(m_port);
    // Cleared before stop(), so a last transcript sent while stopping cannot rewrite the prompt.
    port->onStateChanged = {};
    port->onTranscriptChanged = {};
    const DictationPort::State state = port->state();
    if (state == DictationPort::State::preparing || state == DictationPort::State::recording)
        port->stop();
    emit changed();
}

void PromptDictation::applyTranscript()
{
    // A transcript that arrives after the stop or an error is ignored, since it would overwrite
    // what the user has typed since.
    const DictationPort::State now = portState();
    if (now != DictationPort::State::preparing && now != DictationPort::State::recording)
        return;
    // The transcript holds the whole text since the start, so it is joined to the base; appending
    // it to the current prompt would repeat earlier words.
    if (m_prompt.second)
        m_prompt.second(dictatedPrompt(m_basePrompt, m_port->transcript()));
}

} // namespace zenk
