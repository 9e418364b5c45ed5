#include "CliSupport.h"

#include "sites/KestroConfig.h"
#include "sites/LocalCertificateAuthority.h"

namespace zenk::cli {

namespace {

LocalCertificateAuthority authority()
{
    return LocalCertificateAuthority(kestroPath(), KestroConfig::load().tld);
}

} // namespace

std::expected<void, QString> createSiteCertificate(const QString &host)
{
    LocalCertificateAuthority ca = authority();
    auto made = ca.ensure();
    if (!made)
        return std::unexpected(made.error());
    if (*made == LocalCertificateAuthority::Outcome::replaced)
        err(QStringLiteral("Zenk's local certificate authority was replaced by one limited to .%1, localhost and this "
                           "computer's own addresses; every secured site got a new certificate from it.")
                .arg(ca.tld()));
    return ca.issueSiteCertificate(host);
}

void removeSiteCertificate(const QString &host)
{
    authority().removeSiteCertificate(host);
}

} // namespace zenk::cli
