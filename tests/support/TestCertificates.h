#pragma once

// Certificates for the tests of the local certificate authority, made by the openssl
// program (EC keys: quick to make). `extensions` are the lines of an openssl
// configuration section ("basicConstraints = critical,CA:TRUE"…).

#include <QByteArray>
#include <QString>

#include <expected>

namespace zenk::test {

struct MadeCertificate {
    QString pem;      // file
    QString key;      // file
    QByteArray text;  // the PEM text
};

// A self-signed certificate named `name` in `folder` (name.pem, name.key).
std::expected<MadeCertificate, QString> makeSelfSigned(const QString& folder, const QString& name, const QString& commonName,
                                                       const QString& extensions, int days = 30);

// A certificate for `commonName` signed by `issuer`.
std::expected<MadeCertificate, QString> makeSigned(const QString& folder, const QString& name, const MadeCertificate& issuer,
                                                   const QString& commonName, const QString& extensions, int days = 30);

// The constraints of a local authority for "test", as Zenk makes them.
QString localAuthorityExtensions();

// Empty when OpenSSL verifies `leafPem` as a TLS server certificate with `authorityPem`
// as the only trusted root (and, when given, for `host` or `address`); otherwise what
// openssl verify said.
QString verifyRefusal(const QString& authorityPem, const QString& leafPem, const QString& host = {},
                      const QString& address = {});

} // namespace zenk::test
