#pragma once

#include <QString>
#include <optional>

namespace zenk {

// Whether a site's folder (or link) name can be the first part of its web address. The
// front controller finds a site by its host name, whose labels hold only letters a-z
// (in any case), digits, "-" and "_"; a folder named otherwise ("my site", "café") has
// no address that reaches it, so it gets none: the list says why and how to fix it.

// True when "<name>.<tld>" reaches the folder.
bool isAddressableSiteName(const QString &name);

// The name the folder could be renamed to: accents dropped, spaces and other
// separators made "-", anything else left out ("my site" -> "my-site", "café" -> "cafe").
QString addressableSiteName(const QString &name);

// For a name without an address: the sentence the lists show in place of the address
// (the reason and the fix); nothing for a name that has one.
std::optional<QString> siteAddressProblem(const QString &name);

} // namespace zenk
