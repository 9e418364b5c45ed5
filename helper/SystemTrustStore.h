#pragma once

#include "platform/helperproto/LocalAuthorityCertificate.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <optional>

#include <sys/types.h>

namespace zenk::helper {

// The system's store of trusted authorities (Debian's ca-certificates), under `root` ("/"
// on a real system; a folder laid out like one in tests). Each user's local authority is
// one file of its own in the administrator's folder, named by the user's uid:
//
//   /usr/local/share/ca-certificates/zenk-local-authority-uid1000.crt
//
// and update-ca-certificates turns that folder into /etc/ssl/certs and its bundle, which
// curl, git, PHP and every OpenSSL or GnuTLS program read.
struct SystemTrustStore {
    QString root = QStringLiteral("/");
    // Runs a command to its end and gives its exit status; empty: nothing is run.
    std::function<int(const QStringList& argv)> runCommand;

    QString path(const QString& absolute) const;
    QString folder() const { return path(QStringLiteral("/usr/local/share/ca-certificates")); }
    static QString fileName(uid_t uid);
    QString fileOf(uid_t uid) const { return folder() + u'/' + fileName(uid); }
    // update-ca-certificates, told where the store lies when `root` is not "/"; `fresh`
    // also drops the links of files that are gone.
    QStringList updateCommand(bool fresh) const;
};

// The "trust-local-authority" route for one user: `pem` passes localAuthorityRefusal (at
// `now`), then becomes the user's file (replacing the user's earlier one, by rename) and
// the store is brought up to date. The folder is opened from "/" without following links
// and checked on the way (only root, or whoever owns a test's root, controls it); the file
// is written through that descriptor. Returns the file's path.
std::expected<QString, QString> trustLocalAuthority(const SystemTrustStore& store, uid_t uid, const QByteArray& pem,
                                                    const QDateTime& now);

// "remove-local-authority": the user's file goes (and nothing else) and the store is
// brought up to date. False when the user had none (nothing run).
std::expected<bool, QString> removeLocalAuthority(const SystemTrustStore& store, uid_t uid);

// At uninstall: every user's file goes, then the store is brought up to date. The
// authorities removed, by uid (an unreadable file is removed all the same, without its
// entry).
std::expected<QMap<uid_t, LocalAuthorityCertificate>, QString> removeEveryLocalAuthority(const SystemTrustStore& store);

// At uninstall, for each user whose authority left the system's store: the same authority
// leaves the user's NSS databases (Chromium's ~/.pki/nssdb and the Firefox profiles), by
// its name there, through `certutil` run as that user (never as root, so it reaches only
// what that user may change). `account` gives a user's home and group (the password
// database); `run` runs a command as the user to its end. Every database is tried; what
// failed is returned.
struct UserAccount {
    QString home;
    gid_t gid = 0;
};
using AccountLookup = std::function<std::optional<UserAccount>(uid_t uid)>;
using RunAsUser = std::function<int(uid_t uid, const UserAccount& account, const QStringList& argv)>;
std::optional<UserAccount> passwordDatabaseAccount(uid_t uid);
QStringList removeFromUsersNssDatabases(const QMap<uid_t, LocalAuthorityCertificate>& removed, const QString& certutil,
                                        const AccountLookup& account, const RunAsUser& run);

} // namespace zenk::helper
