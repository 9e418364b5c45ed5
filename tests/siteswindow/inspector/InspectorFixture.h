#pragma once

#include "sites/KestroSite.h"
#include "sites/SiteConfiguration.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <memory>

namespace zenk::test {

// A local site record for a folder; the folder is created unless told otherwise.
inline KestroSitePtr makeSite(const QString &name, const QString &path, const QString &url = {},
                              bool createFolder = true)
{
    if (createFolder)
        QDir().mkpath(path);
    KestroSite::Fields f;
    f.configuration = std::make_shared<SiteConfiguration>(path, false);
    f.site = name;
    f.path = path;
    f.url = url.isEmpty() ? QStringLiteral("http://") + name + QStringLiteral(".test") : url;
    f.phpVersion = QStringLiteral("8.2");
    return std::make_shared<KestroSite>(f);
}

} // namespace zenk::test
