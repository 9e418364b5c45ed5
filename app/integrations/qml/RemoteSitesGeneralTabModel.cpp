/*
 * Presents one Brennock site to QML and carries out the tab's actions on it. setSite swaps the
 * site and wires its signals to three groups of properties: site, footer and environment. The
 * actions go out through RemoteTabHooks, except the environment sheet, which loads through the
 * client. The SSH action depends on strict checks of the login and host names, since both end up
 * on a command line.
 */
#include "integrations/qml/RemoteSitesGeneralTabModel.h"

#include "integrations/brennock/Brennock.h"
#include "integrations/qml/RemoteTabHooks.h"
#include "sites/SitesViewModel.h"
#include "ui/rules/RelativeTime.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QRegularExpression>

namespace zenk {

RemoteSitesGeneralTabModel::RemoteSitesGeneralTabModel(QObject *parent)
    : QObject(parent)
{
    connect(&m_envSheet, &RemoteEnvironmentSheet::changed, this, &RemoteSitesGeneralTabModel::envChanged);
}

void RemoteSitesGeneralTabModel::setSite(const std::shared_ptr<BrennockSite> &site, Brennock *client,
                                         SitesViewModel *sites)
{
    // Without this, a former site that is still alive elsewhere would go on refreshing the tab.
    for (const auto &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_site = site;
    m_client = client;
    m_sites = sites;
    // Comes after m_site is set, because the reset emits at once and whoever then reads env must
    // get the new site's text.
    m_envSheet.reset();
    if (m_site) {
        m_connections << connect(m_site.get(), &BrennockSite::deployingChanged, this, &RemoteSitesGeneralTabModel::footerChanged)
                      << connect(m_site.get(), &BrennockSite::lastDeploymentChanged, this, &RemoteSitesGeneralTabModel::footerChanged)
                      << connect(m_site.get(), &BrennockSite::envChanged, this, &RemoteSitesGeneralTabModel::envChanged)
                      << connect(m_site.get(), &BrennockSite::attributesChanged, this, &RemoteSitesGeneralTabModel::siteChanged);
    }
    emit siteChanged();
    emit footerChanged();
    emit envChanged();
}

QString RemoteSitesGeneralTabModel::siteName() const
{
    return m_site ? m_site->name : QString();
}

QString RemoteSitesGeneralTabModel::previewUrl() const
{
    return m_site ? QStringLiteral("https://") + m_site->name : QString();
}

QString RemoteSitesGeneralTabModel::ipAddress() const
{
    return m_site ? m_site->server.ipAddress : QString();
}

QString RemoteSitesGeneralTabModel::phpVersion() const
{
    return m_site ? phpVersionText(m_site->phpVersion) : QString();
}

QString RemoteSitesGeneralTabModel::repositoryText() const
{
    // Branch and repository are shown together, as in "team/app:main", or not at all.
    if (!m_site || !m_site->repository || !m_site->repositoryBranch)
        return QString();
    return *m_site->repository + QLatin1Char(':') + *m_site->repositoryBranch;
}

QString RemoteSitesGeneralTabModel::footerText() const
{
    // A running deployment takes precedence over the time of the last one.
    if (m_site && m_site->deploying())
        return QStringLiteral("Deploying\u2026");
    std::optional<QString> endedAt;
    if (m_site && m_site->lastDeployment())
        endedAt = m_site->lastDeployment()->endedAt;
    return lastDeploymentText(endedAt, m_now());
}

// Shows the end time just as the site holds it, where the footer turns it into a relative phrase.
QString RemoteSitesGeneralTabModel::footerToolTip() const
{
    QString raw = QStringLiteral("N/A");
    if (m_site && m_site->lastDeployment())
        raw = m_site->lastDeployment()->endedAt;
    return QStringLiteral("Last deployment: ") + raw;
}

QString RemoteSitesGeneralTabModel::env() const
{
    return m_site ? m_site->env() : QString();
}

QString RemoteSitesGeneralTabModel::phpVersionText(const QString &phpVersion)
{
    QString digits;
    for (const QChar c : phpVersion)
        if (c.isNumber())
            digits.append(c);
    if (digits.size() < 2)
        return phpVersion;
    // The first digit is the major version and all the others the minor one, so "php810" gives
    // "8.10".
    return digits.left(1) + QLatin1Char('.') + digits.mid(1);
}

QString RemoteSitesGeneralTabModel::webDirectory(const QString &webDirectory)
{
    // 7 is the length of "/public": "/home/app/public" becomes "/home/app".
    return webDirectory.endsWith(QLatin1String("/public")) ? webDirectory.chopped(7) : webDirectory;
}

QString RemoteSitesGeneralTabModel::lastDeploymentText(const std::optional<QString> &endedAt, const QDateTime &now)
{
    const auto phrase = relativeTimeAgo(endedAt.value_or(QStringLiteral("N/A")), now);
    return QStringLiteral("Last deployment: ") + phrase.value_or(QStringLiteral("N/A"));
}

bool RemoteSitesGeneralTabModel::isSshUser(const QString &user)
{
    // The first character must be a letter or an underscore, so a name cannot start with a hyphen
    // and be read as an option by ssh. Up to 31 more characters may follow.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9._-]{0,31}$"));
    return pattern.match(user).hasMatch();
}

bool RemoteSitesGeneralTabModel::isSshHost(const QString &host)
{
    // Addresses are tried first because the colons of an IPv6 address would fail the host name
    // pattern.
    if (!QHostAddress(host).isNull())
        return true;
    // The lookahead limits the whole name to 253 characters. Each label has at most 63 (1 + 61 +
    // 1) and neither starts nor ends with a hyphen: "a-b.example" passes, "-a.example" does not.
    static const QRegularExpression pattern(
        QStringLiteral("^(?=.{1,253}$)[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$"));
    return pattern.match(host).hasMatch();
}

std::optional<Terminal::Launch> RemoteSitesGeneralTabModel::sshLaunch() const
{
    // Both names must pass before a command is built. sshAvailable rests on the same result, so
    // the action is offered only when a launch exists.
    if (!m_site || !isSshUser(m_site->username) || !isSshHost(m_site->server.ipAddress))
        return std::nullopt;
    return Terminal::sshLaunch(Terminal::chosenEmulator().value_or(Terminal::Emulator::terminal), m_site->username,
                               m_site->server.ipAddress, webDirectory(m_site->webDirectory));
}

void RemoteSitesGeneralTabModel::appear()
{
    if (!m_site || !m_client)
        return;
    // Holds no thread while the service answers, and ends when the tab goes.
    m_client->loadLastDeployment(m_site, true, RequestOwner(this));
}

void RemoteSitesGeneralTabModel::visit()
{
    if (!m_site)
        return;
    // Strict mode refuses a malformed address instead of repairing it. The click is tracked below
    // even when nothing is opened.
    const QUrl url(previewUrl(), QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty())
        RemoteTabHooks::shared().openUrl(url);
    RemoteTabHooks::shared().trackClick(QStringLiteral("remote_site_click"), QStringLiteral("URL"));
}

void RemoteSitesGeneralTabModel::openBrennock()
{
    if (m_site && m_client)
        RemoteTabHooks::shared().openUrl(m_client->consoleUrl(*m_site));
}

void RemoteSitesGeneralTabModel::ssh()
{
    RemoteTabHooks::shared().trackClick(QStringLiteral("remote_site_click"), QStringLiteral("SSH"));
    // Worked out again at the click, from the site as it is now; without a launch nothing is
    // started.
    if (const auto launch = sshLaunch())
        RemoteTabHooks::shared().startDetached(launch->program, launch->arguments);
}

void RemoteSitesGeneralTabModel::showEnvironment()
{
    if (!m_site || !m_client)
        return;
    RemoteTabHooks::shared().trackClick(QStringLiteral("remote_site_click"), QStringLiteral(".env"));
    // The captured copy keeps the site alive until its load has ended, even if the tab moves on to
    // another site.
    auto site = m_site;
    Brennock *client = m_client;
    m_envSheet.open([site, client](const RequestOwner &owner, const RemoteEnvironmentSheet::Loaded &done) {
        client->loadEnvironment(site, owner, [done](const auto &loaded) { done(RemoteEnvironmentSheet::failureOf(loaded)); });
    }, m_sites);
}

void RemoteSitesGeneralTabModel::closeEnvironment()
{
    m_envSheet.close();
}

} // namespace zenk
