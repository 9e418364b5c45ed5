#pragma once

// One certificate authority that a test trusts, and nothing else: it decides whether a
// chain a browser received is a server certificate for a host issued by that authority.
// The check is OpenSSL's own chain verification with the authority as the only trust
// anchor (signatures, validity, key usage for TLS servers, the host name), so a
// certificate from another authority of the same name, or one that merely carries the
// authority's certificate in its chain, is refused. Header-only: a test that includes it
// links OpenSSL's crypto library (OpenSSL::Crypto).

#include <QFile>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <expected>
#include <memory>

namespace zenk::test {

class PinnedAuthority {
public:
    // The authority in the PEM file `path`; the error says why it cannot be used.
    static std::expected<PinnedAuthority, QString> fromPemFile(const QString& path);

    // Empty when `chain` (the server's certificate first, then what the server sent with
    // it) verifies up to this authority and names `host`; otherwise why not.
    QString refusal(const QList<QSslCertificate>& chain, const QString& host) const;

    const QSslCertificate& certificate() const { return m_authority; }

private:
    explicit PinnedAuthority(QSslCertificate authority) : m_authority(std::move(authority)) {}
    QSslCertificate m_authority;
};

namespace pinned_detail {

struct X509Free {
    void operator()(X509* c) const { X509_free(c); }
};
struct StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct ContextFree {
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
struct StackFree {
    void operator()(STACK_OF(X509)* s) const { sk_X509_pop_free(s, X509_free); }
};

inline std::unique_ptr<X509, X509Free> toX509(const QSslCertificate& certificate)
{
    const QByteArray der = certificate.toDer();
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    return std::unique_ptr<X509, X509Free>(d2i_X509(nullptr, &bytes, der.size()));
}

} // namespace pinned_detail

inline std::expected<PinnedAuthority, QString> PinnedAuthority::fromPemFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(QStringLiteral("cannot read ") + path);
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certificates.size() != 1 || certificates.first().isNull())
        return std::unexpected(path + QStringLiteral(" does not hold exactly one certificate"));
    return PinnedAuthority(certificates.first());
}

inline QString PinnedAuthority::refusal(const QList<QSslCertificate>& chain, const QString& host) const
{
    if (chain.isEmpty())
        return QStringLiteral("no certificate");
    auto anchor = pinned_detail::toX509(m_authority);
    auto leaf = pinned_detail::toX509(chain.first());
    if (!anchor || !leaf)
        return QStringLiteral("a certificate could not be decoded");
    std::unique_ptr<STACK_OF(X509), pinned_detail::StackFree> sent(sk_X509_new_null());
    for (qsizetype i = 1; i < chain.size(); ++i) {
        auto other = pinned_detail::toX509(chain.at(i));
        if (!other)
            return QStringLiteral("a certificate of the chain could not be decoded");
        sk_X509_push(sent.get(), other.release());
    }

    std::unique_ptr<X509_STORE, pinned_detail::StoreFree> store(X509_STORE_new());
    // The authority is the only anchor: no default paths, no partial chains.
    if (!store || X509_STORE_add_cert(store.get(), anchor.get()) != 1)
        return QStringLiteral("the authority could not be added to the trust store");
    std::unique_ptr<X509_STORE_CTX, pinned_detail::ContextFree> context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), sent.get()) != 1)
        return QStringLiteral("the verification could not be set up");
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const QByteArray name = host.toUtf8();
    if (X509_VERIFY_PARAM_set1_host(param, name.constData(), size_t(name.size())) != 1)
        return QStringLiteral("the host name could not be set");
    if (X509_verify_cert(context.get()) == 1)
        return {};
    const int error = X509_STORE_CTX_get_error(context.get());
    ERR_clear_error();
    return QString::fromLatin1(X509_verify_cert_error_string(error));
}

} // namespace zenk::test
