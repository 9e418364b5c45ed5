// PHP limits: reading them from php.ini, writing them into every installed version,
// keeping nginx's request-body limit in step, and one debounced FPM restart per burst.
#include "tests/support/ManualDebouncer.h"
#include "tests/support/TestSupport.h"

#include "core/Paths.h"
#include "runtimes/PhpConfigManager.h"
#include "runtimes/PhpLimitsModel.h"
#include "runtimes/PhpVersion.h"
#include "services/ServicesManager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QtTest>

using namespace zenk;

namespace {

// An unreadable or absent file yields "<missing>" instead of empty bytes, so a comparison fails
// visibly and can't pass by mistaking no file for an empty one.
QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The parent folder is made first because init() deletes the version folders. Truncating matters
// when a test writes the same file twice with shorter text. A failed open ends the whole run,
// since the later comparisons would mean nothing.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write(bytes);
}

// A version counts as installed here through two files, its CLI and its FPM binary, so both are
// created or removed together. The version must be in the catalogue, because the result of find()
// is used unchecked.
void markInstalled(const QString& version, bool installed)
{
    PhpVersion* php = PhpVersion::find(version);
    if (installed) {
        writeFile(php->cliBinaryPath(), "#!/bin/sh\n");
        writeFile(php->fpmBinaryPath(), "#!/bin/sh\n");
    } else {
        QFile::remove(php->cliBinaryPath());
        QFile::remove(php->fpmBinaryPath());
    }
}

QString iniOf(const QString& version)
{
    return PhpConfigManager::phpIniPath(version);
}

// Stands in for an FPM pool in the registry: counts the restarts it is asked for.
class CountingService : public Service {
public:
    using Service::Service;
    // Each call is kept as the force flag plus the milliseconds since the clock was started, or -1
    // if the test hasn't started it yet.
    void restart(bool force) override
    {
        restarts.append({force, clock.isValid() ? clock.elapsed() : -1});
    }
    void start() override {}
    void stop() override {}
    QList<QPair<bool, qint64>> restarts;
    // Started by the test itself, not by the constructor, so that the times in restarts count from
    // the edit the test cares about.
    QElapsedTimer clock;
};

} // namespace

class PhpLimitsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void readLimits_data();
    void readLimits();
    void readingCreatesTheVersionFolder();
    void applyDefaultLimits();
    void nginxDirective_data();
    void nginxDirective();
    void settingForAllVersions();
    void invalidLimitIsNotWritten();
    void burstOfEditsRestartsOnce();
    void limitValues_data();
    void limitValues();
    void paneFieldsWriteAfterThePause();
    void paneFieldsNeverWriteABareUnit();

private:
    // The shared nginx configuration and one site's own file. Both are set once in initTestCase(),
    // and both are expected to receive the directive.
    QString m_zenkConf;
    QString m_site;
};

void PhpLimitsTest::initTestCase()
{
    // Create the registry while nothing is installed, so it holds no real FPM pool.
    QVERIFY(!ServicesManager::shared().service("FPM-8.4"));
    m_zenkConf = Paths::nginxConfigPath() + "zenk.conf";
    m_site = Paths::kestroNginxPath() + "shop.test";
}

// Qt Test calls this before each test function and each data row, so every one starts with no PHP
// version installed, no php.ini and no nginx files. A test must create whatever it needs.
void PhpLimitsTest::init()
{
    for (PhpVersion* version : PhpVersion::catalogue()) {
        markInstalled(version->version(), false);
        QDir(Paths::phpVersionConfigPath(version->versionDigits())).removeRecursively();
    }
    QFile::remove(m_zenkConf);
    QDir(Paths::kestroNginxPath()).removeRecursively();
}

// The expected numbers carry no unit. Where php.ini gives no usable value, the fallbacks are 128
// for memory and 2 for uploads.
void PhpLimitsTest::readLimits_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("memory");
    QTest::addColumn<QString>("upload");
    // The default-constructed QByteArray is null, which readLimits() takes as "write no file at
    // all".
    QTest::newRow("no php.ini") << QByteArray() << "128" << "2";
    QTest::newRow("megabytes") << QByteArray("[PHP]\nmemory_limit = 512M\nupload_max_filesize = 100M\n") << "512" << "100";
    QTest::newRow("unlimited memory") << QByteArray("memory_limit = -1\n") << "-1" << "2";
    // Only the digits survive: 2G is read as "2", not as 2048. A reader of these values can't tell
    // gigabytes from megabytes.
    QTest::newRow("units dropped, not converted") << QByteArray("memory_limit = 2G\nupload_max_filesize=1G\n") << "2" << "1";
    QTest::newRow("keys missing") << QByteArray("[PHP]\nshort_open_tag = Off\n") << "128" << "2";
    QTest::newRow("commented keys") << QByteArray(";memory_limit = 1G\n#upload_max_filesize = 5M\n") << "128" << "2";
    QTest::newRow("comment after value") << QByteArray("memory_limit = 256M ; raised\n") << "256" << "2";
}

void PhpLimitsTest::readLimits()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, memory);
    QFETCH(QString, upload);
    // isNull() rather than isEmpty() keeps a missing php.ini apart from one that exists but is
    // empty.
    if (!ini.isNull())
        writeFile(iniOf("8.4"), ini);
    // init() has removed the 8.4 binaries, so this also shows that reading limits doesn't need the
    // version to be installed.
    const auto [m, u] = PhpConfigManager::readLimits("8.4");
    QCOMPARE(m, memory);
    QCOMPARE(u, upload);
}

void PhpLimitsTest::readingCreatesTheVersionFolder()
{
    // The folder name is the version without its dot: 8.3 lives in "83".
    const QString folder = Paths::phpConfigPath() + "83";
    QVERIFY(!QFileInfo::exists(folder));
    const auto limits = PhpConfigManager::readLimits("8.3");
    QCOMPARE(limits.first, QString("128"));
    QCOMPARE(limits.second, QString("2"));
    QVERIFY(QFileInfo(folder).isDir());
    // Reading makes the folder but puts nothing in it. The 128 and 2 above are answers only and
    // are not written to a new php.ini.
    QVERIFY(QDir(folder).isEmpty());
}

void PhpLimitsTest::applyDefaultLimits()
{
    // 8.4 is the default (the first installed version); 8.2 is the newcomer.
    markInstalled("8.4", true);
    markInstalled("8.2", true);
    // The default version has no post_max_size line. The newcomer's post_max_size is therefore
    // expected to take the upload size, 64M.
    writeFile(iniOf("8.4"), "[PHP]\nmemory_limit = 512M\nupload_max_filesize = 64M\n");
    writeFile(iniOf("8.2"), "[PHP]\nmemory_limit = 128M ; default\npost_max_size = 8M\n");
    writeFile(m_zenkConf, "server {\n    root /;\n    client_max_body_size 2M;\n}\n");

    PhpConfigManager::applyDefaultLimits("8.2");
    // Shows the exact rewriting. An existing line keeps its key and the space before "=", while
    // the old value and its trailing "; default" go. The missing upload_max_filesize is appended
    // after one blank line, without a newline at the end.
    QCOMPARE(contents(iniOf("8.2")),
             QByteArray("[PHP]\nmemory_limit =512M\npost_max_size =64M\n\nupload_max_filesize=64M"));
    QCOMPARE(contents(m_zenkConf), QByteArray("server {\n    root /;\n    client_max_body_size 64M;\n}\n"));
    // The default version itself is left alone.
    QCOMPARE(contents(iniOf("8.4")), QByteArray("[PHP]\nmemory_limit = 512M\nupload_max_filesize = 64M\n"));

    // Unlimited memory travels without a unit; a version without php.ini still gets the
    // web-server directive.
    writeFile(iniOf("8.4"), "memory_limit = -1\nupload_max_filesize = 10M\n");
    writeFile(iniOf("8.2"), "memory_limit = 128M\n");
    PhpConfigManager::applyDefaultLimits("8.2");
    // Two keys are missing this time. One blank line separates them from the old text, then
    // upload_max_filesize and post_max_size follow in that order. The -1 is written without an M.
    QCOMPARE(contents(iniOf("8.2")), QByteArray("memory_limit =-1\n\nupload_max_filesize=10M\npost_max_size=10M"));
    QFile::remove(iniOf("8.2"));
    writeFile(iniOf("8.4"), "upload_max_filesize = 20M\n");
    PhpConfigManager::applyDefaultLimits("8.2");
    // With no php.ini to edit, none is created, yet the nginx limit still moves from 10M to 20M.
    QVERIFY(!QFile::exists(iniOf("8.2")));
    QVERIFY(contents(m_zenkConf).contains("client_max_body_size 20M;"));
}

void PhpLimitsTest::nginxDirective_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("rewrite existing") << QByteArray("http {\n    client_max_body_size 2M;\n}\n") << "100M"
                                      << QByteArray("http {\n    client_max_body_size 100M;\n}\n");
    // The inserted line has a fixed indent of four spaces, even under the second "root /;", which
    // is indented by two.
    QTest::newRow("inserted after each root /;")
        << QByteArray("server {\n    root /;\n}\nserver {\n  root /;\n}\n") << "64M"
        << QByteArray("server {\n    root /;\n    client_max_body_size 64M;\n}\nserver {\n  root /;\n    client_max_body_size 64M;\n}\n");
    // Only a number in megabytes or without a unit is replaced, so 1G stays although the new value
    // is smaller. The input has no "root /;", so the row says nothing about insertion.
    QTest::newRow("other unit left alone") << QByteArray("client_max_body_size 1G;\n") << "64M"
                                           << QByteArray("client_max_body_size 1G;\n");
    // "M" is what remains when the number before the unit is empty. It is written as 0, which
    // nginx takes as no limit on the request body.
    QTest::newRow("bare unit means 0") << QByteArray("client_max_body_size 2M;\n") << "M"
                                       << QByteArray("client_max_body_size 0;\n");
    // Makes the previous row reversible: a 0 has no unit, and a later size must still find and
    // replace it.
    QTest::newRow("without unit rewritten") << QByteArray("client_max_body_size 0;\n") << "8M"
                                            << QByteArray("client_max_body_size 8M;\n");
}

void PhpLimitsTest::nginxDirective()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    // The same bytes go into the shared configuration and the site file, so one expected result
    // checks that both are handled alike.
    writeFile(m_zenkConf, before);
    writeFile(m_site, before);
    PhpConfigManager::setNginxDirective("client_max_body_size", value);
    QCOMPARE(contents(m_zenkConf), after);
    QCOMPARE(contents(m_site), after);
}

void PhpLimitsTest::settingForAllVersions()
{
    markInstalled("8.4", true);
    markInstalled("8.2", true);
    // 8.1 has a php.ini but is not installed: never touched.
    writeFile(iniOf("8.1"), "memory_limit = 64M\n");
    // Windows line endings on purpose: the rewriting has to find its keys in lines that end in a
    // carriage return.
    for (const QString& v : QStringList{QStringLiteral("8.4"), QStringLiteral("8.2")})
        writeFile(iniOf(v), "[PHP]\r\nmemory_limit = 128M\r\nupload_max_filesize = 2M\r\npost_max_size = 8M\r\n");
    writeFile(m_zenkConf, "server {\n    root /;\n    client_max_body_size 2M;\n}\n");
    writeFile(m_site, "server {\n    listen 80;\n    root /;\n}\n");

    // What the settings pane does for a global edit of both limits.
    PhpConfigManager::setValueForAllVersions("memory_limit", "256M");
    PhpConfigManager::setValueForAllVersions("upload_max_filesize", "100M");
    // PHP caps the whole request with post_max_size, so leaving it at 8M would make the 100M
    // upload limit useless. Each key needs its own call.
    PhpConfigManager::setValueForAllVersions("post_max_size", "100M");
    PhpConfigManager::setNginxDirective("client_max_body_size", "100M");
    for (const QString& v : QStringList{QStringLiteral("8.4"), QStringLiteral("8.2")}) {
        // The untouched [PHP] line keeps its "\r\n", while the three rewritten lines end in a
        // plain "\n". Mixed endings are the expected result.
        QCOMPARE(contents(iniOf(v)),
                 QByteArray("[PHP]\r\nmemory_limit =256M\nupload_max_filesize =100M\npost_max_size =100M\n"));
        QCOMPARE(PhpConfigManager::readLimits(v), std::make_pair(QString("256"), QString("100")));
    }
    QCOMPARE(contents(iniOf("8.1")), QByteArray("memory_limit = 64M\n"));
    QCOMPARE(contents(m_zenkConf), QByteArray("server {\n    root /;\n    client_max_body_size 100M;\n}\n"));
    // The site had no directive before, so it gains one after its "root /;", whereas the shared
    // file above had its 2M replaced.
    QCOMPARE(contents(m_site), QByteArray("server {\n    listen 80;\n    root /;\n    client_max_body_size 100M;\n}\n"));

    // One version alone.
    PhpConfigManager::setValue("memory_limit", "-1", "8.2");
    QCOMPARE(PhpConfigManager::readLimits("8.2").first, QString("-1"));
    QCOMPARE(PhpConfigManager::readLimits("8.4").first, QString("256"));

    // The bare unit removes the key everywhere.
    PhpConfigManager::setValueForAllVersions("upload_max_filesize", "M");
    for (const QString& v : QStringList{QStringLiteral("8.4"), QStringLiteral("8.2")}) {
        QVERIFY(!contents(iniOf(v)).contains("upload_max_filesize"));
        // With the key gone, readLimits() falls back to its default of 2, not to the 100 written
        // earlier.
        QCOMPARE(PhpConfigManager::readLimits(v).second, QString("2"));
    }
    // The edits above may have a restart waiting. The timer outlives this test, so it is stopped
    // here to keep it from firing in a later one. It can be null when nothing has created it.
    if (auto* timer = PhpConfigManager::restartTimer())
        timer->stop();
}

void PhpLimitsTest::invalidLimitIsNotWritten()
{
    markInstalled("8.4", true);
    writeFile(iniOf("8.4"), "memory_limit = 128M\n");
    // "-M" is what a half-typed "-1" would give; PHP would read it as a broken limit.
    PhpConfigManager::setValueForAllVersions("memory_limit", "-M");
    // Both ways of writing must refuse: the one for all versions above, and the one for a single
    // version here, where a letter sits between the digits.
    PhpConfigManager::setValue("memory_limit", "12x4M", "8.4");
    QCOMPARE(contents(iniOf("8.4")), QByteArray("memory_limit = 128M\n"));
    if (auto* timer = PhpConfigManager::restartTimer())
        timer->stop();
}

void PhpLimitsTest::burstOfEditsRestartsOnce()
{
    markInstalled("8.4", true);
    markInstalled("8.3", true);
    writeFile(iniOf("8.4"), "memory_limit = 128M\n");
    writeFile(iniOf("8.3"), "memory_limit = 128M\n");
    // Only 8.4 has a pool registered; 8.3's missing service is passed over.
    auto* fpm84 = new CountingService("FPM-8.4");
    // Its name begins with that of the real pool. It is there to show that the restart matches the
    // exact name and leaves the debug service alone.
    auto* debug84 = new CountingService("FPM-8.4 (Debug)");
    ServicesManager::shared().appendService(fpm84);
    ServicesManager::shared().appendService(debug84);

    QElapsedTimer burst;
    burst.start();
    for (int i = 0; i < 5; ++i) {
        if (i > 0)
            QTest::qWait(200);
        // The values run from 200M to 204M, so the number left in php.ini tells which edit came
        // last.
        PhpConfigManager::setValueForAllVersions("memory_limit", QString::number(200 + i) + "M");
    }
    fpm84->clock.start();  // measured from the fifth edit
    // Four waits of 200 ms make about 800 ms. On a machine so slow that the burst outlasts the 1.5
    // s pause, a restart could come between two edits and the checks below would prove nothing.
    QVERIFY(burst.elapsed() < 1500);
    // Ends 200 ms short of the pause. A timer that counted from the first edit, and was not
    // started anew by each one, would fire about 700 ms into this wait and be caught by the next
    // check.
    QTest::qWait(1300);
    QVERIFY2(fpm84->restarts.isEmpty(), "no restart before 1.5 s of quiet");
    QVERIFY(test::waitFor([&] { return !fpm84->restarts.isEmpty(); }, 3000));
    // Longer than the 1.5 s pause, so a second restart left over from the burst would show up
    // before the count is checked.
    QTest::qWait(1700);
    QCOMPARE(fpm84->restarts.size(), 1);
    QCOMPARE(fpm84->restarts.first().first, true);  // by force
    // 1400 rather than 1500 leaves room for timer inaccuracy.
    QVERIFY(fpm84->restarts.first().second >= 1400);
    QVERIFY(debug84->restarts.isEmpty());
    // A version without a registered service still has its php.ini written; only its restart is
    // left out.
    QCOMPARE(PhpConfigManager::readLimits("8.3").first, QString("204"));

    ServicesManager::shared().removeService("FPM-8.4");
    ServicesManager::shared().removeService("FPM-8.4 (Debug)");
}

// The pane's fields: what a text writes.
void PhpLimitsTest::limitValues_data()
{
    QTest::addColumn<bool>("memory");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("written");  // "" = nothing
    QTest::newRow("memory 512") << true << "512" << "512M";
    QTest::newRow("memory unlimited") << true << "-1" << "-1";
    QTest::newRow("memory cleared") << true << "" << "";
    QTest::newRow("memory letters") << true << "abc" << "";
    QTest::newRow("memory half-typed -1") << true << "-" << "";
    QTest::newRow("memory zero") << true << "0" << "";
    QTest::newRow("memory -5") << true << "-5" << "";
    QTest::newRow("memory 1-2") << true << "1-2" << "";
    // The text is written as a number, so 0256 becomes 256M and the zero never reaches php.ini.
    QTest::newRow("memory leading zeros") << true << "0256" << "256M";
    QTest::newRow("upload 100") << false << "100" << "100M";
    // -1 means unlimited for memory_limit only, so the same text that is accepted above is refused
    // here.
    QTest::newRow("upload unlimited refused") << false << "-1" << "";
    QTest::newRow("upload cleared") << false << "" << "";
    // The field takes a bare number and adds the unit itself. Text that already carries an M is
    // refused, not trimmed.
    QTest::newRow("upload unit typed") << false << "64M" << "";
}

void PhpLimitsTest::limitValues()
{
    QFETCH(bool, memory);
    QFETCH(QString, text);
    QFETCH(QString, written);
    const auto value = phpLimitValue(memory ? PhpLimit::memory : PhpLimit::upload, text);
    // A refused text gives no value at all. value_or() turns that into an empty string so that it
    // can be compared with the "" of the table.
    QCOMPARE(value.value_or(QString()), written);
}

void PhpLimitsTest::paneFieldsWriteAfterThePause()
{
    markInstalled("8.4", true);
    markInstalled("8.2", true);
    const QByteArray ini = "memory_limit = 128M\nupload_max_filesize = 2M\npost_max_size = 8M\n";
    writeFile(iniOf("8.4"), ini);
    writeFile(iniOf("8.2"), ini);
    // Declared before the model so that it is destroyed after it. The timers run only when the
    // test fires them, so the pause costs no real time.
    test::ManualTimers timers;
    PhpLimitsModel model([] { return QStringList{"8.4", "8.2"}; }, [] { return QStringLiteral("8.4"); }, timers.factory());
    // Opening writes nothing.
    model.load();
    QCOMPARE(model.memory()->text(), QString("128"));
    QCOMPARE(model.memoryPlaceholder(), QString("Megabytes"));
    // An empty action means that no write is waiting. Loading sets the field texts, and that must
    // not count as typing.
    QVERIFY(!timers.at(PhpLimitField::commitDelayMs)->action);
    QVERIFY(!PhpConfigManager::restartTimer() || !PhpConfigManager::restartTimer()->isActive());
    QCOMPARE(contents(iniOf("8.4")), ini);

    // Typing 512: nothing until the pause, then one value.
    for (const QString& typed : {QString("5"), QString("51"), QString("512")})
        model.memory()->setText(typed);
    QCOMPARE(contents(iniOf("8.4")), ini);
    // Runs the waiting commit by hand. Three texts were set, but only the last, 512, is written,
    // and it goes to both versions.
    QVERIFY(test::fire(timers.at(PhpLimitField::commitDelayMs)));
    for (const QString& v : QStringList{"8.4", "8.2"})
        QCOMPARE(PhpConfigManager::readLimits(v).first, QString("512"));
    QVERIFY(PhpConfigManager::restartTimer() && PhpConfigManager::restartTimer()->isActive());
    QCOMPARE(PhpConfigManager::restartTimer()->interval(), PhpConfigManager::restartDelayMs);

    // Return commits at once; the nginx body limit follows the global upload size.
    model.upload()->setText("64");
    model.upload()->commitNow();
    // Committing at once also drops the waiting commit, so the same value isn't written a second
    // time after the pause.
    QVERIFY(!timers.at(PhpLimitField::commitDelayMs)->action);
    QCOMPARE(PhpConfigManager::readLimits("8.2").second, QString("64"));
    QVERIFY(contents(iniOf("8.2")).contains("post_max_size =64M"));

    // One version alone.
    QTRY_VERIFY(model.memoryOf("8.2"));
    model.memoryOf("8.2")->setText("-1");
    model.memoryOf("8.2")->commitNow();
    QCOMPARE(PhpConfigManager::readLimits("8.2").first, QString("-1"));
    QCOMPARE(PhpConfigManager::readLimits("8.4").first, QString("512"));
    // The versions now hold 512 and -1. With no common value to show, the global field is emptied
    // and its placeholder says so.
    QTRY_COMPARE(model.memoryPlaceholder(), QString("multiple"));
    QCOMPARE(model.memory()->text(), QString());
    if (auto* timer = PhpConfigManager::restartTimer())
        timer->stop();
}

// A cleared or lettered field once wrote a bare "M", which removed the limit from every
// version's php.ini.
void PhpLimitsTest::paneFieldsNeverWriteABareUnit()
{
    markInstalled("8.4", true);
    const QByteArray ini = "memory_limit = 256M\nupload_max_filesize = 20M\npost_max_size = 20M\n";
    writeFile(iniOf("8.4"), ini);
    test::ManualTimers timers;
    PhpLimitsModel model([] { return QStringList{"8.4"}; }, [] { return QStringLiteral("8.4"); }, timers.factory());
    model.load();
    QTRY_VERIFY(model.memoryOf("8.4"));
    // Four fields times four texts gives sixteen attempts. Each one is committed directly, so
    // refusal can't depend on the pause or on the field being global.
    for (PhpLimitField* field : {model.memory(), model.upload(), model.memoryOf("8.4"), model.uploadOf("8.4")}) {
        for (const QString& typed : {QString(), QString("x"), QString("-"), QString("0")}) {
            field->setText(typed);
            QVERIFY(!field->acceptable());
            field->commitNow();
        }
    }
    QCOMPARE(contents(iniOf("8.4")), ini);
    // A refused text must not schedule a restart either. This works because the earlier tests
    // leave the shared timer stopped or run out.
    QVERIFY(!PhpConfigManager::restartTimer() || !PhpConfigManager::restartTimer()->isActive());
}

QTEST_GUILESS_MAIN(PhpLimitsTest)
#include "tst_phplimits.moc"
