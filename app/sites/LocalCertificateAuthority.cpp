#include "sites/LocalCertificateAuthority.h"

#include "sites/KestroConfig.h"
#include "sites/SitePaths.h"

#include "platform/ChildDescriptors.h"
#include "platform/SaveFile.h"
#include "platform/helperproto/LocalAuthorityCertificate.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace zenk {

namespace {

constexpr QFileDevice::Permissions kPrivate = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

std::expected<void, QString> openssl(const QStringList& args)
{
    QProcess p;
    isolateChild(p);
    p.setProgram(QStringLiteral("openssl"));
    p.setArguments(args);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start();
    if (!p.waitForStarted(10000))
        return std::unexpected(QStringLiteral("openssl could not be started: ") + p.errorString());
    p.closeWriteChannel();
    p.waitForFinished(60000);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::unexpected(QStringLiteral("openssl ") + args.value(0) + QStringLiteral(" failed: ")
                               + QString::fromUtf8(p.readAll()).trimmed());
    return {};
}

QString randomHex(int words)
{
    QString hex;
    for (int i = 0; i < words; ++i)
        hex += QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    return hex;
}

// 128 random bits, written as a positive hexadecimal number.
QString randomSerial()
{
    QString hex = QStringLiteral("0x") + randomHex(4);
    hex[2] = QLatin1Char('1');
    return hex;
}

bool isHostLabel(const QString& text)
{
    static const QRegularExpression label(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?")));
    return label.match(text).hasMatch();
}

// The authority's own settings: a configuration file of its own, so nothing of the
// system's openssl.cnf adds to or clashes with them.
QByteArray authorityConfig(const QString& tld, const QString& commonName)
{
    return QStringLiteral("[req]\n"
                          "distinguished_name = subject\n"
                          "prompt = no\n"
                          "x509_extensions = authority\n"
                          "[subject]\n"
                          "O = Zenk\n"
                          "OU = Zenk local sites\n"
                          "CN = %2\n"
                          "[authority]\n"
                          "basicConstraints = critical,CA:TRUE,pathlen:0\n"
                          "keyUsage = critical,keyCertSign,cRLSign\n"
                          "extendedKeyUsage = serverAuth\n"
                          "nameConstraints = critical,permitted;DNS:%1,permitted;DNS:localhost,"
                          "permitted;IP:127.0.0.1/255.255.255.255,"
                          "permitted;IP:::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff\n"
                          "subjectKeyIdentifier = hash\n"
                          "authorityKeyIdentifier = keyid:always\n")
        .arg(tld, commonName)
        .toUtf8();
}

// Held while the authority is made, replaced or signs: the application and the
// command-line tool never do it at once.
class AuthorityLock {
public:
    explicit AuthorityLock(const QString& folder)
        : m_lock(folder + QStringLiteral("/.lock"))
    {
        m_lock.setStaleLockTime(0);
        m_locked = m_lock.tryLock(120000);
    }
    bool locked() const { return m_locked; }

private:
    QLockFile m_lock;
    bool m_locked = false;
};

} // namespace

LocalCertificateAuthority::LocalCertificateAuthority(QString kestroFolder, QString tld)
    : m_kestro(std::move(kestroFolder))
    , m_tld(tld.toLower())
{
}

LocalCertificateAuthority LocalCertificateAuthority::current()
{
    return LocalCertificateAuthority(sitepaths::kestroConfigPath(), KestroConfig::load().tld);
}

bool LocalCertificateAuthority::isLimited() const
{
    if (!QFileInfo::exists(keyPath()))
        return false;
    const auto authority = LocalAuthorityCertificate::readFile(certificatePath());
    return authority && isLimitedToLocalSites(*authority, m_tld, QDateTime::currentDateTimeUtc());
}

std::expected<void, QString> LocalCertificateAuthority::createAuthority()
{
    if (!isHostLabel(m_tld))
        return std::unexpected(QStringLiteral("The top-level domain \"%1\" is not a host name label").arg(m_tld));
    QTemporaryDir work(folder() + QLatin1String("/.new-XXXXXX"));
    if (!work.isValid())
        return std::unexpected(QStringLiteral("Couldn't create a work folder in ") + folder());
    const QString key = work.filePath(QStringLiteral("ca.key"));
    const QString pem = work.filePath(QStringLiteral("ca.pem"));
    const QString config = work.filePath(QStringLiteral("ca.cnf"));
    const QString name = QStringLiteral("Zenk Local Certificate Authority ") + randomHex(1);
    if (auto saved = saveToFile(config, authorityConfig(m_tld, name)); !saved)
        return std::unexpected(saved.error());
    auto made = openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new"), QStringLiteral("-nodes"),
                         QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-sha256"),
                         QStringLiteral("-days"), QString::number(authorityDays), QStringLiteral("-config"), config,
                         QStringLiteral("-keyout"), key, QStringLiteral("-out"), pem});
    if (!made)
        return made;
    QFile::setPermissions(key, kPrivate);
    // Key first: a certificate without its key would be taken as a finished authority.
    QFile::remove(keyPath());
    QFile::remove(certificatePath());
    if (!QFile::rename(key, keyPath()) || !QFile::rename(pem, certificatePath()))
        return std::unexpected(QStringLiteral("Couldn't store the certificate authority in ") + folder());
    return {};
}

std::expected<LocalCertificateAuthority::Outcome, QString> LocalCertificateAuthority::ensure()
{
    const bool existed = QFileInfo::exists(certificatePath());
    if (!existed && !QDir().mkpath(folder()))
        return std::unexpected(QStringLiteral("Couldn't create ") + folder());
    QFile::setPermissions(folder(), kPrivate | QFileDevice::ExeOwner);
    const AuthorityLock lock(folder());
    if (!lock.locked())
        return std::unexpected(QStringLiteral("Another program holds the certificate authority in ") + folder());
    if (isLimited())
        return Outcome::kept;
    const bool replacing = QFileInfo::exists(certificatePath());
    if (auto made = createAuthority(); !made)
        return std::unexpected(made.error());
    if (!replacing)
        return Outcome::created;
    // Every secured site of the domain gets a certificate from the new authority; the old
    // ones would not be trusted where the new one is.
    const QString suffix = u'.' + m_tld + QStringLiteral(".crt");
    QStringList failed;
    for (const QString& file : QDir(certificatesFolder()).entryList({QStringLiteral("*.crt")}, QDir::Files)) {
        if (!file.endsWith(suffix))
            continue;
        const QString host = file.chopped(4);
        if (auto issued = issueWithoutLock(host); !issued)
            failed << host + QStringLiteral(": ") + issued.error();
    }
    if (!failed.isEmpty())
        return std::unexpected(QStringLiteral("The certificate authority was replaced, but not every site got a new "
                                              "certificate: ")
                               + failed.join(QStringLiteral("; ")));
    return Outcome::replaced;
}

std::expected<LocalCertificateAuthority::Outcome, QString> LocalCertificateAuthority::replaceIfUnlimited()
{
    if (!QFileInfo::exists(certificatePath()))
        return Outcome::kept;
    return ensure();
}

std::expected<void, QString> LocalCertificateAuthority::issueSiteCertificate(const QString& host)
{
    if (auto authority = ensure(); !authority)
        return std::unexpected(authority.error());
    const AuthorityLock lock(folder());
    if (!lock.locked())
        return std::unexpected(QStringLiteral("Another program holds the certificate authority in ") + folder());
    return issueWithoutLock(host);
}

std::expected<void, QString> LocalCertificateAuthority::issueWithoutLock(const QString& host)
{
    if (!QDir().mkpath(certificatesFolder()))
        return std::unexpected(QStringLiteral("Couldn't create ") + certificatesFolder());
    QTemporaryDir work(certificatesFolder() + QLatin1String("/.new-XXXXXX"));
    if (!work.isValid())
        return std::unexpected(QStringLiteral("Couldn't create a work folder in ") + certificatesFolder());
    const QString key = work.filePath(QStringLiteral("site.key"));
    const QString csr = work.filePath(QStringLiteral("site.csr"));
    const QString crt = work.filePath(QStringLiteral("site.crt"));
    const QString ext = work.filePath(QStringLiteral("site.ext"));
    // What browsers ask of a server certificate: the names in subjectAltName (Chromium
    // reads no common name), serverAuth, and a key usage fit for TLS with an RSA key.
    const QByteArray extText = QStringLiteral("basicConstraints=critical,CA:FALSE\n"
                                              "keyUsage=critical,digitalSignature,keyEncipherment\n"
                                              "extendedKeyUsage=serverAuth\n"
                                              "subjectAltName=DNS:%1,DNS:*.%1\n"
                                              "subjectKeyIdentifier=hash\n"
                                              "authorityKeyIdentifier=keyid\n")
                                   .arg(host)
                                   .toUtf8();
    if (auto w = saveToFile(ext, extText); !w)
        return std::unexpected(w.error());
    auto step = openssl({QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-nodes"), QStringLiteral("-newkey"),
                         QStringLiteral("rsa:2048"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), csr,
                         QStringLiteral("-subj"), QStringLiteral("/O=Zenk/CN=") + host});
    if (!step)
        return step;
    QFile::setPermissions(key, kPrivate);
    step = openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csr, QStringLiteral("-CA"),
                    certificatePath(), QStringLiteral("-CAkey"), keyPath(), QStringLiteral("-set_serial"), randomSerial(),
                    QStringLiteral("-days"), QString::number(siteCertificateDays), QStringLiteral("-sha256"),
                    QStringLiteral("-extfile"), ext, QStringLiteral("-out"), crt});
    if (!step)
        return step;
    const QString crtTarget = certificatesFolder() + QLatin1Char('/') + host + QLatin1String(".crt");
    const QString keyTarget = certificatesFolder() + QLatin1Char('/') + host + QLatin1String(".key");
    QFile::remove(keyTarget);
    QFile::remove(crtTarget);
    if (!QFile::rename(key, keyTarget) || !QFile::rename(crt, crtTarget))
        return std::unexpected(QStringLiteral("Couldn't store the certificate of ") + host);
    return {};
}

void LocalCertificateAuthority::removeSiteCertificate(const QString& host) const
{
    for (const char* suffix : {".crt", ".key", ".csr", ".conf"})
        QFile::remove(certificatesFolder() + QLatin1Char('/') + host + QLatin1String(suffix));
}

} // namespace zenk
