#include "desktop/StudioBadgeFailureNotices.h"

#include "core/UserDefaults.h"
#include "desktop/AppState.h"
#include "desktop/TypedDefaults.h"
#include "startup/StudioBadgeMode.h"

namespace zenk {

QStringList StudioBadgeFailureNotices::notifiedSites()
{
    return storedStringList(key).value_or(QStringList{});
}

void StudioBadgeFailureNotices::clear(const QStringList& sites)
{
    QStringList kept = notifiedSites();
    const qsizetype before = kept.size();
    kept.removeIf([&sites](const QString& site) { return sites.contains(site); });
    if (kept.size() != before)
        UserDefaults::setValue(key, kept);
}

bool StudioBadgeFailureNotices::markNotified(const QString& site)
{
    QStringList sites = notifiedSites();
    if (sites.contains(site))
        return false;
    sites.append(site);
    UserDefaults::setValue(key, sites);
    return true;
}

StudioBadgeFailureNotices::Notice StudioBadgeFailureNotices::notice(const QString& site, const QString& host,
                                                                    const std::optional<QString>& parentSite)
{
    Notice notice;
    notice.title = QStringLiteral("Zenk Studio");
    notice.body = QStringLiteral("Zenk Studio couldn't load on %1 and may be interfering with its JavaScript.").arg(host);
    if (parentSite) {
        notice.body += QStringLiteral(" You can turn the badge off in %1's inspector.").arg(*parentSite);
        return notice;
    }
    notice.category = QStringLiteral("studio.badge-failed");
    notice.userInfo = {{QStringLiteral("studioBadgeFailedSite"), site}};
    return notice;
}

QString StudioBadgeFailureNotices::reasonProperty(const QString& reason)
{
    return reason == QLatin1String("import") || reason == QLatin1String("mount") ? reason : QStringLiteral("other");
}

void StudioBadgeFailureNotices::report(const AppState& state, const QString& host, const QString& reason,
                                       const QString& tld, const Hooks& hooks)
{
    if (!state.studioEnabled())
        return;
    const auto site = StudioBadgeMode::siteName(host, tld);
    if (!site || !state.isStudioBadgeEnabled(*site))
        return;
    if (!markNotified(*site))
        return;
    const QString shownHost = host.section(QLatin1Char(':'), 0, 0);
    const auto parent = hooks.parentSite ? hooks.parentSite(*site) : std::nullopt;
    if (hooks.post)
        hooks.post(notice(*site, shownHost, parent));
    if (hooks.track)
        hooks.track(QStringLiteral("studio_badge_failed_shown"), {{QStringLiteral("reason"), reasonProperty(reason)}});
}

} // namespace zenk
