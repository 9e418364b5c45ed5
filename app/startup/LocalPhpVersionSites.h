#pragma once

#include "runtimes/PhpVersionSites.h"

namespace zenk {

// The runtimes' question "which sites run this PHP version", answered by the local sites
// model (KestroSiteLoader, read afresh on every question); unisolating a site runs the
// command-line tool in its folder.
class LocalPhpVersionSites : public PhpVersionSites {
public:
    QList<Site> sitesUsing(const QString& version) override;
};

} // namespace zenk
