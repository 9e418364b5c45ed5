#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace zenk {

// A user's NSS certificate database, where the browsers of that user look for the
// authorities they trust beyond their own.
struct NssDatabase {
    enum class Kind { chromium, firefox };
    Kind kind = Kind::chromium;
    QString folder; // holds cert9.db (for Chromium's, once made)
    QString label;  // what Settings calls it: "Chromium and Chrome", "Firefox (default-esr)"…

    QString argument() const { return QStringLiteral("sql:") + folder; } // certutil's -d
    bool operator==(const NssDatabase&) const = default;
};

// Where Firefox keeps its profiles under `home`, in this order: the Debian package's,
// Flatpak's and snap's.
QStringList firefoxProfileRoots(const QString& home);

// The user's NSS databases under `home`: Chromium's ~/.pki/nssdb first (listed whether it
// exists yet or not), then every Firefox profile that has a certificate database
// (cert9.db) in the folders of firefoxProfileRoots, each folder's profiles in name order.
QList<NssDatabase> userNssDatabases(const QString& home);

} // namespace zenk
