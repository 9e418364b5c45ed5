#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace zenk {

class SiteConfiguration;

// Readers of the Kestro configuration folder. Each one reads the disk anew;
// nothing is cached. A missing or malformed item gives a neutral answer.

// Names of the sites that have "<name>.<tld>.crt" in Certificates/.
QStringList securedSiteNames(const QString &tld);

// Digits of the isolated PHP version written on the first line of Nginx/<site>
// ("# ISOLATED_PHP_VERSION=82" gives "82"); nullopt when the site is not isolated.
std::optional<QString> isolatedPhpVersion(const QString &site);

// The records of config/sites.plist; empty when there is no such file (said nowhere)
// and on any failure (said in the log).
QList<std::shared_ptr<SiteConfiguration>> loadSiteConfigurations();

// True when an entry of that name (a dangling link counts) exists in a parked
// folder or in the Sites folder.
bool siteExists(const QString &name);

// The shape check every caller uses before a site or link name becomes part of
// a path or a command: not empty, not "." or "..", no "/", "\\", NUL or other
// control characters.
bool isSafeSiteName(const QString &name);

} // namespace zenk
