// Zenk as scripts/run leaves it installed, started the ways a user starts it. The prefix is
// laid out as `cmake --install` lays it out (bin/Zenk beside share/zenk), in a private
// folder; scripts/install-entry-points (what scripts/run runs after the install) links
// `Zenk` into a folder standing in for /usr/local/bin and writes the desktop's menu entry.
// `Zenk` typed in a shell with that folder on its PATH is the installed program; the menu
// entry, launched as the desktop launches it (gio), starts the installed program, which
// maps its window and takes its name on the session bus. scripts/uninstall then takes the
// link, the entry and the installed files away, and nothing outside the prefix.
#include "core/UserDefaults.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"
#include "tests/support/X11Windows.h"
#include "tests/support/e2e/AppProcess.h"
#include "tests/support/e2e/RunSetup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <memory>

using namespace zenk;

namespace {

// Runs a script of the repository with bash and `extra` in its environment.
test::ProgramOutput runScript(const QString& script, const QStringList& arguments, const QProcessEnvironment& extra)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& key : extra.keys())
        environment.insert(key, extra.value(key));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("bash"), QStringList{test::sourceDir() + QStringLiteral("/scripts/") + script} + arguments);
    test::ProgramOutput out;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        out.text = "timed out";
        return out;
    }
    out.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    out.text = process.readAll();
    return out;
}

// The process that holds `name` on the session bus; 0 while none does.
qint64 busOwner(const QString& name)
{
    const test::ProgramOutput answer = test::runProgram(
        QStringLiteral("gdbus"), {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                                  QStringLiteral("org.freedesktop.DBus"), QStringLiteral("--object-path"),
                                  QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("--method"),
                                  QStringLiteral("org.freedesktop.DBus.GetConnectionUnixProcessID"), name},
        {}, 10000);
    if (answer.exitCode != 0)
        return 0;
    static const QRegularExpression pid(QStringLiteral("uint32 (\\d+)"));
    const QRegularExpressionMatch match = pid.match(QString::fromUtf8(answer.text));
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

// Where the scripts put the user's menu entries.
QString dataHome()
{
    return qEnvironmentVariableIsEmpty("XDG_DATA_HOME") ? QDir::homePath() + QStringLiteral("/.local/share")
                                                        : qEnvironmentVariable("XDG_DATA_HOME");
}

} // namespace

class LaunchInstalledTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::X11WindowWatch> m_windows;
    QString m_prefix;
    QString m_linkDir;
    QProcessEnvironment m_scriptEnvironment;

private slots:
    void initTestCase()
    {
        const QString missing = test::missingProgram({test::AppProcess::executable(), QStringLiteral("gio"),
                                                      QStringLiteral("gdbus"), QStringLiteral("bash")});
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        m_windows = std::make_unique<test::X11WindowWatch>();
        QVERIFY2(m_windows->isWatching(), qPrintable(m_windows->error()));

        test::useFreePorts();
        UserDefaults::setValue("zenk_sites_path", test::testRoot() + QStringLiteral("/Sites"));
        qputenv("ZENK_HELPER_SOCKET", QFile::encodeName(test::testRoot() + QStringLiteral("/no-helper.sock")));

        // The installed tree: the program itself (a copy, as the install makes one) beside
        // the resources.
        m_prefix = test::testRoot() + QStringLiteral("/opt/zenk");
        m_linkDir = test::testRoot() + QStringLiteral("/usr/local/bin");
        QVERIFY(QDir().mkpath(m_prefix + QStringLiteral("/bin")));
        QVERIFY(QDir().mkpath(m_prefix + QStringLiteral("/share")));
        QVERIFY(QFile::copy(test::AppProcess::executable(), m_prefix + QStringLiteral("/bin/Zenk")));
        const QString resources = QDir(test::buildBinDir() + QStringLiteral("/../share/zenk")).canonicalPath();
        QVERIFY2(!resources.isEmpty(), "the build has no share/zenk");
        QVERIFY(QFile::link(resources, m_prefix + QStringLiteral("/share/zenk")));
        m_scriptEnvironment.insert(QStringLiteral("ZENK_LINK_DIR"), m_linkDir);
        m_scriptEnvironment.insert(QStringLiteral("ZENK_PREFIX"), m_prefix);
    }

    void theInstalledZenkIsOnThePathAndItsMenuEntryStartsIt()
    {
        const QString installed = m_prefix + QStringLiteral("/bin/Zenk");
        const test::ProgramOutput made = runScript(QStringLiteral("install-entry-points"), {m_prefix}, m_scriptEnvironment);
        QVERIFY2(made.exitCode == 0, made.text.constData());

        // `Zenk` on the PATH is the installed program.
        const QFileInfo link(m_linkDir + QStringLiteral("/Zenk"));
        QVERIFY2(link.isSymLink(), made.text.constData());
        QCOMPARE(link.symLinkTarget(), installed);
        QProcess shell;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"), m_linkDir + QStringLiteral(":/usr/bin:/bin"));
        shell.setProcessEnvironment(environment);
        shell.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("command -v Zenk && Zenk --version")});
        QVERIFY(shell.waitForFinished(30000));
        const QString said = QString::fromUtf8(shell.readAllStandardOutput());
        QVERIFY2(shell.exitCode() == 0, qPrintable(said + QString::fromUtf8(shell.readAllStandardError())));
        QVERIFY2(said.startsWith(m_linkDir + QStringLiteral("/Zenk\n")), qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("Zenk")), qPrintable(said));

        // The menu entry names the installed program and is one the desktop accepts.
        const QString entryPath = dataHome() + QStringLiteral("/applications/dev.zenk.Zenk.desktop");
        QFile file(entryPath);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(entryPath));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY2(text.contains(QStringLiteral("Exec=\"") + installed + QStringLiteral("\" %u")), qPrintable(text));

        // Launched as the desktop launches it: the installed program starts, maps its
        // window and answers on the session bus.
        QVERIFY(busOwner(QStringLiteral("dev.zenk.Zenk")) == 0);
        m_windows->forgetMapped();
        // What the started program prints goes to a file: it inherits gio's output, and a
        // pipe nobody reads once gio has ended would stop it at its first full buffer.
        const QString output = test::testRoot() + QStringLiteral("/launched.log");
        QProcess gio;
        gio.setProcessChannelMode(QProcess::MergedChannels);
        gio.setStandardOutputFile(output);
        gio.start(QStringLiteral("gio"), {QStringLiteral("launch"), entryPath});
        QVERIFY(gio.waitForFinished(30000));
        const auto printed = [&output] {
            QFile log(output);
            return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll().right(4000)) : QString();
        };
        QVERIFY2(gio.exitStatus() == QProcess::NormalExit && gio.exitCode() == 0, qPrintable(printed()));
        qint64 pid = 0;
        QVERIFY2(test::waitFor([&] { return (pid = busOwner(QStringLiteral("dev.zenk.Zenk"))) != 0; }, 60000),
                 qPrintable(QStringLiteral("the menu entry started no Zenk that took its name on the session bus:\n")
                            + printed()));
        const auto stop = qScopeGuard([pid] {
            // Ours: started through the entry just now, and checked to be the installed program.
            ::kill(pid_t(pid), SIGTERM);
            if (!test::waitFor([pid] { return !test::isAlive(pid); }, 60000))
                ::kill(pid_t(pid), SIGKILL);
        });
        QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget(), installed);
        const auto shown = [&] {
            for (const test::X11Window& w : m_windows->mapped())
                if (w.windowClass == QLatin1String("Zenk"))
                    return true;
            return false;
        };
        QVERIFY2(test::waitFor(shown, 60000), "the Zenk the menu entry started shows no window");
    }

    // After the one above: the uninstall takes the link, the entry and the files the
    // install listed inside the prefix, and leaves a listed file outside it.
    void theUninstallTakesWhatTheInstallMade()
    {
        const QString build = test::testRoot() + QStringLiteral("/build");
        const QString outside = test::testRoot() + QStringLiteral("/elsewhere.txt");
        test::mustWriteFile(outside, "not Zenk's");
        test::mustWriteFile(build + QStringLiteral("/install_manifest.txt"),
                            (m_prefix + QStringLiteral("/bin/Zenk\n") + m_prefix + QStringLiteral("/share/zenk\n") + outside
                             + QStringLiteral("\n"))
                                .toUtf8());
        QProcessEnvironment environment = m_scriptEnvironment;
        environment.insert(QStringLiteral("ZENK_BUILD_DIR"), build);
        const test::ProgramOutput removed = runScript(QStringLiteral("uninstall"), {}, environment);
        QVERIFY2(removed.exitCode == 0, removed.text.constData());
        QVERIFY2(!QFileInfo(m_linkDir + QStringLiteral("/Zenk")).isSymLink(), removed.text.constData());
        QVERIFY(!QFileInfo::exists(m_prefix + QStringLiteral("/bin/Zenk")));
        QVERIFY(!QFileInfo(m_prefix + QStringLiteral("/share/zenk")).isSymLink());
        QVERIFY2(!QFileInfo::exists(m_prefix), removed.text.constData());
        QVERIFY(QFileInfo::exists(outside));
        // The resources the install pointed at are untouched.
        QVERIFY(QFileInfo::exists(test::buildBinDir() + QStringLiteral("/../share/zenk")));
        QVERIFY(!QFileInfo::exists(dataHome() + QStringLiteral("/applications/dev.zenk.Zenk.desktop")));
    }
};

QTEST_GUILESS_MAIN(LaunchInstalledTest)
#include "tst_launch_installed.moc"
