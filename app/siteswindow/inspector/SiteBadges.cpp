#include "siteswindow/inspector/SiteBadges.h"

#include <QUrl>

namespace zenk {

QList<SiteStatusIcon> siteStatusIcons(bool isLinked, const QString &secured)
{
    QList<SiteStatusIcon> icons;
    if (isLinked)
        icons.append({QStringLiteral("link"), QStringLiteral("This site is linked")});
    if (!secured.isEmpty())
        icons.append({QStringLiteral("lock"), QStringLiteral("This site is secured")});
    return icons;
}

QString normalizedSiteName(const QString &nameOrUrl)
{
    QString text = nameOrUrl.trimmed();
    const QUrl url(text);
    if (url.isValid() && !url.host().isEmpty())
        text = url.host();
    else if (const int slash = text.indexOf(QLatin1Char('/')); slash >= 0)
        text = text.left(slash);
    if (const int colon = text.indexOf(QLatin1Char(':')); colon >= 0)
        text = text.left(colon);
    text = text.toLower();
    if (text.endsWith(QLatin1String(".test")))
        text.chop(5);
    return text;
}

AgentActivityStore &AgentActivityStore::shared()
{
    static AgentActivityStore *store = new AgentActivityStore();
    return *store;
}

void AgentActivityStore::setBusy(const QString &siteName, bool busy)
{
    const QString key = normalizedSiteName(siteName);
    if (busy)
        m_busy.insert(key);
    else
        m_busy.remove(key);
    // Observers hear of every report, also one that leaves the set as it was: an agent's
    // start or stop is news to the badges even when another report already said so.
    emit busySitesChanged();
}

} // namespace zenk
