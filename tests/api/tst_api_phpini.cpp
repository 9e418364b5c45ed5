// Wiring the dump loader and the extension into every installed version's php.ini.
#include "FakeApiEnvironment.h"
#include "api/InternalAPIServer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace zenk;
using namespace zenk::test;

namespace {

QString readAll(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

struct Wiring {
    QTemporaryDir dir;
    std::shared_ptr<FakeApiEnvironment> env = std::make_shared<FakeApiEnvironment>(dir.path() + QStringLiteral("/My Base"));
    std::unique_ptr<InternalAPIServer> server = std::make_unique<InternalAPIServer>(env);

    void install(const QString& version, const QByteArray& ini, bool withIni = true)
    {
        const QString mm = QString(version).remove(u'.');
        write(env->binDir() + QStringLiteral("php") + mm, "");
        write(env->binDir() + QStringLiteral("php") + mm + QStringLiteral("-fpm"), "");
        if (withIni) write(iniPath(version), ini);
    }
    QString iniPath(const QString& version) const
    {
        return env->phpConfigPath() + u'/' + QString(version).remove(u'.') + QStringLiteral("/php.ini");
    }
};

QString arch()
{
    const QString a = QSysInfo::currentCpuArchitecture();
    return a == QLatin1String("arm64") ? QStringLiteral("aarch64") : a;
}

} // namespace

class TestApiPhpIni : public QObject {
    Q_OBJECT

private slots:
    void freshIniGetsLoaderAndExtension()
    {
        Wiring w;
        w.install("8.2", "[PHP]\nmemory_limit = 128M\n");
        w.server->wirePhpIni();
        const QString ini = readAll(w.iniPath("8.2"));
        QVERIFY(ini.contains(QStringLiteral("auto_prepend_file = \"%1\"").arg(w.env->dumpLoaderPath())));
        QVERIFY(!ini.contains(QStringLiteral("zenk_auto_prepend_file")));
        QVERIFY(ini.contains(QStringLiteral("extension=%1/zenk-ext/zenk-82-%2.so").arg(w.env->resourcesDir(), arch())));
        QCOMPARE(w.env->reloaded, QStringList{"8.2"});

        // idempotent: nothing more on a second start
        w.server->wirePhpIni();
        QCOMPARE(readAll(w.iniPath("8.2")), ini);
        QCOMPARE(w.env->reloaded.size(), 1);
        QCOMPARE(ini.count(QStringLiteral("extension=")), 1);
    }

    void usersPrependFileIsKept()
    {
        Wiring w;
        w.install("8.4", "auto_prepend_file = /home/me/prepend.php ; mine\n");
        w.server->wirePhpIni();
        const QString ini = readAll(w.iniPath("8.4"));
        QVERIFY(ini.contains(QStringLiteral("zenk_auto_prepend_file = \"/home/me/prepend.php\"")));
        QCOMPARE(ini.count(QStringLiteral("\nauto_prepend_file")) + (ini.startsWith(QStringLiteral("auto_prepend_file")) ? 1 : 0), 1);
    }

    // Each version's pools read their own php.ini: only the versions whose file changed
    // reload, each once, and a version already wired is left alone.
    void everyChangedVersionReloadsItsOwnPools()
    {
        Wiring w;
        w.install("8.4", "");
        w.install("8.3", "");
        w.install("8.6", "");
        w.install("7.4", "", false);   // no php.ini: still reloads, and the second pass only reports
        w.install("8.2", "auto_prepend_file = \"/opt/zenk/dump-loader.php\"\n");
        w.server->wirePhpIni();
        QCOMPARE(w.env->reloaded, (QStringList{"8.6", "8.4", "8.3", "7.4"}));
        QVERIFY(!readAll(w.iniPath("8.6")).contains(QStringLiteral("extension=")));
        QVERIFY(readAll(w.iniPath("8.6")).contains(QStringLiteral("auto_prepend_file")));
        QCOMPARE(w.server->installedPhpVersions(), (QStringList{"8.6", "8.4", "8.3", "8.2", "7.4"}));
    }

    void noVersionsNoChanges()
    {
        Wiring w;
        write(w.env->binDir() + QStringLiteral("php82"), "");   // no FPM binary: not installed
        w.server->wirePhpIni();
        QVERIFY(w.env->reloaded.isEmpty());
        QVERIFY(w.server->installedPhpVersions().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestApiPhpIni)
#include "tst_api_phpini.moc"
