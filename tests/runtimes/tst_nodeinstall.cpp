// nvm and Node end to end: the shipped nvm in a real bash login shell, the Node mirror
// on the loopback stand-in, tarballs unpacked safely.
#include "StandinServer.h"
#include "tests/support/TestSupport.h"

#include "core/Paths.h"
#include "startup/Zenk.h"
#include "runtimes/HttpFetch.h"
#include "runtimes/NodeVersion.h"
#include "runtimes/NodeVersionManager.h"
#include "runtimes/RuntimeEndpoints.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QtTest>

using namespace zenk;

namespace {

QString home() { return qEnvironmentVariable("HOME"); }

// Paths::nvmConfigPath() ends in one extra character, cut here so that callers can append
// "/nvm.sh" or "/versions/node/" with a single slash.
QString nvmDir()
{
    QString path = Paths::nvmConfigPath();
    path.chop(1);
    return path;
}

// A file that can't be opened reads as "<missing>", so a failed comparison tells an absent file
// from an empty one.
QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The version keeps its leading "v" and loses the newline: "v22.11.0\n" becomes "v22.11.0". If
// node can't run, the result is empty, which the startsWith('v') check in initTestCase() catches.
QString nodeVersion()
{
    QProcess node;
    node.start("/usr/bin/node", {"--version"});
    node.waitForFinished(10000);
    return QString::fromUtf8(node.readAllStandardOutput()).trimmed();
}

// Lists the zenk-node-* folders in the temporary directory. The install tests expect none once
// installNode() returns, whether it succeeded or refused the tarball.
QStringList workFolders()
{
    return QDir(QDir::tempPath()).entryList({"zenk-node-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
}

} // namespace

// Qt Test runs initTestCase() once, then init() before each test slot. The tests share one HOME,
// one nvm folder and one server, so each starts with resetNvm() and sets up what it needs through
// Zenk::installNvm() or copyBundledNvm(). A typical path is resolve, download, install, then a
// look at the files left under the nvm folder.
class NodeInstallTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void installNvmOnce();
    void zshUserGetsTheZshLine();
    void resolveLatestLts();
    void resolveWithoutAnswer();
    void installFromTarball();
    void tarballWithWrongTopFolder();
    void tarballEscapingTheFolder();
    void fallbackInstall();
    void lineInstallThroughLoginShell();

private:
    bool download(const QString& url, const QString& file);
    void resetNvm();

    // Runs for the whole test case; init() clears the state a test gave it, so a broken tarball
    // set up for one test is not served to the next.
    StandinServer m_server;
    QString m_version;
};

void NodeInstallTest::initTestCase()
{
    QVERIFY2(QFileInfo("/usr/bin/node").isExecutable(), "node is needed for the stand-in Node builds");
    QVERIFY2(QFileInfo("/usr/bin/curl").isExecutable(), "the shipped nvm downloads with curl");
    // init() and resetNvm() delete start-up files and the nvm folder, so the run stops here unless
    // HOME lies under the test root.
    QVERIFY(home().startsWith(test::testRoot()));
    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    m_server.exportUrls();
    m_version = nodeVersion();
    QVERIFY(m_version.startsWith('v'));
    // The tests expect bash unless they say otherwise; zshUserGetsTheZshLine() switches SHELL and
    // puts this value back.
    qputenv("SHELL", "/bin/bash");
    qunsetenv("NVM_DIR");
    qunsetenv("NVM_NODEJS_ORG_MIRROR");
}

void NodeInstallTest::init()
{
    m_server.setState({});
    // A bash login shell reads the first it finds of .bash_profile, .bash_login and .profile, so
    // one left by an earlier test would hide the .profile that a later test checks.
    for (const QString& name : QStringList{".bash_profile", ".bash_login", ".profile", ".bashrc", ".zshrc"})
        QFile::remove(QDir(home()).filePath(name));
}

void NodeInstallTest::resetNvm()
{
    QDir(nvmDir()).removeRecursively();
    Paths::nvmConfigPath();
}

// Turns the asynchronous fetch into a yes or no. done stays empty until the callback runs, so a
// timeout after 20 s and a callback that reports failure both give false. A short write counts as
// failure too, because the written size must equal the body size.
bool NodeInstallTest::download(const QString& url, const QString& file)
{
    std::optional<bool> done;
    HttpFetch::get(QUrl(url), [&](const FetchResult& result) {
        QFile out(file);
        done = result.isCompleteOk() && out.open(QIODevice::WriteOnly) && out.write(result.body) == result.body.size();
    });
    return test::waitFor([&] { return done.has_value(); }, 20000) && *done;
}

void NodeInstallTest::installNvmOnce()
{
    resetNvm();
    Zenk::installNvm();
    QVERIFY(QFileInfo(nvmDir() + "/nvm.sh").isFile());
    // bash reads ~/.bashrc in a terminal window and ~/.profile in a login shell.
    const QString bashrc = QDir(home()).filePath(".bashrc");
    const QString profile = QDir(home()).filePath(".profile");
    // Both files were removed by init(), so the block must be their entire content, down to the
    // last newline.
    const QByteArray block = "export NVM_DIR=\"" + nvmDir().toUtf8()
                             + "\"\n[ -s \"$NVM_DIR/nvm.sh\" ] && \\. \"$NVM_DIR/nvm.sh\"  # This loads nvm\n";
    QCOMPARE(contents(bashrc), block);
    QCOMPARE(contents(profile), block);
    // A new .bash_profile would stop login shells from reading .profile.
    QVERIFY(!QFile::exists(QDir(home()).filePath(".bash_profile")));

    // Now the login shell has nvm: a second run only notices it.
    QVERIFY(Zenk::userHasNvm());
    Zenk::installNvm();
    QCOMPARE(contents(bashrc), block);
    QCOMPARE(contents(profile), block);

    // The shipped copy never replaces the user's files.
    QFile script(nvmDir() + "/nvm.sh");
    QVERIFY(script.open(QIODevice::Append));
    script.write("\n# edited by the user\n");
    script.close();
    Zenk::copyBundledNvm();
    QVERIFY(contents(nvmDir() + "/nvm.sh").endsWith("# edited by the user\n"));

    // The user's own NVM_DIR in one start-up file is respected, whatever else it says,
    // and ours goes into no other file, where it would replace theirs.
    QFile::remove(profile);
    QFile::remove(bashrc);
    QFile user(profile);
    QVERIFY(user.open(QIODevice::WriteOnly));
    user.write("export NVM_DIR=\"$HOME/.nvm\"\n");
    user.close();
    // Empties the nvm folder again, so the nvm.sh found at the end must come from the installNvm()
    // call below and not from the first part of the test.
    resetNvm();
    Zenk::installNvm();
    QCOMPARE(contents(profile), QByteArray("export NVM_DIR=\"$HOME/.nvm\"\n"));
    QVERIFY(!QFile::exists(bashrc));
    QVERIFY(QFileInfo(nvmDir() + "/nvm.sh").isFile());
}

void NodeInstallTest::zshUserGetsTheZshLine()
{
    resetNvm();
    qputenv("SHELL", "/usr/bin/zsh");
    Zenk::installNvm();
    // Restored before the checks, since a failing QVERIFY or QCOMPARE leaves the function at once
    // and the next test would run with zsh.
    qputenv("SHELL", "/bin/bash");
    const QString zshrc = Paths::resourcesDir() + "/shell/zshrc.zsh";
    QVERIFY(QFileInfo(zshrc).isFile());
    // Unlike the bash block, this one goes on to source the shipped zshrc.zsh, guarded by a test
    // that the file exists, and ends without a newline.
    const QByteArray expected = "export NVM_DIR=\"" + nvmDir().toUtf8()
                                + "\"\n[ -s \"$NVM_DIR/nvm.sh\" ] && \\. \"$NVM_DIR/nvm.sh\"  # This loads nvm\n"
                                + "\n[[ -f \"" + zshrc.toUtf8() + "\" ]] && builtin source \"" + zshrc.toUtf8() + "\"";
    QCOMPARE(contents(QDir(home()).filePath(".zshrc")), expected);
    for (const QString& name : QStringList{".bash_profile", ".profile", ".bashrc"})
        QVERIFY2(!QFile::exists(QDir(home()).filePath(name)), qPrintable(name));

    // Appended after the user's own lines, under its marker, once.
    QFile::remove(QDir(home()).filePath(".zshrc"));
    QFile user(QDir(home()).filePath(".zshrc"));
    QVERIFY(user.open(QIODevice::WriteOnly));
    user.write("setopt autocd\n");
    user.close();
    qputenv("SHELL", "/usr/bin/zsh");
    Zenk::installNvm();
    Zenk::installNvm();
    qputenv("SHELL", "/bin/bash");
    // The user's line keeps its own newline, then two blank lines and the marker precede the
    // block. Two installs ran above, so a repeated block would fail the comparison.
    QCOMPARE(contents(QDir(home()).filePath(".zshrc")),
             "setopt autocd\n\n\n# Zenk injected NVM configuration\n" + expected);
}

void NodeInstallTest::resolveLatestLts()
{
    resetNvm();
    Zenk::copyBundledNvm();
    // A mirror with a trailing "/" still gives a single "/" before the version.
    qputenv("NVM_NODEJS_ORG_MIRROR", (m_server.baseUrl() + "/node/").toUtf8());
    const auto info = Zenk::resolveLatestNodeDownload();
    // Cleared before the checks, so that a failure here can't leave the mirror set for later
    // tests.
    qunsetenv("NVM_NODEJS_ORG_MIRROR");
    QVERIFY(info);
    QCOMPARE(info->version, m_version);
    QCOMPARE(info->nvmPath, nvmDir());
    // With v22.11.0 and an architecture of x64 the path after the base is
    // /node/v22.11.0/node-v22.11.0-linux-x64.tar.gz.
    QCOMPARE(info->url, m_server.baseUrl() + "/node/" + m_version + "/node-" + m_version + "-linux-"
                            + RuntimeEndpoints::nodeArch() + ".tar.gz");
}

// Covers two ways to get no download: nvm.sh is absent, or nvm runs but the mirror lists no
// versions. Both must give an empty result.
void NodeInstallTest::resolveWithoutAnswer()
{
    resetNvm();
    QVERIFY(!Zenk::resolveLatestNodeDownload());  // no nvm.sh yet
    Zenk::copyBundledNvm();
    m_server.setState({{"node", QJsonObject{{"versions", QJsonArray{}}}}});  // nvm answers N/A
    QVERIFY(!Zenk::resolveLatestNodeDownload());
}

void NodeInstallTest::installFromTarball()
{
    resetNvm();
    Zenk::copyBundledNvm();
    const auto info = Zenk::resolveLatestNodeDownload();
    QVERIFY(info);
    const QString tarball = test::testRoot() + "/node.tar.gz";
    QVERIFY(download(info->url, tarball));
    QVERIFY(!Zenk::hasNvmNodeVersion());
    // The resolved checksum must match the bytes the server sent; installNode() gets it through
    // info.
    QCOMPARE(info->sha256, HttpFetch::sha256Hex(contents(tarball)));

    // A download that is not the published build is refused before anything is unpacked.
    const QString tampered = test::testRoot() + "/tampered.tar.gz";
    // QFile::copy() refuses to overwrite, so a file left by an earlier run would make the copy
    // fail.
    QFile::remove(tampered);
    QVERIFY(QFile::copy(tarball, tampered));
    QFile extra(tampered);
    QVERIFY(extra.open(QIODevice::Append));
    // One extra byte is enough to change the SHA-256, while the tarball's original bytes stay
    // intact in front of it.
    extra.write("x");
    extra.close();
    QVERIFY(!Zenk::installNode(tampered, *info));
    QVERIFY(!Zenk::hasNvmNodeVersion());
    QVERIFY(workFolders().isEmpty());

    QVERIFY(Zenk::installNode(tarball, *info));
    QVERIFY(Zenk::hasNvmNodeVersion());
    const QString node = nvmDir() + "/versions/node/" + m_version + "/bin/node";
    QVERIFY(QFileInfo(node).isExecutable());
    QCOMPARE(contents(nvmDir() + "/alias/default").trimmed(), m_version.toUtf8());
    QVERIFY(workFolders().isEmpty());

    // Installing the same release again replaces the folder.
    QFile marker(nvmDir() + "/versions/node/" + m_version + "/stale");
    // Unpacking over the old folder would leave this file in place, so its absence after the
    // second install shows that the folder was replaced.
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();
    QVERIFY(Zenk::installNode(tarball, *info));
    QVERIFY(!QFile::exists(marker.fileName()));
}

void NodeInstallTest::tarballWithWrongTopFolder()
{
    resetNvm();
    Zenk::copyBundledNvm();
    m_server.setState({{"node", QJsonObject{{"versions", QJsonArray{QJsonObject{{"lts", "Iron"}}}},
                                           {"badTopFolder", true}}}});
    const auto info = Zenk::resolveLatestNodeDownload();
    QVERIFY(info);
    const QString tarball = test::testRoot() + "/wrong.tar.gz";
    QVERIFY(download(info->url, tarball));
    // Resolving and downloading succeeded above, so the refusal comes from installNode() itself,
    // which must also remove its work folder and leave no version behind.
    QVERIFY(!Zenk::installNode(tarball, *info));
    QVERIFY(workFolders().isEmpty());
    QVERIFY(!Zenk::hasNvmNodeVersion());
}

void NodeInstallTest::tarballEscapingTheFolder()
{
    resetNvm();
    Zenk::copyBundledNvm();
    const QString outside = test::testRoot() + "/outside";
    // The link's target has to exist, otherwise a write through it would fail by itself and the
    // check for escaped-file would prove little.
    QDir().mkpath(outside);
    m_server.setState({{"node", QJsonObject{{"versions", QJsonArray{QJsonObject{{"lts", "Iron"}}}},
                                           {"escapeLink", true}, {"escapeTarget", outside}}}});
    const auto info = Zenk::resolveLatestNodeDownload();
    QVERIFY(info);
    const QString tarball = test::testRoot() + "/escape.tar.gz";
    QVERIFY(download(info->url, tarball));
    QVERIFY(!Zenk::installNode(tarball, *info));
    QVERIFY(!QFile::exists(outside + "/escaped-file"));
    QVERIFY(workFolders().isEmpty());
    QVERIFY(!Zenk::hasNvmNodeVersion());
}

// installLatestNodeLts() returns nothing to check, so the outcome is read from the nvm folder: no
// version without nvm.sh, then an executable node and the default alias.
void NodeInstallTest::fallbackInstall()
{
    resetNvm();
    Zenk::installLatestNodeLts();  // no nvm.sh: nothing happens
    QVERIFY(!Zenk::hasNvmNodeVersion());
    Zenk::copyBundledNvm();
    Zenk::installLatestNodeLts();
    QVERIFY(Zenk::hasNvmNodeVersion());
    QVERIFY(QFileInfo(nvmDir() + "/versions/node/" + m_version + "/bin/node").isExecutable());
    QCOMPARE(contents(nvmDir() + "/alias/default").trimmed(), QByteArray("lts/*"));
}

void NodeInstallTest::lineInstallThroughLoginShell()
{
    resetNvm();
    Zenk::installNvm();  // nvm in ~/.bashrc and ~/.profile, as a user would have it
    // Takes the major number: "v22.11.0" loses its "v" and is cut at the first dot, giving "22".
    const QString major = m_version.mid(1).section('.', 0, 0);

    auto detected = NodeVersionManager::detectInstalledVersions();
    NodeVersionPtr line;
    for (const auto& record : detected)
        if (record->id() == major)
            line = record;
    // Detection may offer no record for this major, so one is made in the form of an uninstalled
    // line, for example "22.x".
    if (!line) {
        line = std::make_shared<NodeVersion>(major + ".x");
    }
    QVERIFY(!line->isInstalled());

    // install() returns while the work still runs, so the record must be busy at once. The wait
    // below runs the event loop until it is done, for at most 60 s.
    line->install();
    QVERIFY(line->isBusy());
    QVERIFY(test::waitFor([&] { return !line->isBusy(); }, 60000));
    QVERIFY2(line->output().contains("Now using node " + m_version), qPrintable(line->output()));
    QVERIFY(line->isInstalled());
    // The record now carries the full version without the "v", such as "22.11.0", in place of the
    // line it started from.
    QCOMPARE(line->version(), m_version.mid(1));

    // Asks again from scratch, so the install must be visible to detection and not just noted on
    // the record that ran it.
    detected = NodeVersionManager::detectInstalledVersions();
    bool found = false;
    for (const auto& record : detected)
        found |= record->isInstalled() && record->version() == m_version.mid(1);
    QVERIFY(found);
    QTest::qWait(500);
}

QTEST_GUILESS_MAIN(NodeInstallTest)
#include "tst_nodeinstall.moc"
