#include "CliSupport.h"

#include "platform/ChildDescriptors.h"
#include "platform/SaveFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace zenk::cli {

namespace {

constexpr QFileDevice::Permissions kPrivate = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

std::expected<void, QString> openssl(const QStringList &args)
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

QString randomSerial()
{
    // 128 random bits, written as a positive hexadecimal number.
    QString hex = QStringLiteral("0x");
    for (int i = 0; i < 4; ++i)
        hex += QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    hex[2] = QLatin1Char('1');
    return hex;
}

} // namespace

std::expected<void, QString> ensureCertificateAuthority()
{
    if (QFileInfo::exists(caCertificatePath()) && QFileInfo::exists(caKeyPath()))
        return {};
    if (!QDir().mkpath(caFolder()))
        return std::unexpected(QStringLiteral("Couldn't create ") + caFolder());
    QFile::setPermissions(caFolder(), kPrivate | QFileDevice::ExeOwner);
    QTemporaryDir work(caFolder() + QLatin1String("/.new-XXXXXX"));
    if (!work.isValid())
        return std::unexpected(QStringLiteral("Couldn't create a work folder in ") + caFolder());
    const QString key = work.filePath(QStringLiteral("ca.key"));
    const QString pem = work.filePath(QStringLiteral("ca.pem"));
    auto made = openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new"), QStringLiteral("-nodes"),
                         QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-sha256"),
                         QStringLiteral("-days"), QStringLiteral("3650"), QStringLiteral("-keyout"), key,
                         QStringLiteral("-out"), pem, QStringLiteral("-subj"),
                         QStringLiteral("/O=Zenk/OU=Zenk local sites/CN=Zenk Local Certificate Authority"),
                         QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                         QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    if (!made)
        return made;
    QFile::setPermissions(key, kPrivate);
    // Key first: a certificate without its key would be taken as a finished CA.
    QFile::remove(caKeyPath());
    QFile::remove(caCertificatePath());
    if (!QFile::rename(key, caKeyPath()) || !QFile::rename(pem, caCertificatePath()))
        return std::unexpected(QStringLiteral("Couldn't store the certificate authority in ") + caFolder());
    return {};
}

std::expected<void, QString> createSiteCertificate(const QString &host)
{
    if (auto ca = ensureCertificateAuthority(); !ca)
        return ca;
    if (!QDir().mkpath(certificatesFolder()))
        return std::unexpected(QStringLiteral("Couldn't create ") + certificatesFolder());
    QTemporaryDir work(certificatesFolder() + QLatin1String("/.new-XXXXXX"));
    if (!work.isValid())
        return std::unexpected(QStringLiteral("Couldn't create a work folder in ") + certificatesFolder());
    const QString key = work.filePath(QStringLiteral("site.key"));
    const QString csr = work.filePath(QStringLiteral("site.csr"));
    const QString crt = work.filePath(QStringLiteral("site.crt"));
    const QString ext = work.filePath(QStringLiteral("site.ext"));
    const QByteArray extText = QStringLiteral("basicConstraints=CA:FALSE\n"
                                              "keyUsage=critical,digitalSignature,keyEncipherment\n"
                                              "extendedKeyUsage=serverAuth\n"
                                              "subjectAltName=DNS:%1,DNS:*.%1\n")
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
                    caCertificatePath(), QStringLiteral("-CAkey"), caKeyPath(), QStringLiteral("-set_serial"),
                    randomSerial(), QStringLiteral("-days"), QStringLiteral("397"), QStringLiteral("-sha256"),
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

void removeSiteCertificate(const QString &host)
{
    for (const char *suffix : {".crt", ".key", ".csr", ".conf"})
        QFile::remove(certificatesFolder() + QLatin1Char('/') + host + QLatin1String(suffix));
}

} // namespace zenk::cli
