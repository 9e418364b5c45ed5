#pragma once

#include "services/optional/ExtraService.h"
#include "sites/Kestro.h"

#include <QString>

namespace zenk {

// Links into the database web UI, a local site that Zenk's nginx serves at
// "adminer.<product host label>.<tld>". A link names the server, the user and the
// database; it never carries a password: the UI's login form asks for it.
namespace Adminer {

// "adminer.zenk.<tld>" (databaseWebUiHost, the host the site is served at)
QString host(const QString& tld);
// "http://" + host(tld of the local-site configuration) + "/"
QString url();
ExternalAppInfo app();

// The query that opens an optional service's login form for root:
//   "postgresql": "?pgsql=127.0.0.1:<port>&username=root"
//   "mongodb":    "?mongo&server=127.0.0.1:<port>"
//   others:       "?<type>&server=127.0.0.1:<port>&username=root"
QString query(const StoredService& service);
// The query for a site's own database; values percent-encoded, the password left out.
QString query(const DatabaseCredentials& credentials);

// url() followed by the query.
QString openURL(const StoredService& service);
QString openURL(const DatabaseCredentials& credentials);

} // namespace Adminer

} // namespace zenk
