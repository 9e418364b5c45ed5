#include "BrowserRun.h"

#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QScopeGuard>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace zenk::test {

namespace {

QString browserFolder() { return sourceDir() + QStringLiteral("/tests/browser"); }

QString chromium()
{
    const QString chosen = qEnvironmentVariable("ZENK_CHROMIUM");
    return chosen.isEmpty() ? QStringLiteral("/usr/bin/chromium") : chosen;
}

} // namespace

QString missingBrowserParts()
{
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty())
        return QStringLiteral("node is not installed (scripts/setup installs it)");
    if (!QFileInfo(chromium()).isExecutable())
        return QStringLiteral("%1 is missing (scripts/setup installs Debian's chromium)").arg(chromium());
    if (!QFileInfo::exists(browserFolder() + QStringLiteral("/node_modules/playwright-core/package.json")))
        return QStringLiteral("playwright-core is not installed in %1 (scripts/setup runs npm ci there)").arg(browserFolder());
    return {};
}

std::expected<QJsonObject, QString> runBrowserScript(const QString& script, const QStringList& arguments,
                                                     const BrowserRunOptions& options)
{
    if (const QString missing = missingBrowserParts(); !missing.isEmpty())
        return std::unexpected(missing);
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    QStringList command{node, browserFolder() + u'/' + script};
    command += arguments;
    // The browser keeps its profile and caches in a home of its own, made by the user it runs as.
    QTemporaryDir ownHome(testRoot() + QStringLiteral("/browser-home-XXXXXX"));
    QString home = options.home.isEmpty() ? ownHome.path() : options.home;
    if (options.asOtherUser) {
        const auto user = otherUser();
        if (!user)
            return std::unexpected(user.error());
        const auto made = runAsOtherUser(QStringLiteral("mktemp"), {QStringLiteral("-d")});
        if (!made || made->exitCode != 0)
            return std::unexpected(QStringLiteral("%1 could make no home for the browser").arg(*user));
        home = QString::fromUtf8(made->text).trimmed();
        command = rootCommand(QStringList{QStringLiteral("runuser"), QStringLiteral("-u"), *user, QStringLiteral("--"),
                                          QStringLiteral("env"), QStringLiteral("HOME=") + home}
                              + command);
    } else if (!ownHome.isValid()) {
        return std::unexpected(QStringLiteral("no folder for the browser's home"));
    }
    const auto removeOthersHome = qScopeGuard([&] {
        if (options.asOtherUser) (void)runAsOtherUser(QStringLiteral("rm"), {QStringLiteral("-rf"), home});
    });
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(options.asOtherUser ? QStringLiteral("/") : home);
    process.start(command.first(), command.mid(1));
    const bool ended = process.waitForStarted(10000)
                       && waitFor([&] { return process.state() == QProcess::NotRunning; }, options.timeoutMs);
    if (!ended) {
        process.kill();
        process.waitForFinished(5000);
    }
    const QByteArray out = process.readAllStandardOutput();
    const QString printed = QString::fromUtf8(out + process.readAllStandardError());
    const QJsonObject result = QJsonDocument::fromJson(out.trimmed().split('\n').last()).object();
    if (!ended)
        return std::unexpected(QStringLiteral("%1 did not end in time:\n%2").arg(script, printed));
    if (result.isEmpty() || result.contains(QStringLiteral("error")) || process.exitCode() != 0)
        return std::unexpected(QStringLiteral("%1 failed (exit %2):\n%3").arg(script).arg(process.exitCode()).arg(printed));
    return result;
}

std::expected<QString, QString> publicKeyHash(const QString& certificatePem)
{
    const ProgramOutput key = runProgram(QStringLiteral("openssl"),
                                         {QStringLiteral("x509"), QStringLiteral("-in"), certificatePem, QStringLiteral("-noout"),
                                          QStringLiteral("-pubkey")});
    if (key.exitCode != 0)
        return std::unexpected(QStringLiteral("openssl cannot read %1: %2").arg(certificatePem, QString::fromUtf8(key.text)));
    QProcess der;
    der.start(QStringLiteral("openssl"), {QStringLiteral("pkey"), QStringLiteral("-pubin"), QStringLiteral("-outform"),
                                          QStringLiteral("der")});
    der.write(key.text);
    der.closeWriteChannel();
    if (!der.waitForFinished(20000) || der.exitCode() != 0)
        return std::unexpected(QStringLiteral("openssl cannot convert the key of %1").arg(certificatePem));
    return QString::fromLatin1(QCryptographicHash::hash(der.readAllStandardOutput(), QCryptographicHash::Sha256).toBase64());
}

} // namespace zenk::test
