#pragma once

#include "sites/KestroConfig.h"
#include "sites/KestroSite.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace zenk {

class SiteConfiguration;

// Turns the Kestro configuration folder and the parked folders into the list of
// local sites. Holds nothing but the active PHP version: every call reads the
// disk again. Synchronous, on the caller's thread.
class KestroSiteLoader
{
public:
    std::optional<QString> defaultPhpVersion() const { return m_defaultPhpVersion; }
    void setDefaultPhpVersion(const std::optional<QString> &v) { m_defaultPhpVersion = v; }

    QList<KestroSitePtr> sites(const QString &usingPhpVersion);
    // site(atPath:) and site(named:)
    KestroSitePtr siteAtPath(const QString &path);
    KestroSitePtr siteNamed(const QString &name);
    QString activePhpVersion();
    QString phpVersion(const QString &forSite);
    QList<KestroSitePtr> sites(const QString &inParkedFolder, const KestroConfig &config,
                               const QStringList &securedNames,
                               const QList<std::shared_ptr<SiteConfiguration>> &configurations);
    QList<KestroSitePtr> loadSites();
    QList<KestroSitePtr> groupSharedLinks(const QList<KestroSitePtr> &sites);

    // Lower-cased, non-alphanumerics (except "-" and "_") to "-", runs of "-"
    // collapsed, "-" and "_" trimmed from both ends.
    static QString linkSlug(const QString &text);
    // Sort used for site lists: locale-aware, case-insensitive, stable.
    static void sortByName(QList<KestroSitePtr> &sites);

private:
    std::optional<QString> m_defaultPhpVersion;
};

} // namespace zenk
