// The helper's side of the local certificate authority: which authorities it lets into
// the system's trust store (a table of certificates made by openssl), the one file per
// user it keeps there with Debian's real update-ca-certificates run on a temporary root,
// the checks on the way to that folder, and the removal from the users' NSS databases at
// uninstall with the real certutil.
#include "helper/SystemTrustStore.h"

#include "tests/support/TestCertificates.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcesses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace zenk;
using namespace zenk::helper;

namespace {

QByteArray fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// update-ca-certificates as the store gives it, run by this (unprivileged) test: on a test's
// root it writes only there.
int runHere(const QStringList& argv)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(argv.first(), argv.mid(1));
    if (!process.waitForFinished(60000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString certutil(const QStringList& arguments)
{
    const test::ProgramOutput run = test::runProgram(QStringLiteral("/usr/bin/certutil"), arguments);
    return run.exitCode == 0 ? QString::fromUtf8(run.text) : QStringLiteral("<status %1> ").arg(run.exitCode) + run.text;
}

} // namespace

class HelperTrustStoreTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_files;
    test::MadeCertificate m_authority;

    test::MadeCertificate make(const QString& name, const QString& extensions)
    {
        auto made = test::makeSelfSigned(m_files.path(), name, "Zenk tests " + name, extensions);
        if (!made)
            qFatal("%s", qPrintable(made.error()));
        return *made;
    }

    SystemTrustStore storeAt(const QString& root) { return SystemTrustStore{root, &runHere}; }

private slots:
    void initTestCase()
    {
        QVERIFY(m_files.isValid());
        QVERIFY2(QFileInfo("/usr/sbin/update-ca-certificates").isExecutable(), "scripts/setup installs ca-certificates");
        QVERIFY2(QFileInfo("/usr/bin/certutil").isExecutable(), "scripts/setup installs libnss3-tools");
        m_authority = make("authority", test::localAuthorityExtensions());
    }

    void whichAuthoritiesMayBeTrusted_data()
    {
        QTest::addColumn<QString>("extensions");
        QTest::addColumn<QString>("refusal"); // a part of the reason; empty: accepted
        const QString ca = "basicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n";
        const QString server = "extendedKeyUsage = serverAuth\n";
        const QString loopback = "permitted;IP:127.0.0.1/255.255.255.255,permitted;IP:::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";
        QTest::newRow("limited to the local names") << test::localAuthorityExtensions() << "";
        QTest::newRow("one site's domain only")
            << ca + server + "nameConstraints = critical,permitted;DNS:shop.test," + loopback << "";
        QTest::newRow("an earlier install's, unconstrained") << ca << "it has no name constraints";
        QTest::newRow("constraints a client may ignore")
            << ca + server + "nameConstraints = permitted;DNS:test," + loopback << "not marked critical";
        QTest::newRow("a public top-level domain")
            << ca + server + "nameConstraints = critical,permitted;DNS:test,permitted;DNS:com," + loopback
            << "\"com\", which is not a local name";
        QTest::newRow("a public name under a local-looking one")
            << ca + server + "nameConstraints = critical,permitted;DNS:test.example.com," + loopback << "not a local name";
        QTest::newRow("addresses left open")
            << ca + server + "nameConstraints = critical,permitted;DNS:test" << "do not limit the IP addresses";
        QTest::newRow("a network beyond loopback")
            << ca + server + "nameConstraints = critical,permitted;DNS:test,permitted;IP:10.0.0.0/255.0.0.0"
            << "10.0.0.0/8, which is not 127.0.0.1 or ::1";
        QTest::newRow("all of loopback's /8")
            << ca + server + "nameConstraints = critical,permitted;DNS:test,permitted;IP:127.0.0.0/255.0.0.0" << "127.0.0.0/8";
        QTest::newRow("mail as well as web servers")
            << ca + "extendedKeyUsage = serverAuth,emailProtection\nnameConstraints = critical,permitted;DNS:test," + loopback
            << "not serverAuth alone";
        QTest::newRow("any use") << ca + "nameConstraints = critical,permitted;DNS:test," + loopback << "not serverAuth alone";
        QTest::newRow("not an authority")
            << "basicConstraints = critical,CA:FALSE\n" + server + "nameConstraints = critical,permitted;DNS:test," + loopback
            << "not a certificate authority";
        QTest::newRow("cannot sign certificates")
            << "basicConstraints = critical,CA:TRUE\nkeyUsage = critical,digitalSignature\n" + server
                   + "nameConstraints = critical,permitted;DNS:test," + loopback
            << "does not include signing certificates";
    }
    void whichAuthoritiesMayBeTrusted()
    {
        QFETCH(QString, extensions);
        QFETCH(QString, refusal);
        static int cases = 0;
        const test::MadeCertificate made = make(QString("case-%1").arg(++cases), extensions);
        const auto authority = LocalAuthorityCertificate::read(made.text);
        QVERIFY2(authority, qPrintable(authority ? QString() : authority.error()));
        const auto reason = localAuthorityRefusal(*authority, QDateTime::currentDateTimeUtc());
        if (refusal.isEmpty())
            QVERIFY2(!reason, qPrintable(reason.value_or(QString())));
        else
            QVERIFY2(reason && reason->contains(refusal), qPrintable(reason.value_or("accepted")));
    }

    void anAuthoritySignedByAnotherIsNoRoot()
    {
        const test::MadeCertificate other = make("other-root", test::localAuthorityExtensions());
        auto signedOne = test::makeSigned(m_files.path(), "intermediate", other, "Zenk tests intermediate",
                                          test::localAuthorityExtensions());
        QVERIFY2(signedOne, qPrintable(signedOne ? QString() : signedOne.error()));
        const auto authority = LocalAuthorityCertificate::read(signedOne->text);
        QVERIFY(authority);
        QCOMPARE(localAuthorityRefusal(*authority, QDateTime::currentDateTimeUtc()).value_or(QString()),
                 QString("it is not a self-signed root"));
    }

    void onlyOnePemCertificateIsRead_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("two certificates") << m_authority.text + m_authority.text;
        QTest::newRow("a key beside it") << m_authority.text + fileText(m_authority.key);
        QTest::newRow("text before it") << "hello\n" + m_authority.text;
        QTest::newRow("a damaged body") << QByteArray(m_authority.text).replace(80, 20, QByteArray(20, 'A'));
        QTest::newRow("too long") << m_authority.text + QByteArray(LocalAuthorityCertificate::maxPemSize, ' ');
    }
    void onlyOnePemCertificateIsRead()
    {
        QFETCH(QByteArray, text);
        QVERIFY(LocalAuthorityCertificate::read(m_authority.text));
        QVERIFY(!LocalAuthorityCertificate::read(text));
    }

    // One file per user, replaced by the user's next authority; the bundle every OpenSSL
    // program reads follows; removal takes the user's file and nothing else.
    void theStoreKeepsOneFilePerUser()
    {
        QTemporaryDir root(m_files.path() + "/root-XXXXXX");
        QVERIFY(root.isValid());
        const SystemTrustStore store = storeAt(root.path());
        const QString bundle = root.path() + "/etc/ssl/certs/ca-certificates.crt";
        // The administrator's own authority in the same folder.
        const test::MadeCertificate admin = make("admin", test::localAuthorityExtensions());
        QVERIFY(QDir().mkpath(store.folder()));
        QVERIFY(QFile::copy(admin.pem, store.folder() + "/admin-ca.crt"));

        const test::MadeCertificate second = make("second", test::localAuthorityExtensions());
        const test::MadeCertificate third = make("third", test::localAuthorityExtensions());
        const QDateTime now = QDateTime::currentDateTimeUtc();
        auto first = trustLocalAuthority(store, 1001, m_authority.text, now);
        QVERIFY2(first, qPrintable(first ? QString() : first.error()));
        QCOMPARE(*first, store.folder() + "/zenk-local-authority-uid1001.crt");
        QCOMPARE(fileText(*first), LocalAuthorityCertificate::read(m_authority.text)->pem);
        struct stat status {};
        QVERIFY(::stat(QFile::encodeName(*first).constData(), &status) == 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0644));
        QVERIFY2(fileText(bundle).contains(m_authority.text.trimmed()), "the bundle lacks the authority");
        QVERIFY(fileText(bundle).contains(admin.text.trimmed()));

        QVERIFY(trustLocalAuthority(store, 1001, second.text, now));
        QVERIFY(trustLocalAuthority(store, 1002, third.text, now));
        QCOMPARE(QDir(store.folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 QStringList({"admin-ca.crt", "zenk-local-authority-uid1001.crt", "zenk-local-authority-uid1002.crt"}));
        QVERIFY2(!fileText(bundle).contains(m_authority.text.trimmed()), "the replaced authority is still trusted");
        QVERIFY(fileText(bundle).contains(second.text.trimmed()));

        const auto removed = removeLocalAuthority(store, 1001);
        QVERIFY(removed && *removed);
        QVERIFY(!fileText(bundle).contains(second.text.trimmed()));
        QVERIFY(fileText(bundle).contains(third.text.trimmed()));
        QVERIFY(fileText(bundle).contains(admin.text.trimmed()));
        const auto again = removeLocalAuthority(store, 1001);
        QVERIFY(again && !*again);

        const auto every = removeEveryLocalAuthority(store);
        QVERIFY2(every, qPrintable(every ? QString() : every.error()));
        QCOMPARE(every->keys(), QList<uid_t>{1002});
        QCOMPARE(every->value(1002).commonName, QString("Zenk tests third"));
        QCOMPARE(QDir(store.folder()).entryList(QDir::Files | QDir::Hidden), QStringList{"admin-ca.crt"});
        QVERIFY(!fileText(bundle).contains(third.text.trimmed()));
        QVERIFY(fileText(bundle).contains(admin.text.trimmed()));
        // No link to a file that is gone stays in the certificates folder.
        for (const QFileInfo& entry : QDir(root.path() + "/etc/ssl/certs").entryInfoList(QDir::System | QDir::Files))
            QVERIFY2(!entry.isSymLink() || entry.exists(), qPrintable(entry.filePath()));
    }

    void aRefusedAuthorityChangesNothing()
    {
        QTemporaryDir root(m_files.path() + "/root-XXXXXX");
        const SystemTrustStore store = storeAt(root.path());
        const test::MadeCertificate open = make("unconstrained",
                                                "basicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign\n");
        const auto refused = trustLocalAuthority(store, 1001, open.text, QDateTime::currentDateTimeUtc());
        QVERIFY(!refused);
        QVERIFY2(refused.error().startsWith("refused: the authority \"Zenk tests unconstrained\" may not be trusted: it has "
                                            "no name constraints"),
                 qPrintable(refused.error()));
        QVERIFY(!QFileInfo::exists(store.folder()));
        QVERIFY(!QFileInfo::exists(root.path() + "/etc/ssl/certs"));
    }

    // The folder is checked on the way from "/" and written through what was checked.
    void theFolderMustBeTheAdministrators_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("a link to the user's folder") << "link" << "is a symbolic link or not a folder";
        QTest::newRow("writable by everyone") << "open" << "is writable by others";
    }
    void theFolderMustBeTheAdministrators()
    {
        QFETCH(QString, layout);
        QFETCH(QString, refusal);
        QTemporaryDir root(m_files.path() + "/root-XXXXXX");
        const SystemTrustStore store = storeAt(root.path());
        QVERIFY(QDir().mkpath(QFileInfo(store.folder()).path()));
        const QString elsewhere = root.path() + "/elsewhere";
        QVERIFY(QDir().mkpath(elsewhere));
        if (layout == "link") {
            QVERIFY(QFile::link(elsewhere, store.folder()));
        } else {
            QVERIFY(QDir().mkpath(store.folder()));
            QVERIFY(::chmod(QFile::encodeName(store.folder()).constData(), 0777) == 0);
        }
        const auto done = trustLocalAuthority(store, 1001, m_authority.text, QDateTime::currentDateTimeUtc());
        QVERIFY(!done);
        QVERIFY2(done.error().contains(refusal), qPrintable(done.error()));
        QCOMPARE(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden), QStringList());
        QVERIFY(!QFileInfo::exists(store.folder() + "/zenk-local-authority-uid1001.crt"));
    }

    // At uninstall the authority leaves each NSS database of the user by its name, and a
    // certificate of another name stays.
    void uninstallTakesItOutOfTheUsersDatabases()
    {
        QTemporaryDir home(m_files.path() + "/home-XXXXXX");
        const QString chromium = home.path() + "/.pki/nssdb";
        const QString firefox = home.path() + "/.mozilla/firefox/ab12cd34.default-esr";
        const QString snap = home.path() + "/snap/firefox/common/.mozilla/firefox/ef56.default";
        const test::MadeCertificate other = make("someone-else", test::localAuthorityExtensions());
        const auto authority = LocalAuthorityCertificate::read(m_authority.text);
        QVERIFY(authority);
        for (const QString& database : {chromium, firefox, snap}) {
            QVERIFY(QDir().mkpath(database));
            certutil({"-N", "-d", "sql:" + database, "--empty-password"});
            certutil({"-A", "-d", "sql:" + database, "-n", authority->commonName, "-t", "C,,", "-a", "-i", m_authority.pem});
            certutil({"-A", "-d", "sql:" + database, "-n", "Someone else", "-t", "C,,", "-a", "-i", other.pem});
        }
        // A profile folder without a database of its own yet is left alone.
        QVERIFY(QDir().mkpath(home.path() + "/.mozilla/firefox/zz99.never-started"));

        QStringList ran;
        const QStringList failures = removeFromUsersNssDatabases(
            {{1001, *authority}}, "/usr/bin/certutil",
            [&](uid_t uid) { return uid == 1001 ? std::optional(UserAccount{home.path(), 1001}) : std::nullopt; },
            [&](uid_t, const UserAccount& account, const QStringList& argv) {
                ran << argv.at(3);
                QProcess process;
                QProcessEnvironment environment;
                environment.insert("HOME", account.home);
                process.setProcessEnvironment(environment);
                process.start(argv.first(), argv.mid(1));
                process.waitForFinished(30000);
                return process.exitCode();
            });
        QCOMPARE(failures, QStringList());
        QCOMPARE(ran, QStringList({"sql:" + chromium, "sql:" + firefox, "sql:" + snap}));
        for (const QString& database : {chromium, firefox, snap}) {
            const QString listed = certutil({"-L", "-d", "sql:" + database});
            QVERIFY2(!listed.contains(authority->commonName), qPrintable(listed));
            QVERIFY2(listed.contains("Someone else"), qPrintable(listed));
        }
    }
};

QTEST_GUILESS_MAIN(HelperTrustStoreTest)
#include "tst_helper_trust_store.moc"
