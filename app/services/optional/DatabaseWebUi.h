#pragma once

#include <QString>

#include <expected>

namespace zenk {

// The database web UI site that Adminer links open: a folder of Zenk's own whose page
// runs the distribution's Adminer, linked as the local site databaseWebUiSiteName(), so
// Zenk's nginx serves it at databaseWebUiHost(tld), the host every link names.
namespace DatabaseWebUi {

// "/usr/share/adminer/adminer.php", or $ZENK_ADMINER_PHP.
QString adminerScript();
// {base}/adminer/
QString siteFolder();
// The page: Adminer with its own login, which asks for the database's user and password
// (and refuses an empty password).
QString pageText(const QString& adminerScript);
// Writes the page and links the site; an error names what is missing (the adminer
// package, a file that is in the way).
std::expected<void, QString> ensureSite();

} // namespace DatabaseWebUi

} // namespace zenk
