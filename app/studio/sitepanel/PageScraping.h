#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace zenk::sitepanel {

// What a site list shows about a site, read from the start of its home page (the first
// 65,536 user-perceived characters) with regular expressions, never failing.

// The <title> text: six entities decoded, white space runs folded, trimmed, at most 120
// characters; none when missing or blank.
std::optional<QString> pageTitle(const QString& html);

// The first <link> whose rel holds "icon", a touch icon only when nothing else is there,
// resolved against the page's final URL (the href as written when it cannot be).
std::optional<QString> faviconUrl(const QString& html, const QUrl& base);

// Only pages of the user's local sites are fetched for this: http(s) on a host under the
// local top-level domain, or the loopback names.
bool isLocalPageUrl(const QUrl& url, const QString& tld);

} // namespace zenk::sitepanel
