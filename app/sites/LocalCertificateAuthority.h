#pragma once

#include <QString>

#include <expected>

namespace zenk {

// The local certificate authority of the secured sites and the certificates it signs, in
// the Kestro configuration folder: CA/ZenkCASelfSigned.pem with its key (0600, in a 0700
// folder), and Certificates/<host>.crt with <host>.key for each secured site.
//
// The authority is limited with critical X.509 name constraints to the local top-level
// domain, "localhost", 127.0.0.1 and ::1, and with its extended key usage to web servers,
// so its key, which lies in the user's folder, can vouch for no other site. Each
// authority gets a name of its own ("Zenk Local Certificate Authority" and 8 random hex
// digits), under which the browsers' databases list it.
class LocalCertificateAuthority {
public:
    LocalCertificateAuthority(QString kestroFolder, QString tld);
    // The application's: its Kestro folder and the configured top-level domain.
    static LocalCertificateAuthority current();

    QString folder() const { return m_kestro + QStringLiteral("/CA"); }
    QString certificatePath() const { return folder() + QStringLiteral("/ZenkCASelfSigned.pem"); }
    QString keyPath() const { return folder() + QStringLiteral("/ZenkCASelfSigned.key"); }
    QString certificatesFolder() const { return m_kestro + QStringLiteral("/Certificates"); }
    const QString& tld() const { return m_tld; }

    enum class Outcome { kept, created, replaced };

    // Makes the authority when there is none, and a new one in place of one that is not
    // limited to the local names of the tld (an earlier install's had no constraints; a
    // changed tld needs other ones); after a replacement every site certificate of the tld
    // is issued again from the new authority.
    std::expected<Outcome, QString> ensure();
    // The replacement alone: where there is no authority yet, nothing is made (kept).
    std::expected<Outcome, QString> replaceIfUnlimited();

    // A certificate for `host` and its sub-domains, signed by the authority (made first
    // when missing): subjectAltName DNS:host and DNS:*.host, extended key usage serverAuth,
    // valid siteCertificateDays days.
    std::expected<void, QString> issueSiteCertificate(const QString& host);
    void removeSiteCertificate(const QString& host) const;

    // Within the 398 days Chromium allows publicly trusted server certificates (it asks
    // authorities for 397 at most), so the sites' certificates would pass even where a
    // browser applied that rule to a local authority.
    static constexpr int siteCertificateDays = 397;
    static constexpr int authorityDays = 3650;

private:
    bool isLimited() const;
    std::expected<void, QString> createAuthority();
    std::expected<void, QString> issueWithoutLock(const QString& host);

    QString m_kestro;
    QString m_tld;
};

} // namespace zenk
