#include "startup/LocalPhpVersionSites.h"

#include "sites/KestroSiteLoader.h"

namespace zenk {

QList<PhpVersionSites::Site> LocalPhpVersionSites::sitesUsing(const QString& version)
{
    QList<Site> sites;
    for (const KestroSitePtr& site : KestroSiteLoader().sites(version))
        sites.append({site->site(), [site] { site->unisolate(); }});
    return sites;
}

} // namespace zenk
