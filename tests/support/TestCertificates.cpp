#include "TestCertificates.h"

#include "TestProcesses.h"

#include <QFile>

namespace zenk::test {

namespace {

std::expected<QByteArray, QString> readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(QStringLiteral("cannot read ") + path);
    return file.readAll();
}

bool writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

QByteArray configText(const QString& commonName, const QString& extensions)
{
    return QStringLiteral("[req]\ndistinguished_name = subject\nprompt = no\nx509_extensions = extensions\n"
                          "[subject]\nO = Zenk tests\nCN = %1\n[extensions]\n%2\n")
        .arg(commonName, extensions)
        .toUtf8();
}

} // namespace

std::expected<MadeCertificate, QString> makeSelfSigned(const QString& folder, const QString& name, const QString& commonName,
                                                       const QString& extensions, int days)
{
    MadeCertificate made{folder + u'/' + name + QStringLiteral(".pem"), folder + u'/' + name + QStringLiteral(".key"), {}};
    const QString config = folder + u'/' + name + QStringLiteral(".cnf");
    if (!writeText(config, configText(commonName, extensions)))
        return std::unexpected(QStringLiteral("cannot write ") + config);
    const ProgramOutput run = runProgram(
        QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new"), QStringLiteral("-nodes"), QStringLiteral("-newkey"),
         QStringLiteral("ec"), QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-days"),
         QString::number(days), QStringLiteral("-config"), config, QStringLiteral("-keyout"), made.key, QStringLiteral("-out"),
         made.pem});
    if (run.exitCode != 0)
        return std::unexpected(QStringLiteral("openssl req failed: ") + QString::fromUtf8(run.text));
    auto text = readText(made.pem);
    if (!text)
        return std::unexpected(text.error());
    made.text = *text;
    return made;
}

std::expected<MadeCertificate, QString> makeSigned(const QString& folder, const QString& name, const MadeCertificate& issuer,
                                                   const QString& commonName, const QString& extensions, int days)
{
    MadeCertificate made{folder + u'/' + name + QStringLiteral(".pem"), folder + u'/' + name + QStringLiteral(".key"), {}};
    const QString request = folder + u'/' + name + QStringLiteral(".csr");
    const QString extensionFile = folder + u'/' + name + QStringLiteral(".ext");
    if (!writeText(extensionFile, extensions.toUtf8() + '\n'))
        return std::unexpected(QStringLiteral("cannot write ") + extensionFile);
    ProgramOutput run = runProgram(
        QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-nodes"), QStringLiteral("-newkey"), QStringLiteral("ec"),
         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-subj"),
         QStringLiteral("/O=Zenk tests/CN=") + commonName, QStringLiteral("-keyout"), made.key, QStringLiteral("-out"), request});
    if (run.exitCode != 0)
        return std::unexpected(QStringLiteral("openssl req failed: ") + QString::fromUtf8(run.text));
    run = runProgram(QStringLiteral("openssl"),
                     {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request, QStringLiteral("-CA"),
                      issuer.pem, QStringLiteral("-CAkey"), issuer.key, QStringLiteral("-set_serial"), QStringLiteral("0x5eed"),
                      QStringLiteral("-days"), QString::number(days), QStringLiteral("-extfile"), extensionFile,
                      QStringLiteral("-out"), made.pem});
    if (run.exitCode != 0)
        return std::unexpected(QStringLiteral("openssl x509 failed: ") + QString::fromUtf8(run.text));
    auto text = readText(made.pem);
    if (!text)
        return std::unexpected(text.error());
    made.text = *text;
    return made;
}

QString localAuthorityExtensions()
{
    return QStringLiteral("basicConstraints = critical,CA:TRUE,pathlen:0\n"
                          "keyUsage = critical,keyCertSign,cRLSign\n"
                          "extendedKeyUsage = serverAuth\n"
                          "nameConstraints = critical,permitted;DNS:test,permitted;DNS:localhost,"
                          "permitted;IP:127.0.0.1/255.255.255.255,"
                          "permitted;IP:::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff\n");
}

QString verifyRefusal(const QString& authorityPem, const QString& leafPem, const QString& host, const QString& address)
{
    QStringList arguments{QStringLiteral("verify"), QStringLiteral("-no-CApath"), QStringLiteral("-no-CAstore"),
                          QStringLiteral("-CAfile"), authorityPem, QStringLiteral("-purpose"), QStringLiteral("sslserver")};
    if (!host.isEmpty())
        arguments << QStringLiteral("-verify_hostname") << host;
    if (!address.isEmpty())
        arguments << QStringLiteral("-verify_ip") << address;
    arguments << leafPem;
    const ProgramOutput run = runProgram(QStringLiteral("openssl"), arguments);
    return run.exitCode == 0 ? QString() : QString::fromUtf8(run.text).simplified();
}

} // namespace zenk::test
