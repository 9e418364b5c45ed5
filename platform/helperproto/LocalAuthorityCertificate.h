#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>

namespace zenk {

// The local certificate authority that signs the secured sites' certificates, as its
// certificate says (read with libcrypto). The application and the root helper read it
// the same way: the helper decides with it whether the authority may join the system's
// trust store, the application whether an existing one must be replaced.
struct LocalAuthorityCertificate {
    QByteArray pem;                  // the one certificate, written again by libcrypto
    QString commonName;              // the subject's CN (also the name it gets in NSS databases)
    QByteArray sha256;               // fingerprint of the DER form, raw bytes
    bool certificateAuthority = false; // basicConstraints CA:TRUE
    bool signsCertificates = false;    // keyUsage keyCertSign
    bool selfSigned = false;           // issued by itself, its signature checks with its own key
    bool hasNameConstraints = false;
    bool nameConstraintsCritical = false;
    QStringList permittedHostNames;    // the DNS names of the permitted subtrees, as written
    QStringList permittedAddresses;    // the IP subtrees as "127.0.0.1/32", "::1/128"
    QStringList extendedKeyUsages;     // short names ("serverAuth"), or the OID
    QDateTime notBefore;
    QDateTime notAfter;

    // Largest PEM text read: a certificate of the local authority is about 1.5 KiB.
    static constexpr qsizetype maxPemSize = 16 * 1024;

    // Exactly one PEM certificate (nothing but blank space around it); an error says why
    // not.
    static std::expected<LocalAuthorityCertificate, QString> read(const QByteArray& pem);
    static std::expected<LocalAuthorityCertificate, QString> readFile(const QString& path);

    QString fingerprintHex() const { return QString::fromLatin1(sha256.toHex()); }
};

// Host names that no public authority can be asked for and that never leave this
// computer: "test", "localhost", "example" and "invalid", and the names under them.
// The local top-level domain must be one of these for the authority to be trusted.
bool isReservedLocalName(const QString& name);

// Why `authority` must not be trusted as a root by this computer's programs, or nothing
// when it may: it must be a self-signed certificate authority whose critical name
// constraints permit only reserved local names (isReservedLocalName) and the loopback
// addresses 127.0.0.1 and ::1 (each as a single address), and whose extended key usage
// is serverAuth alone, so it can vouch for nothing but local web servers. A permitted
// subtree of another kind (mail addresses, URIs) only narrows it and is allowed.
std::optional<QString> localAuthorityRefusal(const LocalAuthorityCertificate& authority, const QDateTime& now);

// Whether `authority` is trusted as it is and limited to exactly the names Zenk serves
// with `tld`: `tld`, "localhost", 127.0.0.1 and ::1.
bool isLimitedToLocalSites(const LocalAuthorityCertificate& authority, const QString& tld, const QDateTime& now);

} // namespace zenk
