// Where the application puts its local certificate authority: the user's NSS databases
// (Chromium's, made when missing, and each Firefox profile's) with the real certutil in a
// home of the test's, and the system's store through the helper's own code on a temporary
// root (the real update-ca-certificates). What each store says when it could not be
// changed, a new authority taking the old one's place everywhere, "Remove trust" taking
// out only what was put in, and the service that follows the authority's folder.
#include "desktop/LocalAuthorityTrust.h"
#include "helper/SystemTrustStore.h"
#include "sites/LocalCertificateAuthority.h"

#include "tests/support/TestCertificates.h"
#include "tests/support/TestProcesses.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace zenk;

namespace {

int runHere(const QStringList& argv)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(argv.first(), argv.mid(1));
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString certutilList(const QString& folder, const QString& name = {})
{
    QStringList arguments{"-L", "-d", "sql:" + folder};
    if (!name.isEmpty())
        arguments << "-n" << name;
    const test::ProgramOutput run = test::runProgram("/usr/bin/certutil", arguments);
    return QString::number(run.exitCode) + ": " + QString::fromUtf8(run.text);
}

void makeDatabase(const QString& folder)
{
    QDir().mkpath(folder);
    test::runProgram("/usr/bin/certutil", {"-N", "-d", "sql:" + folder, "--empty-password"});
}

const TrustStoreState* storeLabelled(const LocalAuthorityTrustState& state, const QString& label)
{
    for (const TrustStoreState& store : state.stores) {
        if (store.label == label)
            return &store;
    }
    return nullptr;
}

QString describe(const LocalAuthorityTrustState& state)
{
    QStringList lines{"authority: " + state.authorityName + " " + state.authorityProblem};
    for (const TrustStoreState& store : state.stores)
        lines << store.label + (store.trusted ? " trusted " : " NOT trusted: ") + store.reason;
    return lines.join('\n');
}

// A process that holds Firefox's lock on a profile, as a running Firefox does.
class ProfileLock {
public:
    explicit ProfileLock(const QString& profile)
    {
        m_process.start("python3", {"-c",
                                    "import fcntl, sys, time\n"
                                    "f = open(sys.argv[1], 'w')\n"
                                    "fcntl.lockf(f, fcntl.LOCK_EX)\n"
                                    "print('locked', flush=True)\n"
                                    "time.sleep(120)\n",
                                    profile + "/.parentlock"});
        m_process.waitForReadyRead(10000);
    }
    ~ProfileLock()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool holds() { return m_process.readAll().contains("locked"); }

private:
    QProcess m_process;
};

} // namespace

class ShellTrustTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_home;
    QString m_root;
    QString m_kestro;
    QStringList m_sentToHelper;
    bool m_helperAnswers = true;

    helper::SystemTrustStore store() const { return helper::SystemTrustStore{m_root, &runHere}; }
    QString chromium() const { return m_home + "/.pki/nssdb"; }
    QString firefox() const { return m_home + "/.mozilla/firefox/ab12cd34.default-esr"; }
    QString flatpak() const { return m_home + "/.var/app/org.mozilla.firefox/.mozilla/firefox/ef56.default"; }
    QString authorityPath() const { return m_kestro + "/CA/ZenkCASelfSigned.pem"; }
    QString recordPath() const { return m_kestro + "/CA/ZenkCATrust.json"; }

    LocalAuthorityTrustWork::Tools tools()
    {
        LocalAuthorityTrustWork::Tools made;
        made.home = m_home;
        made.certutil = "/usr/bin/certutil";
        // The helper's own code for the caller's uid, on the test's root.
        made.trustInSystem = [this](const QByteArray& pem) -> std::expected<QString, QString> {
            m_sentToHelper << QString::fromLatin1(pem);
            if (!m_helperAnswers)
                return std::unexpected(QStringLiteral("the helper did not answer (connection refused)"));
            return helper::trustLocalAuthority(store(), ::getuid(), pem, QDateTime::currentDateTimeUtc());
        };
        made.removeFromSystem = [this]() -> std::expected<void, QString> {
            if (!m_helperAnswers)
                return std::unexpected(QStringLiteral("the helper did not answer (connection refused)"));
            auto removed = helper::removeLocalAuthority(store(), ::getuid());
            if (!removed)
                return std::unexpected(removed.error());
            return {};
        };
        return made;
    }

    LocalAuthorityTrustWork work() { return LocalAuthorityTrustWork(tools(), authorityPath(), recordPath()); }

    QString makeAuthority(const QString& tld = "test")
    {
        QFile::remove(authorityPath());
        QFile::remove(m_kestro + "/CA/ZenkCASelfSigned.key");
        LocalCertificateAuthority authority(m_kestro, tld);
        const auto made = authority.ensure();
        if (!made)
            qFatal("%s", qPrintable(made.error()));
        return LocalAuthorityCertificate::readFile(authorityPath())->commonName;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo("/usr/bin/certutil").isExecutable(), "scripts/setup installs libnss3-tools");
        QVERIFY2(QFileInfo("/usr/sbin/update-ca-certificates").isExecutable(), "scripts/setup installs ca-certificates");
    }

    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>(QDir::homePath() + "/trust-XXXXXX");
        QVERIFY(m_folder->isValid());
        m_home = m_folder->filePath("home");
        m_root = m_folder->filePath("root");
        m_kestro = m_folder->filePath("kestro");
        QVERIFY(QDir().mkpath(m_home));
        QVERIFY(QDir().mkpath(m_root));
        m_sentToHelper.clear();
        m_helperAnswers = true;
    }

    void trustsEveryStoreAndSaysWhere()
    {
        makeDatabase(firefox());
        makeDatabase(flatpak());
        const QString name = makeAuthority();
        QVERIFY(name.startsWith("Zenk Local Certificate Authority "));

        const LocalAuthorityTrustState state = work().trust();
        QVERIFY2(state.trustedEverywhere(), qPrintable(describe(state)));
        QCOMPARE(state.authorityName, name);
        QStringList labels;
        for (const TrustStoreState& s : state.stores)
            labels << s.label;
        QCOMPARE(labels, QStringList({trusttext::systemLabel, "Chromium and Chrome", "Firefox (default-esr)",
                                      "Firefox Flatpak (default)"}));
        // The helper got the authority itself and keeps it in the user's one file.
        QCOMPARE(m_sentToHelper.size(), 1);
        const QString systemFile = store().fileOf(::getuid());
        QCOMPARE(storeLabelled(state, trusttext::systemLabel)->location, systemFile);
        QCOMPARE(LocalAuthorityCertificate::readFile(systemFile)->commonName, name);
        // Chromium's database was made, private to the user.
        QVERIFY(QFileInfo::exists(chromium() + "/cert9.db"));
        struct stat status {};
        QVERIFY(::stat(QFile::encodeName(chromium()).constData(), &status) == 0);
        QCOMPARE(status.st_mode & 0777, mode_t(0700));
        for (const QString& database : {chromium(), firefox(), flatpak()}) {
            const QString listed = certutilList(database);
            QVERIFY2(listed.contains(QRegularExpression(QRegularExpression::escape(name) + "\\s+C,,")), qPrintable(listed));
        }
        // Looked at again from scratch, the stores say the same.
        QCOMPARE(work().inspect(), state);
        // A second time adds nothing twice.
        QCOMPARE(work().trust(), state);
        QCOMPARE(certutilList(firefox()).count(name), 1);
    }

    void storesItCouldNotChangeSayWhy()
    {
        makeDatabase(firefox());
        makeDatabase(flatpak());
        const QString name = makeAuthority();
        ProfileLock running(firefox());
        QVERIFY(running.holds());
        m_helperAnswers = false;

        LocalAuthorityTrustState state = work().trust();
        QVERIFY2(!storeLabelled(state, trusttext::systemLabel)->trusted, qPrintable(describe(state)));
        QCOMPARE(storeLabelled(state, trusttext::systemLabel)->reason,
                 "Zenk's helper did not change the system's store: the helper did not answer (connection refused)");
        QCOMPARE(storeLabelled(state, "Firefox (default-esr)")->reason, trusttext::firefoxRunning);
        QVERIFY2(!certutilList(firefox()).contains(name), "a running Firefox's profile was changed");
        QVERIFY(storeLabelled(state, "Firefox Flatpak (default)")->trusted);
        QVERIFY(storeLabelled(state, "Chromium and Chrome")->trusted);
        QVERIFY(state.trustedAnywhere() && !state.trustedEverywhere());

        // Without certutil nothing of the user's databases can change; without a Firefox
        // profile there is nothing to put it in.
        QVERIFY(QDir(m_home + "/.mozilla").removeRecursively());
        QVERIFY(QDir(m_home + "/.var").removeRecursively());
        QVERIFY(QDir(m_home + "/.pki").removeRecursively());
        m_helperAnswers = true;
        LocalAuthorityTrustWork::Tools without = tools();
        without.certutil.clear();
        state = LocalAuthorityTrustWork(without, authorityPath(), recordPath()).trust();
        QVERIFY2(storeLabelled(state, trusttext::systemLabel)->trusted, qPrintable(describe(state)));
        QCOMPARE(storeLabelled(state, "Chromium and Chrome")->reason, trusttext::noCertutil);
        QCOMPARE(storeLabelled(state, trusttext::firefoxLabel)->reason, trusttext::noFirefoxProfile);
        QVERIFY(!QFileInfo::exists(chromium()));
    }

    // A new authority (an earlier install's replaced, or a changed domain) takes the old
    // one's place in every store the old one was put in.
    void aNewAuthorityTakesTheOldOnesPlace()
    {
        makeDatabase(firefox());
        const QString old = makeAuthority();
        QVERIFY(work().trust().trustedEverywhere());
        const QString replacing = makeAuthority();
        QVERIFY(replacing != old);

        const LocalAuthorityTrustState state = work().sync();
        QVERIFY2(state.trustedEverywhere(), qPrintable(describe(state)));
        for (const QString& database : {chromium(), firefox()}) {
            const QString listed = certutilList(database);
            QVERIFY2(!listed.contains(old) && listed.contains(replacing), qPrintable(listed));
        }
        QCOMPARE(LocalAuthorityCertificate::readFile(store().fileOf(::getuid()))->commonName, replacing);
        QCOMPARE(QDir(store().folder()).entryList(QDir::Files), QStringList{store().fileName(::getuid())});
        QCOMPARE(LocalAuthorityTrustRecord::load(recordPath()).name, replacing);
    }

    void removeTakesOutWhatWasPutInAndNothingElse()
    {
        makeDatabase(firefox());
        const QString name = makeAuthority();
        QVERIFY(work().trust().trustedEverywhere());
        // Someone else's authority in the same databases.
        auto other = test::makeSelfSigned(m_folder->path(), "other", "Someone else's authority", test::localAuthorityExtensions());
        QVERIFY(other);
        for (const QString& database : {chromium(), firefox()})
            test::runProgram("/usr/bin/certutil", {"-A", "-d", "sql:" + database, "-n", "Someone else", "-t", "C,,", "-a", "-i",
                                                   other->pem});

        LocalAuthorityTrustState state = work().remove();
        QVERIFY2(!state.trustedAnywhere(), qPrintable(describe(state)));
        for (const TrustStoreState& store : state.stores)
            QCOMPARE(store.reason, trusttext::removed);
        for (const QString& database : {chromium(), firefox()}) {
            const QString listed = certutilList(database);
            QVERIFY2(!listed.contains(name) && listed.contains("Someone else"), qPrintable(listed));
        }
        QVERIFY(!QFileInfo::exists(store().fileOf(::getuid())));
        // The user's choice holds at the next start, until "Trust again".
        QCOMPARE(work().sync(), state);
        QVERIFY(!certutilList(chromium()).contains(name));
        QVERIFY(work().trust().trustedEverywhere());
    }

    void anAuthorityNotLimitedToLocalNamesGoesNowhere()
    {
        makeAuthority("dev");
        const LocalAuthorityTrustState state = work().trust();
        QVERIFY2(state.authorityProblem.startsWith("Zenk trusts its local certificate authority nowhere: it may vouch for "
                                                   "\"dev\", which is not a local name"),
                 qPrintable(state.authorityProblem));
        QVERIFY(!state.trustedAnywhere());
        QCOMPARE(m_sentToHelper, QStringList());
        QVERIFY(!QFileInfo::exists(chromium()));
    }

    // The service: at start an earlier install's authority is replaced (and nginx told),
    // and an authority the tool makes later is trusted once its files are written.
    void theServiceFollowsTheAuthoritysFolder()
    {
        makeDatabase(firefox());
        QVERIFY(QDir().mkpath(m_kestro + "/CA"));
        auto old = test::makeSelfSigned(m_kestro + "/CA", "ZenkCASelfSigned", "Zenk Local Certificate Authority",
                                        "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign");
        QVERIFY(old);
        int reloads = 0;
        LocalAuthorityTrust::Setup setup;
        setup.tools = tools();
        setup.authorityPath = authorityPath();
        setup.recordPath = recordPath();
        setup.authorityFolder = m_kestro + "/CA";
        setup.replaceUnlimitedAuthority = [this]() -> std::expected<bool, QString> {
            auto outcome = LocalCertificateAuthority(m_kestro, "test").replaceIfUnlimited();
            if (!outcome)
                return std::unexpected(outcome.error());
            return *outcome == LocalCertificateAuthority::Outcome::replaced;
        };
        setup.reloadNginx = [&reloads] { ++reloads; };
        LocalAuthorityTrust service(setup);
        service.start();
        QVERIFY(service.busy());
        QVERIFY2(test::waitFor([&] { return !service.busy(); }, 60000), "the first sync did not end");
        QVERIFY2(service.state().trustedEverywhere(), qPrintable(describe(service.state())));
        QVERIFY(service.state().authorityName.startsWith("Zenk Local Certificate Authority "));
        QVERIFY(test::waitFor([&] { return reloads == 1; }, 5000));
        QVERIFY2(!m_sentToHelper.join("").contains(old->text.trimmed()), "the unconstrained authority reached the helper");

        // The tool makes a new one (the folder emptied and filled again).
        const QString before = service.state().authorityName;
        QSignalSpy changed(&service, &LocalAuthorityTrust::changed);
        const QString made = makeAuthority();
        QVERIFY2(test::waitFor([&] { return !service.busy() && service.state().authorityName == made; }, 30000),
                 qPrintable(describe(service.state())));
        QVERIFY(made != before);
        QVERIFY(service.state().trustedEverywhere());
        QVERIFY(!certutilList(chromium()).contains(before));
    }
};

QTEST_GUILESS_MAIN(ShellTrustTest)
#include "tst_shell_trust.moc"
