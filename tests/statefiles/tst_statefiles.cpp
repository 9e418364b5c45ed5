// Every state file the application reads at start, damaged one at a time (garbage,
// truncated, a database header overwritten with and without a write-ahead log): the
// layers that load them start, the log names the damaged file and where its bytes are
// kept, the copy holds them unchanged, and the other files load as they were.
#include "capture/mail/MailRecords.h"
#include "capture/mail/MailStore.h"
#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"
#include "services/optional/ServiceViewModel.h"
#include "services/optional/StoredService.h"
#include "sites/KestroConfig.h"
#include "sites/SitePaths.h"
#include "StateFileDamage.h"
#include "tests/core/StdoutCapture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

#include <sys/stat.h>

using namespace zenk;

namespace {

constexpr int kMails = 150;

const QByteArray kPreferences = "[General]\n"
                                "zenk_http_port=8080\n"
                                "zenk_https_port=8443\n"
                                "zenk_dns_port=5353\n"
                                "zenk_sites_path=/srv/sites\n"
                                "onboarding_completed=true\n";

QString storePath() { return Paths::baseDir() + "/ZenkCoreData.sqlite"; }
QString sitesConfigPath() { return sitepaths::kestroConfigPath() + "/config.json"; }

using test::garbage;

ZenkConfig customConfig()
{
    ZenkConfig config;
    config.apiPort = 3304;
    config.smtpPort = 3525;
    config.dumps = true;
    return config;
}

KestroConfig customSites()
{
    KestroConfig config;
    config.paths = {"/srv/sites", "/srv/more"};
    return config;
}

StoredService customService()
{
    StoredService s;
    s.id = QUuid::fromString(QStringLiteral("{3f2504e0-4f89-11d3-9a0c-0305e82c3301}"));
    s.type = {QStringLiteral("mariadb")};
    s.name = QStringLiteral("Main DB");
    s.port = QStringLiteral("3307");
    s.version = QStringLiteral("10.11");
    s.source = QStringLiteral("system");
    return s;
}

StoredMail fixtureMail(int n)
{
    StoredMail m;
    m.id = QStringLiteral("mail-%1").arg(n);
    m.messageId = QStringLiteral("m%1@shop.test").arg(n);
    m.mailbox = QStringLiteral("Default");
    m.subject = QStringLiteral("Order %1").arg(n);
    m.date = QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC).addSecs(n);
    m.dateFormatted = formatMailDate(*m.date);
    m.text = QStringLiteral("Thank you for order %1.\n").repeated(40).arg(n);
    m.html = QStringLiteral("<p>Thank you for order %1.</p>").repeated(40).arg(n);
    m.textAsHtml = m.html;
    m.raw = QStringLiteral("Subject: Order %1\r\n\r\n").arg(n) + *m.text;
    m.headers = {{QStringLiteral("Subject"), QStringLiteral("Subject: Order %1").arg(n)},
                 {QStringLiteral("From"), QStringLiteral("From: shop@shop.test")}};
    m.addresses = {{QStringLiteral("dev@x.test"), QStringLiteral("Dev"), QStringLiteral("to")},
                   {QStringLiteral("shop@shop.test"), QStringLiteral("Shop"), QStringLiteral("from")}};
    // The attachment's file lives in the mail's folder: its path must survive a repair.
    m.attachments = {{QStringLiteral("invoice-%1.pdf").arg(n), QStringLiteral("application/pdf"),
                      Paths::mailLogPath() + QStringLiteral("mail-%1/invoice-%1.pdf").arg(n), QStringLiteral("2048")}};
    return m;
}

// A store of kMails mails at `path`. With `keepLog` the files are taken while the store is
// still open, so the write-ahead log holds every mail (nothing checkpointed yet).
void writeStore(const QString& path, bool keepLog)
{
    QTemporaryDir scratch;
    const QString built = scratch.filePath("built.sqlite");
    {
        auto store = std::make_shared<MailStore>(built);
        QVERIFY(store->ensureReady());
        for (int n = 1; n <= kMails; ++n)
            QVERIFY(store->insert(fixtureMail(n)));
        if (keepLog) {
            QVERIFY(QFileInfo(built + "-wal").size() > 0);
            for (const QString& suffix : {QString(), QString("-wal"), QString("-shm")})
                QVERIFY(QFile::copy(built + suffix, path + suffix));
        }
    }
    if (!keepLog)
        QVERIFY(QFile::copy(built, path));
    for (const QString& suffix : {QString(), QString("-wal"), QString("-shm")})
        QFile::setPermissions(path + suffix, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void overwriteStart(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QCOMPARE(file.write(bytes), bytes.size());
}

QStringList copiesOf(const QString& path)
{
    const QFileInfo info(path);
    QStringList copies;
    for (const QString& name : info.absoluteDir().entryList({info.fileName() + ".unreadable-*"}, QDir::Files))
        if (!name.endsWith("-wal") && !name.endsWith("-shm"))
            copies << info.absoluteDir().filePath(name);
    return copies;
}

void removeWithCopies(const QString& path)
{
    const QFileInfo info(path);
    for (const QString& name : info.absoluteDir().entryList({info.fileName() + "*"}, QDir::Files | QDir::Hidden))
        QFile::remove(info.absoluteDir().filePath(name));
}

// What one start of the application reads of its state.
struct Loaded {
    QString log;
    QStringList preferenceKeys;
    QVariant httpPort;
    ZenkConfig config;
    KestroConfig sites;
    QList<StoredService> services;
    bool storeReady = false;
    QList<StoredMail> mails;
};

Loaded start()
{
    Loaded loaded;
    StdoutCapture capture;
    loaded.preferenceKeys = UserDefaults::settings()->allKeys();
    loaded.httpPort = UserDefaults::value("zenk_http_port");
    loaded.config = ZenkConfig::load();
    loaded.sites = KestroConfig::load();
    {
        ServiceViewModel model;
        loaded.services = model.storedServices();
    }
    {
        auto store = std::make_shared<MailStore>(storePath());
        loaded.storeReady = store->ensureReady().has_value();
        loaded.mails = store->fetch();
    }
    loaded.log = capture.text();
    return loaded;
}

bool sameMail(const StoredMail& a, const StoredMail& b)
{
    return a.pk == b.pk && a.id == b.id && a.messageId == b.messageId && a.mailbox == b.mailbox && a.subject == b.subject
           && a.date == b.date && a.dateFormatted == b.dateFormatted && a.text == b.text && a.html == b.html
           && a.textAsHtml == b.textAsHtml && a.raw == b.raw && a.headers == b.headers && a.addresses == b.addresses
           && a.attachments == b.attachments;
}

template <typename T>
bool isSubsequence(const QList<T>& part, const QList<T>& whole)
{
    qsizetype at = 0;
    for (const T& item : part) {
        while (at < whole.size() && !(whole[at] == item))
            ++at;
        if (at++ >= whole.size())
            return false;
    }
    return true;
}

} // namespace

class StateFilesTest : public QObject {
    Q_OBJECT

    int m_row = 0;

private slots:
    void aDamagedFileIsNamedKeptAndCostsNothingElse_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("reported");
        const QStringList files{"Zenk.conf", "zenk.json", "config.json", "services.plist"};
        for (const QString& file : files) {
            QTest::newRow(qPrintable(file + " garbage")) << file << "garbage" << true;
            QTest::newRow(qPrintable(file + " truncated")) << file << "truncated" << true;
        }
        QTest::newRow("Zenk.conf garbage among its lines") << "Zenk.conf" << "garbage among its lines" << true;
        QTest::newRow("Zenk.conf ending on a whole line") << "Zenk.conf" << "ending on a whole line" << false;
        QTest::newRow("store truncated") << "ZenkCoreData.sqlite" << "truncated" << true;
        QTest::newRow("store garbage header") << "ZenkCoreData.sqlite" << "garbage header" << true;
        QTest::newRow("store garbage header with its log") << "ZenkCoreData.sqlite" << "garbage header with its log" << true;
        QTest::newRow("store with a log to replay") << "ZenkCoreData.sqlite" << "a log to replay" << false;
    }

    void aDamagedFileIsNamedKeptAndCostsNothingElse()
    {
        QFETCH(QString, file);
        QFETCH(QString, damage);
        QFETCH(bool, reported);

        // The preferences are checked once per file and process: each row has its own.
        const QString configHome = test::testRoot() + QStringLiteral("/config-%1").arg(++m_row);
        qputenv("XDG_CONFIG_HOME", configHome.toUtf8());
        const QMap<QString, QString> paths{{"Zenk.conf", UserDefaults::path()},
                                           {"zenk.json", ZenkConfig::filePath()},
                                           {"config.json", sitesConfigPath()},
                                           {"services.plist", StoredServiceList::filePath()},
                                           {"ZenkCoreData.sqlite", storePath()}};
        for (const QString& path : paths)
            removeWithCopies(path);

        test::mustWriteFile(paths["Zenk.conf"], kPreferences);
        test::mustWriteFile(paths["zenk.json"], customConfig().encode());
        test::mustWriteFile(paths["config.json"], customSites().toJson());
        test::mustWriteFile(paths["services.plist"], StoredServiceList::encode({customService()}));
        writeStore(storePath(), damage.contains("log"));
        if (QTest::currentTestFailed())
            return;

        const QString path = paths[file];
        const QByteArray good = test::fileContents(path);
        if (damage == "garbage") {
            test::mustWriteFile(path, garbage(1500, 7));
        } else if (damage == "truncated" && file == "Zenk.conf") {
            test::mustWriteFile(path, good.left(good.indexOf("onboarding_comp") + 15));
        } else if (damage == "truncated" && file == "ZenkCoreData.sqlite") {
            QVERIFY(QFile::resize(path, QFileInfo(path).size() * 55 / 100 / 4096 * 4096));
        } else if (damage == "truncated") {
            test::mustWriteFile(path, good.left(good.size() / 2));
        } else if (damage == "garbage among its lines") {
            test::mustWriteFile(path, garbage(300, 11) + "\n" + good + garbage(300, 12));
        } else if (damage == "ending on a whole line") {
            test::mustWriteFile(path, good.left(good.indexOf("zenk_sites_path")));
        } else if (damage.startsWith("garbage header")) {
            overwriteStart(path, garbage(100, 5));
        }
        QMap<QString, QByteArray> before;
        for (auto it = paths.cbegin(); it != paths.cend(); ++it)
            before[it.key()] = test::fileContents(it.value());
        const QByteArray damagedLog = test::fileContents(path + "-wal");

        const Loaded loaded = start();

        // The damaged file, and only it, is named with its copy.
        const QStringList copies = copiesOf(path);
        const QRegularExpression reportLine(QStringLiteral("^\\[Files\\] (.+) could not be read .* The file is kept as (.+)\\.$"),
                                            QRegularExpression::MultilineOption);
        QStringList named;
        for (auto match = reportLine.globalMatch(loaded.log); match.hasNext();) {
            const auto m = match.next();
            named << m.captured(1);
            QVERIFY2(copies.contains(m.captured(2)), qPrintable(m.captured(0)));
        }
        QCOMPARE(named, reported ? QStringList{path} : QStringList{});
        QCOMPARE(copies.size(), reported ? 1 : 0);
        if (reported) {
            QCOMPARE(test::fileContents(copies.first()), before[file]);
            if (file == "ZenkCoreData.sqlite") {
                QCOMPARE(test::fileContents(copies.first() + "-wal"), damagedLog);
                struct stat st {};
                QCOMPARE(::stat(QFile::encodeName(copies.first()).constData(), &st), 0);
                QCOMPARE(st.st_mode & 0777, mode_t(0600));
            }
        }

        // Everything else loads as it was written.
        if (file != "Zenk.conf") {
            QCOMPARE(test::fileContents(paths["Zenk.conf"]), before["Zenk.conf"]);
            QCOMPARE(loaded.httpPort.toString(), QString("8080"));
        }
        if (file != "zenk.json") {
            QCOMPARE(test::fileContents(paths["zenk.json"]), before["zenk.json"]);
            QCOMPARE(loaded.config, customConfig());
        }
        if (file != "config.json") {
            QCOMPARE(test::fileContents(paths["config.json"]), before["config.json"]);
            QCOMPARE(loaded.sites, customSites());
        }
        if (file != "services.plist") {
            QCOMPARE(test::fileContents(paths["services.plist"]), before["services.plist"]);
            QCOMPARE(loaded.services, QList<StoredService>{customService()});
        }
        QVERIFY(loaded.storeReady);
        if (file != "ZenkCoreData.sqlite" || !reported) {
            QCOMPARE(loaded.mails.size(), kMails);
            StoredMail first = fixtureMail(1);
            first.pk = 1;
            QVERIFY(sameMail(loaded.mails.last(), first));
        }

        // The damaged file: its defaults, or what could still be read.
        if (file == "Zenk.conf") {
            QStringList expected;
            if (damage == "garbage") expected = {};
            if (damage == "truncated" || damage == "ending on a whole line")
                expected = {"zenk_dns_port", "zenk_http_port", "zenk_https_port"};
            if (damage == "truncated") expected << "zenk_sites_path";
            if (damage == "garbage among its lines")
                expected = {"onboarding_completed", "zenk_dns_port", "zenk_http_port", "zenk_https_port", "zenk_sites_path"};
            QCOMPARE(loaded.preferenceKeys, expected);
            // What is left holds only readable lines, and QSettings reads it cleanly.
            if (reported && !expected.isEmpty()) {
                const QSettings left(path, QSettings::IniFormat);
                QCOMPARE(left.allKeys(), expected);
                QCOMPARE(left.status(), QSettings::NoError);
            }
            // Nothing of the damaged file is left in its place: at most the empty,
            // owner-only file the preferences are written through.
            if (reported && expected.isEmpty())
                QVERIFY(!QFileInfo::exists(path) || (QFileInfo(path).size() == 0
                                                     && (QFile::permissions(path) & (QFile::ReadOther | QFile::ReadGroup)) == 0));
        }
        if (file == "zenk.json") {
            // What still reads is kept and written in its place (PHP reads the file too):
            // nothing of garbage, the members before the cut of a truncated file (the
            // keys are written in name order: "apiPort" and "dumps" come early).
            if (damage == "garbage") {
                QCOMPARE(loaded.config, ZenkConfig{});
            } else {
                QCOMPARE(loaded.config.apiPort, customConfig().apiPort);
                QCOMPARE(loaded.config.dumps, true);
                QCOMPARE(loaded.config.smtpPort, ZenkConfig{}.smtpPort);
            }
            const auto written = ZenkConfig::decode(test::fileContents(path));
            QVERIFY2(written, qPrintable(test::fileContents(path)));
            QCOMPARE(*written, loaded.config);
        }
        if (file == "config.json") {
            QCOMPARE(loaded.sites, KestroConfig::defaultConfig());
            QCOMPARE(test::fileContents(path), before[file]);
        }
        if (file == "services.plist") {
            QVERIFY(loaded.services.isEmpty());
            QCOMPARE(test::fileContents(path), before[file]);
        }
        if (file == "ZenkCoreData.sqlite" && reported) {
            const qsizetype expected = damage == "garbage header" ? 0 : damage == "truncated" ? -1 : kMails;
            if (expected >= 0) {
                QCOMPARE(loaded.mails.size(), expected);
            } else {
                QVERIFY2(loaded.mails.size() > 0 && loaded.mails.size() < kMails,
                         qPrintable(QString::number(loaded.mails.size())));
            }
            // Each mail carried over is the one stored, under its own key, with the
            // relatives that could be read.
            int whole = 0;
            for (const StoredMail& mail : loaded.mails) {
                const StoredMail original = fixtureMail(int(mail.pk));
                QCOMPARE(mail.id, original.id);
                QCOMPARE(mail.raw, original.raw);
                QCOMPARE(mail.date, original.date);
                QVERIFY(isSubsequence(mail.headers, original.headers));
                QVERIFY(isSubsequence(mail.addresses, original.addresses));
                QVERIFY(isSubsequence(mail.attachments, original.attachments));
                StoredMail keyed = original;
                keyed.pk = mail.pk;
                whole += sameMail(mail, keyed) ? 1 : 0;
            }
            if (!loaded.mails.isEmpty())
                QVERIFY(whole > 0);
            const QString told = loaded.mails.isEmpty() ? QStringLiteral("no mail could be read")
                                                        : QStringLiteral("%1 mails were carried over").arg(loaded.mails.size());
            QVERIFY2(loaded.log.contains(told), qPrintable(loaded.log));
            // The new store takes new mail.
            auto store = std::make_shared<MailStore>(storePath());
            QVERIFY(store->insert(fixtureMail(kMails + 1)));
            QCOMPARE(store->fetch().size(), loaded.mails.size() + 1);
        }
    }
};

QTEST_GUILESS_MAIN(StateFilesTest)
#include "tst_statefiles.moc"
