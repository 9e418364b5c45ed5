/*
 * Backs the mail port field and the catcher's status in the settings pane. Text typed into the
 * field is reduced to its digits, checked against the port range and, when valid and new, written
 * to the configuration, after which a delayed restart goes through the environment. The status is
 * asked of the environment on each read.
 */
#include "settings/MailSettingsModel.h"

#include "core/UsageEvents.h"
#include "core/ZenkConfig.h"
#include "settings/PortText.h"
#include "settings/SettingsEnvironment.h"

#include <QUrl>

namespace zenk {

MailSettingsModel::MailSettingsModel(SettingsEnvironment& environment, SettingsTimerFactory timers, QObject* parent)
    : QObject(parent), m_environment(environment), m_restart(timers())
{
    connect(&environment, &SettingsEnvironment::mailCatcherStatusChanged, this, &MailSettingsModel::statusChanged);
    m_port = QString::number(ZenkConfig::load().smtpPort);
}

MailSettingsModel::~MailSettingsModel() = default;

void MailSettingsModel::reload()
{
    trackEvent(QStringLiteral("open_mail_settings"));
    m_port = QString::number(ZenkConfig::load().smtpPort);
    // The saved port replaces whatever was typed, so an earlier rejection no longer applies.
    m_valid = true;
    emit portChanged();
}

bool MailSettingsModel::running() const
{
    return m_environment.mailCatcherActive();
}

QString MailSettingsModel::statusText() const
{
    if (running())
        return {};
    return QStringLiteral("Mail server is not running. Please make sure the port is not already in use and check the "
                          "logs for more information.");
}

void MailSettingsModel::portFieldChanged(const QString& text)
{
    const QString digits = portDigits(text);
    const std::optional<quint16> port = userPort(digits);
    const bool valid = port.has_value();
    // The third test covers stray characters: with 2525 in m_port, typing "25a25" gives equal
    // digits, yet the field must still be told to read them again.
    const bool changed = digits != m_port || valid != m_valid || digits != text;
    m_port = digits;
    m_valid = valid;
    if (changed)
        emit portChanged();
    if (!valid)
        return;
    if (ZenkConfig::load().smtpPort == *port)
        return;
    ZenkConfig::update([port](ZenkConfig& config) { config.smtpPort = *port; });
    m_restart->start(debounceInterval, [this] { m_environment.restartMailCatcher(); });
}

void MailSettingsModel::showMails()
{
    m_environment.post(QStringLiteral("openMails"));
}

void MailSettingsModel::openDocumentation()
{
    m_environment.openUrl(QUrl(QStringLiteral("https://zenk.dev/docs/mail")));
}

} // namespace zenk
