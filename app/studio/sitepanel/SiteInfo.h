#pragma once

#include "studio/sitepanel/SiteServiceSelection.h"

#include <QJsonObject>

namespace zenk::sitepanel {

// The four categories of a site's services: what the site's .env points at now, the
// built-in options, the stored services that can serve the category (in stored order)
// and the catalogue's types that could and are not installed (one per type, named after
// the catalogue's first entry of it). Reads the .env; no other state.
QJsonObject siteServicesPayload(const QString& siteAt, const QList<SiteServiceRecord>& stored,
                                const QList<AvailableServiceEntry>& catalogue);

// {"type": "site.info", "site": {...}} for the site key, or {"type": "site.info",
// "site": null} when the key names no site. Built afresh from the disk and the services
// snapshot on every call.
QJsonObject siteInfoPayload(const SitePanelEnvironment& env, const QString& siteKey);

} // namespace zenk::sitepanel
