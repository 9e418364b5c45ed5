#include "AiProvidersConnection.h"

#include "core/UsageEvents.h"

#include <QMetaObject>

namespace zenk {

namespace {

AiProvidersConnection::Factory& factory()
{
    static AiProvidersConnection::Factory f;
    return f;
}

AiProvidersConnection::Tracker& tracker()
{
    static AiProvidersConnection::Tracker t;
    return t;
}

} // namespace

void AiProvidersConnection::setFactory(Factory f) { factory() = std::move(f); }
void AiProvidersConnection::setTracker(Tracker t) { tracker() = std::move(t); }

AiProvidersConnection::AiProvidersConnection(QObject* parent) : QObject(parent)
{
    if (factory()) m_model = factory()(this);
    if (m_model && m_model->metaObject()->indexOfSignal("changed()") >= 0)
        connect(m_model, SIGNAL(changed()), this, SIGNAL(changed()));
}

AiProvidersConnection::~AiProvidersConnection()
{
    disappear();
}

QStringList AiProvidersConnection::connectedIds() const
{
    QStringList ids;
    if (!m_model) return ids;
    for (const QVariant& row : m_model->property("connectedRows").toList())
        ids << row.toMap().value(QStringLiteral("id")).toString();
    return ids;
}

bool AiProvidersConnection::claudeConnected() const
{
    return connectedIds().contains(QStringLiteral("claude-code"));
}

bool AiProvidersConnection::showsSkipHint() const
{
    const QString state = m_model ? m_model->property("state").toString() : QString();
    return state != QLatin1String("unreachable") && state != QLatin1String("engineMissing");
}

QVariantMap AiProvidersConnection::texts() const
{
    return {
        {QStringLiteral("title"), QStringLiteral("Connect AI Providers")},
        {QStringLiteral("subtitle"),
         QStringLiteral("Zenk uses OpenCode to connect with all major AI providers. Select your favorite to get started.")},
        {QStringLiteral("skipHint"), QStringLiteral("Don't want to use the AI features right now? Just continue and connect providers in "
                                                    "the Zenk settings when you're ready.")},
        {QStringLiteral("connecting"), QStringLiteral("Warming up the AI engine…")},
        {QStringLiteral("unreachable"),
         QStringLiteral("Couldn't reach Zenk's AI engine. You can connect providers any time from the Zenk settings.")},
        {QStringLiteral("missing"), QStringLiteral("Providers cannot be connected from this window: no AI providers model is "
                                                   "registered for it. Connect them in the Zenk settings.")},
        {QStringLiteral("engineMissing"),
         QStringLiteral("Zenk's AI engine (OpenCode) is not installed yet. Zenk can install it into its own tools folder "
                        "with npm, without administrator rights. You can also connect providers later from the Zenk "
                        "settings.")},
        {QStringLiteral("install"), QStringLiteral("Install AI Engine")},
        {QStringLiteral("installing"), QStringLiteral("Installing the AI engine\u2026")},
        {QStringLiteral("retry"), QStringLiteral("Retry")},
        {QStringLiteral("connected"), QStringLiteral("Connected")},
        {QStringLiteral("connect"), QStringLiteral("Connect")},
        {QStringLiteral("cancel"), QStringLiteral("Cancel")},
        {QStringLiteral("claudeTitle"), QStringLiteral("Claude Code CLI")},
        {QStringLiteral("claudeDetail"), QStringLiteral("Connected automatically when installed. Uses the CLI's login, either your "
                                                        "subscription or an API key.")},
        {QStringLiteral("apiKeyPlaceholder"), QStringLiteral("Enter your API key")},
        {QStringLiteral("save"), QStringLiteral("Save")},
        {QStringLiteral("codePlaceholder"), QStringLiteral("Paste the authorization code")},
        {QStringLiteral("finish"), QStringLiteral("Finish")},
        {QStringLiteral("confirmationCode"), QStringLiteral("Your confirmation code:")},
        {QStringLiteral("waiting"), QStringLiteral("Waiting for authorization in your browser…")},
    };
}

void AiProvidersConnection::appear()
{
    if (!m_model || m_started) return;
    m_started = true;
    QMetaObject::invokeMethod(m_model, "start");
}

void AiProvidersConnection::disappear()
{
    if (!m_model || !m_started) return;
    m_started = false;
    QMetaObject::invokeMethod(m_model, "stop");
}

void AiProvidersConnection::continueChosen()
{
    if (!connectedIds().isEmpty()) return;
    if (tracker()) tracker()(QStringLiteral("onboarding_ai_skipped"));
    else UsageAnalytics::shared().track(QStringLiteral("onboarding_ai_skipped"));
}

} // namespace zenk
