#include "platform/helperproto/LocalAuthorityCertificate.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <memory>

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace zenk {

namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using NameConstraintsPtr = std::unique_ptr<NAME_CONSTRAINTS, Deleter<NAME_CONSTRAINTS, NAME_CONSTRAINTS_free>>;
using BasicConstraintsPtr = std::unique_ptr<BASIC_CONSTRAINTS, Deleter<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>>;
using KeyUsagesPtr = std::unique_ptr<EXTENDED_KEY_USAGE, Deleter<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>>;

QString asn1Text(const ASN1_STRING* text)
{
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, text);
    if (length < 0)
        return {};
    QString result = QString::fromUtf8(reinterpret_cast<const char*>(utf8), length);
    OPENSSL_free(utf8);
    return result;
}

QDateTime asn1Time(const ASN1_TIME* time)
{
    tm parts {};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return {};
    return QDateTime(QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday),
                     QTime(parts.tm_hour, parts.tm_min, parts.tm_sec), Qt::UTC);
}

// The prefix length of a network mask, or -1 when its one bits are not contiguous.
int prefixLength(const unsigned char* mask, int size)
{
    int bits = 0;
    bool ended = false;
    for (int i = 0; i < size; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool one = mask[i] & (1 << bit);
            if (one && ended)
                return -1;
            if (one)
                ++bits;
            else
                ended = true;
        }
    }
    return bits;
}

// An IP subtree (address followed by mask, 8 or 32 bytes) as "address/prefix"; a mask
// that is no prefix reads "address/mask?", which no rule accepts.
QString subtreeAddress(const ASN1_OCTET_STRING* octets)
{
    const int size = ASN1_STRING_length(octets);
    const unsigned char* bytes = ASN1_STRING_get0_data(octets);
    if (size != 8 && size != 32)
        return QStringLiteral("(%1 bytes)").arg(size);
    const int half = size / 2;
    char text[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(half == 4 ? AF_INET : AF_INET6, bytes, text, sizeof(text)))
        return QStringLiteral("(unreadable)");
    const int prefix = prefixLength(bytes + half, half);
    return QString::fromLatin1(text) + u'/' + (prefix < 0 ? QStringLiteral("mask?") : QString::number(prefix));
}

QString libraryError(const QString& what)
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return what;
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof(text));
    return what + QStringLiteral(": ") + QString::fromLatin1(text);
}

} // namespace

std::expected<LocalAuthorityCertificate, QString> LocalAuthorityCertificate::read(const QByteArray& pem)
{
    if (pem.size() > maxPemSize)
        return std::unexpected(QStringLiteral("the certificate is larger than %1 bytes").arg(maxPemSize));
    const QByteArray text = pem.trimmed();
    static const QByteArray begin = "-----BEGIN CERTIFICATE-----";
    static const QByteArray end = "-----END CERTIFICATE-----";
    if (!text.startsWith(begin) || !text.endsWith(end) || text.count("-----BEGIN") != 1)
        return std::unexpected(QStringLiteral("not one PEM certificate"));
    ERR_clear_error();
    BioPtr in(BIO_new_mem_buf(text.constData(), int(text.size())));
    X509Ptr certificate(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!certificate)
        return std::unexpected(libraryError(QStringLiteral("unreadable certificate")));

    LocalAuthorityCertificate result;
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!out || PEM_write_bio_X509(out.get(), certificate.get()) != 1)
        return std::unexpected(libraryError(QStringLiteral("the certificate cannot be written again")));
    char* written = nullptr;
    const long writtenSize = BIO_get_mem_data(out.get(), &written);
    result.pem = QByteArray(written, int(writtenSize));

    X509* x = certificate.get();
    const X509_NAME* subject = X509_get_subject_name(x);
    if (const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1); index >= 0)
        result.commonName = asn1Text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    if (X509_digest(x, EVP_sha256(), digest, &digestSize) == 1)
        result.sha256 = QByteArray(reinterpret_cast<const char*>(digest), int(digestSize));

    int critical = -1;
    if (BasicConstraintsPtr basic(static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(x, NID_basic_constraints, &critical, nullptr)));
        basic)
        result.certificateAuthority = basic->ca != 0;
    result.signsCertificates = (X509_get_extension_flags(x) & EXFLAG_KUSAGE) && (X509_get_key_usage(x) & KU_KEY_CERT_SIGN);
    EVP_PKEY* key = X509_get0_pubkey(x);
    result.selfSigned = X509_check_issued(x, x) == X509_V_OK && key && X509_verify(x, key) == 1;

    critical = -1;
    if (NameConstraintsPtr constraints(static_cast<NAME_CONSTRAINTS*>(X509_get_ext_d2i(x, NID_name_constraints, &critical, nullptr)));
        constraints) {
        result.hasNameConstraints = true;
        result.nameConstraintsCritical = critical == 1;
        for (int i = 0; i < sk_GENERAL_SUBTREE_num(constraints->permittedSubtrees); ++i) {
            const GENERAL_SUBTREE* subtree = sk_GENERAL_SUBTREE_value(constraints->permittedSubtrees, i);
            const GENERAL_NAME* base = subtree->base;
            if (base->type == GEN_DNS)
                result.permittedHostNames.append(asn1Text(base->d.dNSName));
            else if (base->type == GEN_IPADD)
                result.permittedAddresses.append(subtreeAddress(base->d.iPAddress));
        }
    }
    if (KeyUsagesPtr usages(static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x, NID_ext_key_usage, nullptr, nullptr)));
        usages) {
        for (int i = 0; i < sk_ASN1_OBJECT_num(usages.get()); ++i) {
            const ASN1_OBJECT* usage = sk_ASN1_OBJECT_value(usages.get(), i);
            const int nid = OBJ_obj2nid(usage);
            if (nid != NID_undef) {
                result.extendedKeyUsages.append(QString::fromLatin1(OBJ_nid2sn(nid)));
            } else {
                char oid[128] = {};
                OBJ_obj2txt(oid, sizeof(oid), usage, 1);
                result.extendedKeyUsages.append(QString::fromLatin1(oid));
            }
        }
    }
    result.notBefore = asn1Time(X509_get0_notBefore(x));
    result.notAfter = asn1Time(X509_get0_notAfter(x));
    ERR_clear_error();
    return result;
}

std::expected<LocalAuthorityCertificate, QString> LocalAuthorityCertificate::readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    const QByteArray bytes = file.read(maxPemSize + 1);
    auto read = LocalAuthorityCertificate::read(bytes);
    if (!read)
        return std::unexpected(path + QStringLiteral(": ") + read.error());
    return read;
}

bool isReservedLocalName(const QString& name)
{
    static const QRegularExpression hostName(QRegularExpression::anchoredPattern(
        QStringLiteral("\\.?(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\\.)*[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?")));
    if (name.size() > 253 || !hostName.match(name).hasMatch())
        return false;
    const QString last = name.section(u'.', -1);
    return last == QLatin1String("test") || last == QLatin1String("localhost") || last == QLatin1String("example")
           || last == QLatin1String("invalid");
}

std::optional<QString> localAuthorityRefusal(const LocalAuthorityCertificate& authority, const QDateTime& now)
{
    if (!authority.certificateAuthority)
        return QStringLiteral("it is not a certificate authority (basicConstraints CA:TRUE)");
    if (!authority.signsCertificates)
        return QStringLiteral("its key usage does not include signing certificates");
    if (!authority.selfSigned)
        return QStringLiteral("it is not a self-signed root");
    if (!authority.hasNameConstraints)
        return QStringLiteral("it has no name constraints, so it could vouch for any site");
    if (!authority.nameConstraintsCritical)
        return QStringLiteral("its name constraints are not marked critical");
    if (authority.permittedHostNames.isEmpty())
        return QStringLiteral("its name constraints do not limit the host names it may vouch for");
    for (const QString& name : authority.permittedHostNames) {
        if (!isReservedLocalName(name))
            return QStringLiteral("it may vouch for \"%1\", which is not a local name (test, localhost, example, invalid)")
                .arg(name);
    }
    if (authority.permittedAddresses.isEmpty())
        return QStringLiteral("its name constraints do not limit the IP addresses it may vouch for");
    for (const QString& address : authority.permittedAddresses) {
        if (address != QLatin1String("127.0.0.1/32") && address != QLatin1String("::1/128"))
            return QStringLiteral("it may vouch for %1, which is not 127.0.0.1 or ::1").arg(address);
    }
    if (authority.extendedKeyUsages != QStringList{QStringLiteral("serverAuth")})
        return QStringLiteral("its extended key usage is not serverAuth alone");
    if (!authority.notAfter.isValid() || authority.notAfter < now)
        return QStringLiteral("it expired on %1").arg(authority.notAfter.toString(Qt::ISODate));
    return std::nullopt;
}

bool isLimitedToLocalSites(const LocalAuthorityCertificate& authority, const QString& tld, const QDateTime& now)
{
    if (localAuthorityRefusal(authority, now))
        return false;
    const QSet<QString> names(authority.permittedHostNames.cbegin(), authority.permittedHostNames.cend());
    const QSet<QString> addresses(authority.permittedAddresses.cbegin(), authority.permittedAddresses.cend());
    return names == QSet<QString>{tld.toLower(), QStringLiteral("localhost")}
           && addresses == QSet<QString>{QStringLiteral("127.0.0.1/32"), QStringLiteral("::1/128")};
}

} // namespace zenk
