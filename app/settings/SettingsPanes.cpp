#include "settings/SettingsPanes.h"

#include "settings/AboutModel.h"
#include "settings/DebuggerSettingsModel.h"
#include "settings/GeneralSettingsModel.h"
#include "settings/KeyboardShortcuts.h"
#include "settings/MailSettingsModel.h"
#include "settings/ProfilerData.h"
#include "settings/SettingsEnvironment.h"
#include "settings/ZenkServerPortRow.h"

#include <QQmlEngine>

namespace zenk {

SettingsPanes::SettingsPanes() : m_timers(QtSettingsTimer::factory()) {}

SettingsPanes& SettingsPanes::shared()
{
    static SettingsPanes* instance = new SettingsPanes;
    return *instance;
}

SettingsPanes* SettingsPanes::create(QQmlEngine*, QJSEngine*)
{
    QQmlEngine::setObjectOwnership(&shared(), QQmlEngine::CppOwnership);
    return &shared();
}

void SettingsPanes::setEnvironment(std::shared_ptr<SettingsEnvironment> environment, SettingsTimerFactory timers)
{
    reset();
    shared().m_environment = std::move(environment);
    shared().m_timers = std::move(timers);
}

void SettingsPanes::reset()
{
    SettingsPanes& panes = shared();
    for (QObject* model : std::initializer_list<QObject*>{panes.m_general, panes.m_mail, panes.m_serverPort,
                                                          panes.m_debugger, panes.m_about, panes.m_shortcuts,
                                                          panes.m_ai, panes.m_providers, panes.m_certificateTrust})
        delete model;
    panes.m_general = nullptr;
    panes.m_mail = nullptr;
    panes.m_serverPort = nullptr;
    panes.m_debugger = nullptr;
    panes.m_about = nullptr;
    panes.m_shortcuts = nullptr;
    panes.m_ai = nullptr;
    panes.m_providers = nullptr;
    panes.m_certificateTrust = nullptr;
}

SettingsEnvironment& SettingsPanes::environment()
{
    // The shell sets the environment before any window exists; using a pane without one
    // is a wiring fault, not a state to paper over.
    if (!m_environment)
        qFatal("The settings panes were used before the shell set their environment");
    return *m_environment;
}

GeneralSettingsModel* SettingsPanes::general()
{
    if (!m_general)
        m_general = new GeneralSettingsModel(environment(), this);
    return m_general;
}

MailSettingsModel* SettingsPanes::mail()
{
    if (!m_mail)
        m_mail = new MailSettingsModel(environment(), m_timers, this);
    return m_mail;
}

CertificateTrustModel* SettingsPanes::certificateTrust()
{
    if (!m_certificateTrust)
        m_certificateTrust = new CertificateTrustModel(
            m_localAuthorityTrust ? *m_localAuthorityTrust : LocalAuthorityTrust::shared(), this);
    return m_certificateTrust;
}

void SettingsPanes::setLocalAuthorityTrust(LocalAuthorityTrust* trust)
{
    delete shared().m_certificateTrust;
    shared().m_certificateTrust = nullptr;
    shared().m_localAuthorityTrust = trust;
}

ZenkServerPortRow* SettingsPanes::serverPort()
{
    if (!m_serverPort)
        m_serverPort = new ZenkServerPortRow(environment(), m_timers, this);
    return m_serverPort;
}

DebuggerSettingsModel* SettingsPanes::debugger()
{
    if (!m_debugger)
        m_debugger = new DebuggerSettingsModel(environment(), profilerDataPath(), this);
    return m_debugger;
}

AboutModel* SettingsPanes::about()
{
    if (!m_about)
        m_about = new AboutModel(environment(), m_timers, this);
    return m_about;
}

ShortcutsModel* SettingsPanes::shortcuts()
{
    if (!m_shortcuts)
        m_shortcuts = new ShortcutsModel(this);
    return m_shortcuts;
}

} // namespace zenk

namespace zenk {

AiSettingsModel* SettingsPanes::ai()
{
    if (!m_ai)
        m_ai = new AiSettingsModel(environment(), QStringLiteral("settings"), this);
    return m_ai;
}

AiProvidersModel* SettingsPanes::providers()
{
    if (!m_providers)
        m_providers = new AiProvidersModel(m_timers, this);
    return m_providers;
}

} // namespace zenk
