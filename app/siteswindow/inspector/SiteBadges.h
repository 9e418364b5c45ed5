#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

namespace zenk {

// The link and lock glyphs of a local site, in that order.
struct SiteStatusIcon
{
    QString icon;
    QString tooltip;
    bool operator==(const SiteStatusIcon &) const = default;
};
QList<SiteStatusIcon> siteStatusIcons(bool isLinked, const QString &secured);

// The agent badge's texts.
inline QString agentRunningText() { return QStringLiteral("Agent running"); }

// The site key of a host name or URL: trimmed; the URL's host, or the text before the
// first "/"; a ":port" dropped; lower-cased; a trailing ".test" dropped.
QString normalizedSiteName(const QString &nameOrUrl);

// The sites whose coding agents are busy, by site key. The studio sets them; views show
// the agent badge for a site whose key is here. Main thread.
class AgentActivityStore : public QObject
{
    Q_OBJECT
public:
    static AgentActivityStore &shared();
    QSet<QString> busySites() const { return m_busy; }
    bool isBusy(const QString &siteName) const { return m_busy.contains(normalizedSiteName(siteName)); }
    void setBusy(const QString &siteName, bool busy);
signals:
    void busySitesChanged();
private:
    QSet<QString> m_busy;
};

} // namespace zenk
