// Command-line tools, the shell start-up file lines, and the global PHP switch.
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include "core/Paths.h"
#include "core/UsageEvents.h"
#include "core/UserDefaults.h"
#include "startup/Zenk.h"
#include "runtimes/PhpVersion.h"
#include "services/ServicesManager.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

using namespace zenk;

namespace {

QString home() { return qEnvironmentVariable("HOME"); }

void setInstalled(const QString& version, bool installed, const QByteArray& cli = "#!/bin/sh\nexit 1\n",
                  const QByteArray& fpm = "#!/bin/sh\nexit 1\n")
{
    PhpVersion* php = PhpVersion::find(version);
    if (installed) {
        test::mustWriteFile(php->cliBinaryPath(), cli, test::ownerExecutable);
        test::mustWriteFile(php->fpmBinaryPath(), fpm, test::ownerExecutable);
    } else {
        QFile::remove(php->cliBinaryPath());
        QFile::remove(php->fpmBinaryPath());
    }
}

QString normalizedBin()
{
    QString bin = Paths::binPath();
    bin.chop(1);
    return bin;
}

QByteArray pathLine() { return ("export PATH=\"" + normalizedBin() + "\":$PATH\n").toUtf8(); }

QByteArray iniLine(const QString& digits)
{
    QString folder = Paths::phpVersionConfigPath(digits);
    folder.chop(1);
    return ("export ZENK_PHP_" + digits + "_INI_SCAN_DIR=\"" + folder + "\"\n").toUtf8();
}

QByteArray iniBlock(const QString& version)
{
    return "\n\n# Zenk injected PHP " + version.toUtf8() + " configuration.\n" + iniLine(PhpVersion::digits(version));
}

void runBlocks()
{
    Zenk::injectBinPath();
    Zenk::injectPhpIniScanDirs(defaultPhpVersion());
    for (PhpVersion* version : installedPhpVersions())
        Zenk::injectPhpIniScanDirs(version->version());
}

const QStringList startupFiles{".zshrc", ".bash_profile", ".bash_login", ".profile", ".bashrc"};

void clearHome()
{
    for (const QString& name : startupFiles)
        QFile::remove(QDir(home()).filePath(name));
    QDir(QDir(home()).filePath("dotfiles")).removeRecursively();
}

// What a real bash started with the test's home sees: "-l" for a login shell, "-i" for
// the interactive shell of a terminal window. One "NAME=value" line per variable.
QMap<QString, QString> bashSees(const QString& option)
{
    QProcessEnvironment environment;
    environment.insert("HOME", home());
    environment.insert("PATH", "/usr/bin:/bin");
    environment.insert("SHELL", "/bin/bash");
    environment.insert("TERM", "dumb");
    QProcess bash;
    bash.setProcessEnvironment(environment);
    bash.setStandardInputFile(QProcess::nullDevice());
    bash.start("/bin/bash", {option, "-c",
                             "printf 'PATH=%s\\nZENK=%s\\nINI=%s\\nMARKER=%s\\n' \"$PATH\" \"$(command -v zenk)\" "
                             "\"$ZENK_PHP_84_INI_SCAN_DIR\" \"$PROFILE_MARKER\""});
    if (!bash.waitForFinished(20000))
        return {{"error", "bash " + option + " did not finish"}};
    QMap<QString, QString> seen;
    for (const QString& line : QString::fromUtf8(bash.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        seen.insert(line.section('=', 0, 0), line.section('=', 1));
    return seen;
}

// Registry stand-in for an FPM pool: records what it is asked to do.
class RecordingService : public Service {
public:
    using Service::Service;
    void start() override { ++starts; }
    void stop() override { ++stops; }
    void restart(bool force) override { restarts.append(force); }
    int starts = 0;
    int stops = 0;
    QList<bool> restarts;
};

} // namespace

class CliToolsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void newZshUserGetsExportsOnce();
    void symlinkedStartupFileIsEditedThroughItsTarget();
    void bashShellsFindTheToolsAndKeepTheProfile_data();
    void bashShellsFindTheToolsAndKeepTheProfile();
    void bashUserWithBinOnPathGetsNoPathLine();
    void ourLineInOneFileDoesNotKeepItFromTheOther();
    void staleExportGetsACorrectOneAfterIt();
    void unsupportedShellWritesNothing();
    void userLinesSurvive();

    void toolsAreInstalledExecutable();
    void copyIfNewerFollowsDates();
    void lantaroVersion_data();
    void lantaroVersion();
    void lantaroIsReplacedOnlyByAHigherVersion();

    void switchMovesLinksAndServices();
    void switchKeepsPoolsOfIsolatedSites();
    void switchToCurrentVersionRestartsItsPool();
    void switchRefusesNonVersions();

private:
    QByteArray m_savedShell;
};

void CliToolsTest::initTestCase()
{
    QVERIFY(home().startsWith(test::testRoot()));  // never the real home
    m_savedShell = qgetenv("SHELL");
    QVERIFY(!ServicesManager::shared().service("FPM-8.4"));
}

void CliToolsTest::init()
{
    clearHome();
    for (PhpVersion* version : PhpVersion::catalogue())
        setInstalled(version->version(), false);
    qputenv("SHELL", "/bin/bash");
}

void CliToolsTest::newZshUserGetsExportsOnce()
{
    qputenv("SHELL", "/bin/zsh");
    setInstalled("8.4", true);
    setInstalled("8.2", true);
    runBlocks();
    const QString rc = QDir(home()).filePath(".zshrc");
    // A new file starts with the PATH line alone; the version exports follow.
    const QByteArray expected = pathLine() + iniBlock("8.4") + iniBlock("8.2");
    QCOMPARE(test::fileContents(rc), expected);
    runBlocks();
    runBlocks();
    QCOMPARE(test::fileContents(rc), expected);
}

void CliToolsTest::symlinkedStartupFileIsEditedThroughItsTarget()
{
    qputenv("SHELL", "/usr/bin/zsh");
    setInstalled("8.4", true);
    const QString target = QDir(home()).filePath("dotfiles/zshrc");
    test::mustWriteFile(target, "alias ll='ls -l'\n");
    const QString link = QDir(home()).filePath(".zshrc");
    QVERIFY(QFile::link("dotfiles/zshrc", link));  // relative, as dotfile managers make them
    runBlocks();
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), QFileInfo(target).absoluteFilePath());
    QCOMPARE(test::fileContents(target),
             "alias ll='ls -l'\n\n\n# Zenk injected PHP binary.\n" + pathLine() + iniBlock("8.4"));
}

void CliToolsTest::bashShellsFindTheToolsAndKeepTheProfile_data()
{
    QTest::addColumn<QVariantMap>("files");          // start-up files before the run
    QTest::addColumn<QString>("loginFile");          // the one bash login shells read
    QTest::addColumn<QStringList>("untouched");      // files that must stay as they were
    QTest::addColumn<bool>("profileMarker");         // PROFILE_MARKER=kept in a login shell

    // Debian's /etc/skel files: ~/.profile sources ~/.bashrc, which stops at once in a
    // shell that is not interactive.
    const QByteArray debianProfile = "if [ -n \"$BASH_VERSION\" ]; then\n"
                                     "    if [ -f \"$HOME/.bashrc\" ]; then\n        . \"$HOME/.bashrc\"\n    fi\nfi\n"
                                     "export PROFILE_MARKER=kept\n";
    const QByteArray debianBashrc = "case $- in\n    *i*) ;;\n      *) return;;\nesac\nalias ll='ls -l'\n";

    QTest::newRow("only ~/.profile") << QVariantMap{{".profile", QByteArray("export PROFILE_MARKER=kept\n")}}
                                     << ".profile" << QStringList{} << true;
    QTest::newRow("Debian's start-up files")
        << QVariantMap{{".profile", debianProfile}, {".bashrc", debianBashrc}} << ".profile" << QStringList{} << true;
    QTest::newRow("no start-up files") << QVariantMap{} << ".profile" << QStringList{} << false;
    QTest::newRow("own ~/.bash_profile")
        << QVariantMap{{".bash_profile", QByteArray("export PROFILE_MARKER=kept\n")},
                       {".profile", QByteArray("export PROFILE_MARKER=hidden\n")}}
        << ".bash_profile" << QStringList{".profile"} << true;
    QTest::newRow("own ~/.bash_login")
        << QVariantMap{{".bash_login", QByteArray("export PROFILE_MARKER=kept\n")},
                       {".profile", QByteArray("export PROFILE_MARKER=hidden\n")}}
        << ".bash_login" << QStringList{".profile"} << true;
}

void CliToolsTest::bashShellsFindTheToolsAndKeepTheProfile()
{
    QFETCH(QVariantMap, files);
    QFETCH(QString, loginFile);
    QFETCH(QStringList, untouched);
    QFETCH(bool, profileMarker);

    const QDir folder(home());
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        test::mustWriteFile(folder.filePath(it.key()), it.value().toByteArray());
    setInstalled("8.4", true);
    test::mustWriteFile(Paths::binPath() + "zenk", "#!/bin/sh\n", test::ownerExecutable);

    runBlocks();
    runBlocks();

    // The shells themselves: a login shell still reads the file it read before, and both
    // kinds find the tools and the PHP configuration.
    QCOMPARE(bashSees("-l").value("MARKER"), profileMarker ? QStringLiteral("kept") : QString());
    QString ini = Paths::phpVersionConfigPath("84");
    ini.chop(1);
    const QString zenk = Paths::binPath() + "zenk";
    for (const QString& option : {QStringLiteral("-l"), QStringLiteral("-i")}) {
        const auto seen = bashSees(option);
        QVERIFY2(!seen.contains("error"), qPrintable(seen.value("error")));
        QVERIFY2(seen.value("PATH").split(':').contains(normalizedBin()), qPrintable(option + ": " + seen.value("PATH")));
        QCOMPARE(seen.value("ZENK"), zenk);
        QCOMPARE(seen.value("INI"), ini);
    }

    // A new ~/.bash_profile would make bash skip ~/.profile in every login shell.
    QCOMPARE(QFile::exists(folder.filePath(".bash_profile")), files.contains(".bash_profile"));
    for (const QString& name : untouched)
        QCOMPARE(test::fileContents(folder.filePath(name)), files.value(name).toByteArray());
    for (const QString& name : {QStringLiteral(".bashrc"), loginFile}) {
        const QByteArray text = test::fileContents(folder.filePath(name));
        QVERIFY2(text.startsWith(files.value(name).toByteArray()), qPrintable(name));
        QVERIFY2(text.count(pathLine()) == 1, qPrintable(name + ":\n" + text));
        QVERIFY2(text.count(iniLine("84")) == 1, qPrintable(name + ":\n" + text));
    }
}

void CliToolsTest::bashUserWithBinOnPathGetsNoPathLine()
{
    setInstalled("8.2", true);
    // The login shell already finds the tools (trailing "/" and quotes do not matter).
    const QByteArray own = ("export PATH='" + Paths::binPath() + "':$PATH\n").toUtf8();
    test::mustWriteFile(QDir(home()).filePath(".bashrc"), own);
    runBlocks();
    const QByteArray bashrc = test::fileContents(QDir(home()).filePath(".bashrc"));
    QCOMPARE(bashrc, own + iniBlock("8.2"));
    const QByteArray profile = test::fileContents(QDir(home()).filePath(".profile"));
    QCOMPARE(profile, iniLine("82"));
    QVERIFY(!QFile::exists(QDir(home()).filePath(".bash_profile")));
    QVERIFY(!QFile::exists(QDir(home()).filePath(".zshrc")));
}

void CliToolsTest::ourLineInOneFileDoesNotKeepItFromTheOther()
{
    // The login file has the block (the login shell finds the folder because of it);
    // a terminal window's shell reads only ~/.bashrc and still needs its own line.
    setInstalled("8.4", true);
    const QByteArray profile = "export PROFILE_MARKER=kept\n\n\n# Zenk injected PHP binary.\n" + pathLine();
    test::mustWriteFile(QDir(home()).filePath(".profile"), profile);
    test::mustWriteFile(QDir(home()).filePath(".bashrc"), "alias ll='ls -l'\n");
    Zenk::injectBinPath();
    QCOMPARE(test::fileContents(QDir(home()).filePath(".profile")), profile);
    QCOMPARE(test::fileContents(QDir(home()).filePath(".bashrc")),
             "alias ll='ls -l'\n\n\n# Zenk injected PHP binary.\n" + pathLine());
}

void CliToolsTest::staleExportGetsACorrectOneAfterIt()
{
    setInstalled("8.4", true);
    const QString rc = QDir(home()).filePath(".bashrc");
    const QByteArray before = "export ZENK_PHP_84_INI_SCAN_DIR=\"/old/place\"\n";
    test::mustWriteFile(rc, before);
    Zenk::injectPhpIniScanDirs("8.4");
    QCOMPARE(test::fileContents(rc), before + iniBlock("8.4"));
    Zenk::injectPhpIniScanDirs("8.4");
    QCOMPARE(test::fileContents(rc), before + iniBlock("8.4"));
}

void CliToolsTest::unsupportedShellWritesNothing()
{
    qputenv("SHELL", "/usr/local/bin/fish");
    setInstalled("8.4", true);
    runBlocks();
    Zenk::installNvm();
    QVERIFY(QDir(home()).entryList(startupFiles, QDir::Files | QDir::Hidden).isEmpty());
}

void CliToolsTest::userLinesSurvive()
{
    setInstalled("8.4", true);
    const QString rc = QDir(home()).filePath(".bash_profile");
    const QByteArray mine = "# my settings\r\nexport FOO=1\nalias gs='git status'";
    test::mustWriteFile(rc, mine);
    runBlocks();
    const QByteArray after = test::fileContents(rc);
    QVERIFY(after.startsWith(mine));
    QCOMPARE(after.count("# Zenk injected PHP binary."), 1);
    QCOMPARE(after.count("ZENK_PHP_84_INI_SCAN_DIR"), 1);
}

void CliToolsTest::toolsAreInstalledExecutable()
{
    Zenk::installCliTools();
    const QString bin = Paths::binPath();
    for (const QString& tool : QStringList{"zenk.phar", "find-usable-php.php", "torvane", "lantaro", "composer", "cpx",
                                "zenk-mcp.phar", "brennock", "scripts/keysFactory.php"}) {
        const QFileInfo info(bin + tool);
        QVERIFY2(info.isFile(), qPrintable(tool));
        QCOMPARE(info.permissions() & 0x7777,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser
                     | QFileDevice::WriteUser | QFileDevice::ExeUser | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                     | QFileDevice::ReadOther | QFileDevice::ExeOther);
        QCOMPARE(test::fileContents(bin + tool), test::fileContents(Zenk::bundledToolPath(tool)));
    }
    if (QFileInfo(Zenk::bundledToolPath("zenk")).isFile())
        QVERIFY(QFileInfo(bin + "zenk").isExecutable());
    else
        qWarning("the zenk tool is not built in this tree; its copy is not checked");

    // Always-copied tools replace an edited copy; copy-if-newer ones keep a newer one.
    test::mustWriteFile(bin + "brennock", "edited");
    test::mustWriteFile(bin + "composer", "mine", test::ownerExecutable);
    QFile composer(bin + "composer");
    QVERIFY(composer.open(QIODevice::ReadWrite));
    QVERIFY(composer.setFileTime(QDateTime::currentDateTime().addDays(1), QFileDevice::FileModificationTime));
    composer.close();
    Zenk::installCliTools();
    QCOMPARE(test::fileContents(bin + "brennock"), test::fileContents(Zenk::bundledToolPath("brennock")));
    QCOMPARE(test::fileContents(bin + "composer"), QByteArray("mine"));
}

void CliToolsTest::copyIfNewerFollowsDates()
{
    const QString folder = test::testRoot() + "/copybin";
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QVERIFY(!Zenk::copyIfBundledIsNewer("no-such-tool", "no-such-tool", folder));
    QVERIFY(Zenk::copyIfBundledIsNewer("cpx", "cpx", folder));  // nothing installed yet
    test::mustWriteFile(folder + "/cpx", "old");
    QFile installed(folder + "/cpx");
    QVERIFY(installed.open(QIODevice::ReadWrite));
    QVERIFY(installed.setFileTime(QDateTime::currentDateTime().addYears(-5), QFileDevice::FileModificationTime));
    installed.close();
    QVERIFY(Zenk::copyIfBundledIsNewer("cpx", "cpx", folder));
    QVERIFY(installed.open(QIODevice::ReadWrite));
    QVERIFY(installed.setFileTime(QDateTime::currentDateTime().addYears(5), QFileDevice::FileModificationTime));
    installed.close();
    QVERIFY(!Zenk::copyIfBundledIsNewer("cpx", "cpx", folder));
    // The resource name and the installed name differ for the MCP server.
    QVERIFY(Zenk::copyIfBundledIsNewer("zenk-mcp", "zenk-mcp.phar", folder, "phar"));
}

void CliToolsTest::lantaroVersion_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("expected");  // "" for none
    QTest::newRow("plain") << QByteArray("<?php echo \"Lantaro 3.1.0\\n\";") << "3.1.0";
    QTest::newRow("first match wins") << QByteArray("<?php echo \"v2.0.5 (built 1.2.3)\";") << "2.0.5";
    QTest::newRow("two components") << QByteArray("<?php echo \"Lantaro 3.1\";") << "";
    QTest::newRow("nothing printed") << QByteArray("<?php exit(1);") << "";
    QTest::newRow("on stderr only") << QByteArray("<?php fwrite(STDERR, \"3.2.1\");") << "";
}

void CliToolsTest::lantaroVersion()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, expected);
    setInstalled("8.2", true, "#!/bin/sh\nexec /usr/bin/php8.2 \"$@\"\n");
    const QString file = test::testRoot() + "/lantaro-probe";
    test::mustWriteFile(file, script);
    const auto version = Zenk::lantaroVersion(file);
    if (expected.isEmpty()) {
        QVERIFY(!version);
    } else {
        QVERIFY(version);
        QCOMPARE(QString("%1.%2.%3").arg((*version)[0]).arg((*version)[1]).arg((*version)[2]), expected);
    }
    // Without an installed PHP in range there is nothing to run it with.
    setInstalled("8.2", false);
    QVERIFY(!Zenk::lantaroVersion(file));
}

void CliToolsTest::lantaroIsReplacedOnlyByAHigherVersion()
{
    setInstalled("8.2", true, "#!/bin/sh\nexec /usr/bin/php8.2 \"$@\"\n");
    const QString bin = Paths::binPath();
    const QString shipped = Zenk::bundledToolPath("lantaro");
    QVERIFY(QFile::exists(shipped));
    const auto shippedVersion = Zenk::lantaroVersion(shipped);
    QVERIFY(shippedVersion);
    QCOMPARE(*shippedVersion, (std::array<int, 3>{3, 1, 0}));

    QFile::remove(bin + "lantaro");
    QVERIFY(Zenk::installLantaroIfNewer(bin));  // none installed
    QVERIFY(QFile::copy(shipped, bin + "lantaro"));
    QVERIFY(!Zenk::installLantaroIfNewer(bin));  // identical bytes

    // A newer installed client is kept even when the shipped file is newer by date.
    test::mustWriteFile(bin + "lantaro", "<?php echo 'Lantaro 3.2.0';");
    QFile old(bin + "lantaro");
    QVERIFY(old.open(QIODevice::ReadWrite));
    QVERIFY(old.setFileTime(QDateTime::currentDateTime().addYears(-3), QFileDevice::FileModificationTime));
    old.close();
    QVERIFY(!Zenk::installLantaroIfNewer(bin));

    test::mustWriteFile(bin + "lantaro", "<?php echo 'Lantaro 3.0.1';");
    QVERIFY(Zenk::installLantaroIfNewer(bin));
    // The old stub's version: an install that has it gets the real client.
    test::mustWriteFile(bin + "lantaro", "<?php echo 'Lantaro 3.0.9';");
    QVERIFY(Zenk::installLantaroIfNewer(bin));
    test::mustWriteFile(bin + "lantaro", "<?php echo 'Lantaro 3.1.0';");
    QVERIFY(!Zenk::installLantaroIfNewer(bin));  // equal version, different bytes
    test::mustWriteFile(bin + "lantaro", "<?php echo 'broken';");
    QVERIFY(Zenk::installLantaroIfNewer(bin));  // installed version unknown
}

void CliToolsTest::switchMovesLinksAndServices()
{
    setInstalled("8.3", true);
    setInstalled("8.4", true);
    QDir(Paths::kestroNginxPath()).removeRecursively();
    UserDefaults::setValue("activeVersion", "8.3");
    auto* old = new RecordingService("FPM-8.3");
    auto* oldDebug = new RecordingService("FPM-8.3 (Debug)");
    auto* stay = new RecordingService("Nginx-like");
    ServicesManager::shared().appendService(old);
    ServicesManager::shared().appendService(oldDebug);
    ServicesManager::shared().appendService(stay);
    // A regular file where the link goes.
    test::mustWriteFile(Paths::binPath() + "php", "not a link");

    Zenk::switchGlobalPhp("8.4");

    QCOMPARE(UserDefaults::stringValue("activeVersion"), std::optional<QString>("8.4"));
    QVERIFY(!ServicesManager::shared().service("FPM-8.3"));
    QVERIFY(!ServicesManager::shared().service("FPM-8.3 (Debug)"));
    QVERIFY(ServicesManager::shared().service("FPM-8.4"));
    QVERIFY(ServicesManager::shared().service("Nginx-like"));

    const QString base = Paths::baseDir();
    const QFileInfo php(Paths::binPath() + "php");
    QVERIFY(php.isSymLink());
    QCOMPARE(php.symLinkTarget(), Paths::binPath() + "php84");
    QCOMPARE(QFileInfo(base + "/zenk.sock").symLinkTarget(), base + "/zenk84.sock");
    QCOMPARE(QFileInfo(base + "/zenk-debug.sock").symLinkTarget(), base + "/zenk-debug84.sock");

    UsageAnalytics::shared().flush();
    QVERIFY(test::fileContents(UsageAnalytics::shared().filePath()).contains("use_php"));

    ServicesManager::shared().removeService("Nginx-like");
    ServicesManager::shared().removeService("FPM-8.4");
    ServicesManager::shared().removeService("FPM-8.4 (Debug)");
}

void CliToolsTest::switchKeepsPoolsOfIsolatedSites()
{
    setInstalled("8.3", true);
    setInstalled("8.4", true);
    test::mustWriteFile(Paths::kestroNginxPath() + "legacy.test", "# zenk_sock_83\nserver { root /; }\n");
    auto* isolated = new RecordingService("FPM-8.3");
    ServicesManager::shared().appendService(isolated);
    auto* current = new RecordingService("FPM-8.4");
    ServicesManager::shared().appendService(current);

    Zenk::switchGlobalPhp("8.4");
    QCOMPARE(ServicesManager::shared().service("FPM-8.3"), isolated);
    QCOMPARE(current->restarts, QList<bool>{false});  // soft restart

    ServicesManager::shared().removeService("FPM-8.3");
    ServicesManager::shared().removeService("FPM-8.4");
    QDir(Paths::kestroNginxPath()).removeRecursively();
}

void CliToolsTest::switchToCurrentVersionRestartsItsPool()
{
    setInstalled("8.4", true);
    UserDefaults::setValue("activeVersion", "8.4");
    auto* current = new RecordingService("FPM-8.4");
    ServicesManager::shared().appendService(current);
    Zenk::switchGlobalPhp("8.4");
    Zenk::switchGlobalPhp("8.4");
    QCOMPARE(current->restarts, (QList<bool>{false, false}));
    int pools = 0;
    for (Service* service : ServicesManager::shared().services())
        pools += service->name() == "FPM-8.4" ? 1 : 0;
    QCOMPARE(pools, 1);
    QCOMPARE(QFileInfo(Paths::baseDir() + "/zenk.sock").symLinkTarget(), Paths::baseDir() + "/zenk84.sock");
    ServicesManager::shared().removeService("FPM-8.4");
}

void CliToolsTest::switchRefusesNonVersions()
{
    UserDefaults::setValue("activeVersion", "8.4");
    const QString link = Paths::binPath() + "php";
    QFile::remove(link);
    for (const QString& bad : QStringList{"../../etc", "8.4; rm -rf /", "", "84"}) {
        Zenk::switchGlobalPhp(bad);
        QCOMPARE(UserDefaults::stringValue("activeVersion"), std::optional<QString>("8.4"));
        QVERIFY(!QFileInfo(link).isSymLink());
    }
}

QTEST_GUILESS_MAIN(CliToolsTest)
#include "tst_clitools.moc"
