/*
 * Takes a typed port through checking, saving and a server restart. Each edit starts the debounce
 * timer; when it fires, the text is validated, the port is tried and saved, and the same timer is
 * started again for the restart. Because both waits share one timer, a new edit replaces whichever
 * is pending. A second timer ends the restarting state.
 */
#include "settings/ZenkServerPortRow.h"

#include "core/ZenkConfig.h"
#include "settings/PortText.h"
#include "settings/SettingsEnvironment.h"

namespace zenk {

ZenkServerPortRow::ZenkServerPortRow(SettingsEnvironment& environment, SettingsTimerFactory timers, QObject* parent)
    : QObject(parent), m_environment(environment), m_debounce(timers()), m_restartingReset(timers())
{
    connect(&environment, &SettingsEnvironment::apiServerStatusChanged, this, &ZenkServerPortRow::stateChanged);
    m_port = QString::number(ZenkConfig::load().apiPort);
}

ZenkServerPortRow::~ZenkServerPortRow() = default;

void ZenkServerPortRow::reload()
{
    // Without this, a pending callback would still apply the text it captured after the field has
    // been reset.
    m_debounce->stop();
    const QString configured = QString::number(ZenkConfig::load().apiPort);
    if (configured != m_port) {
        m_port = configured;
        emit portChanged();
    }
}

bool ZenkServerPortRow::serverActive() const
{
    return m_environment.apiServerActive();
}

QString ZenkServerPortRow::helpText() const
{
    // While a restart is under way the server may be briefly inactive, so the warning is held
    // back.
    if (!m_restarting && !serverActive())
        return QStringLiteral("The Zenk server is not running. Make sure the port isn't already in use.");
    return QStringLiteral("Zenk's local server for Insights, mail and AI integrations.");
}

void ZenkServerPortRow::portTextChanged(const QString& text)
{
    const QString digits = portDigits(text);
    const bool changed = digits != m_port;
    m_port = digits;
    // If filtering only removed characters just typed, m_port is unchanged but the field still
    // shows them; the signal makes it read the filtered text.
    if (changed || digits != text)
        emit portChanged();
    // Every edit restarts the wait and cancels a restart still waiting.
    m_debounce->start(debounceInterval, [this, digits] { validate(digits); });
}

void ZenkServerPortRow::validate(const QString& text)
{
    const auto port = userPort(text);
    if (!port) {
        alert(QStringLiteral("Please enter a port number between 1025 and 65535."));
        return;
    }
    applyPort(*port);
}

void ZenkServerPortRow::applyPort(quint16 port)
{
    const ZenkConfig config = ZenkConfig::load();
    const std::optional<quint16> running = m_environment.apiServerPort();
    if (config.apiPort == port) {
        // Saved already; the server may still be on another port.
        if (running != port)
            m_debounce->start(debounceInterval, [this, port] { restartServer(port); });
        return;
    }
    // The bind test is skipped for the port the server itself is listening on, as that port is
    // already taken by it. A failed test returns before anything is saved.
    if (running != port) {
        if (const auto error = m_environment.testBindApiPort(port)) {
            alert(QStringLiteral("Port %1 cannot be used (%2). Zenk keeps port %3.")
                      .arg(port)
                      .arg(*error)
                      .arg(config.apiPort));
            return;
        }
    }
    ZenkConfig::update([port](ZenkConfig& c) { c.apiPort = port; });
    m_environment.rewriteErrorPagesAndReloadNginx();
    m_debounce->start(debounceInterval, [this, port] { restartServer(port); });
}

void ZenkServerPortRow::restartServer(quint16 port)
{
    m_restarting = true;
    emit stateChanged();
    m_environment.restartApiServer(port);
    m_environment.restartMailCatcher();
    // The state ends after a fixed interval, whatever the server reports; another restart within
    // it begins the interval anew.
    m_restartingReset->start(restartingInterval, [this] {
        m_restarting = false;
        emit stateChanged();
    });
}

void ZenkServerPortRow::alert(const QString& message)
{
    m_alertMessage = message;
    m_showAlert = true;
    emit alertChanged();
}

void ZenkServerPortRow::dismissAlert()
{
    if (!m_showAlert)
        return;
    m_showAlert = false;
    emit alertChanged();
}

} // namespace zenk
