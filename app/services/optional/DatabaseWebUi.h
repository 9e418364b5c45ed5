#pragma once

#include <QString>

#include <expected>

namespace zenk {

// The database web UI site that Adminer links open: a folder of Zenk's own whose page
// runs the distribution's Adminer, linked as the local site "adminer.<product host
// label>", so Zenk's nginx serves it at Adminer::host(tld).
namespace DatabaseWebUi {

// "/usr/share/adminer/adminer.php", or $ZENK_ADMINER_PHP.
QString adminerScript();
// {base}/adminer/
QString siteFolder();
// The page: Adminer, which here may log in without a password (the optional services'
// root has none and listens on 127.0.0.1 only).
QString pageText(const QString& adminerScript);
// Writes the page and links the site; an error names what is missing (the adminer
// package, a file that is in the way).
std::expected<void, QString> ensureSite();

} // namespace DatabaseWebUi

} // namespace zenk
