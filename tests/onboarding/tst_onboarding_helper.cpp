// "Grant Access" over the start-up's helper installation: the configuration written
// first, then the helper checked and, when missing or outdated, installed with the
// matching prompt off the main thread; a dismissed password prompt is a failure the step
// shows (the user grants access again from there), never a loop of prompts.
#include "OnboardingEnvironment.h"
#include "tests/support/TestSupport.h"
#include "OnboardingFlowModel.h"
#include "core/Paths.h"
#include "platform/ShellQuote.h"
#include "startup/Zenk.h"
#include "tests/startup/StdoutCapture.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace zenk;

namespace {

// Stands in for the installed helper so that no real prompt appears. The preset result decides how
// install() ends, and prompts and invalidations record what the code under test did. The members
// have no lock: the test that installs from another thread reads them only after the report has
// arrived.
class FakeInstallation : public HelperInstallation {
public:
    Status current;
    Result result = Result::Installed;
    QStringList prompts;
    // Compared with the number of prompts afterwards, so a missing invalidation shows up just as a
    // superfluous one does.
    int invalidations = 0;

    Status status() override { return current; }
    bool filesInstalled() override { return current.installed; }
    void invalidate() override { ++invalidations; }
    Result install(const QString& prompt) override
    {
        prompts.append(prompt);
        // Only a successful install changes the state. After Cancelled or Failed a later status()
        // still gives the old answer, as it would on a machine where nothing was installed.
        if (result == Result::Installed)
            current = {true, true};
        return result;
    }
};

// The prompts are spelled out here instead of being taken from the code under test, so a change of
// wording there fails these tests. This one belongs to a helper that is missing, kUpdate to one
// that is installed but outdated.
const QString kInstall = "Zenk requires a background helper to manage nginx and dnsmasq in a secure way. Please enter "
                         "your password to install it.";
const QString kUpdate = "Zenk needs to update the background helper. Please enter your password to install it.";

} // namespace

// Qt Test keeps column values as metatypes, which is what lets these enums be used in addColumn
// and QFETCH. The macro has to stand outside any namespace and ahead of the first use.
Q_DECLARE_METATYPE(HelperInstallation::Result)
Q_DECLARE_METATYPE(HelperInstallFailure::Reason)

class OnboardingHelperTest : public QObject {
    Q_OBJECT

private slots:
    void ensureHelperInstalled_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("upToDate");
        QTest::addColumn<HelperInstallation::Result>("result");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QStringList>("prompts");
        QTest::addColumn<QString>("line");

        // The preset result is Failed on purpose: ready can only be true here if install() is not
        // called at all, and the empty prompt list confirms it.
        QTest::newRow("current") << true << true << HelperInstallation::Result::Failed << true << QStringList{} << "";
        QTest::newRow("missing, installed") << false << false << HelperInstallation::Result::Installed << true
                                            << QStringList{kInstall} << "Helper tool is not installed or outdated. Installing.";
        // Installed but not up to date selects the update wording; the row before it, with nothing
        // installed, selects the install wording.
        QTest::newRow("outdated, updated") << true << false << HelperInstallation::Result::Installed << true
                                           << QStringList{kUpdate} << "Helper tool is not installed or outdated. Installing.";
        // The list holds exactly one prompt, so a second attempt after the dismissal would fail
        // the comparison.
        QTest::newRow("prompt dismissed") << false << false << HelperInstallation::Result::Cancelled << false
                                          << QStringList{kInstall} << "Authorization was canceled.";
        QTest::newRow("install failed") << true << false << HelperInstallation::Result::Failed << false
                                        << QStringList{kUpdate} << "Helper tool is not installed or outdated. Installing.";
    }

    void ensureHelperInstalled()
    {
        QFETCH(bool, installed);
        QFETCH(bool, upToDate);
        QFETCH(HelperInstallation::Result, result);
        auto fake = std::make_shared<FakeInstallation>();
        fake->current = {installed, upToDate};
        fake->result = result;
        // The code under test reaches the helper through Zenk, so the fake must be in place before
        // the call. A new one for each row starts its counters at zero.
        Zenk::setHelperInstallation(fake);

        StdoutCapture capture;
        const bool ready = SystemOnboardingEnvironment::ensureHelperInstalled().ready;
        const QByteArray said = capture.text();
        // QTEST compares the variable with the current row's column of the given name, which is
        // why ready, prompts and result are not all fetched by hand.
        QTEST(ready, "ready");
        QTEST(fake->prompts, "prompts");
        QFETCH(QString, line);
        QVERIFY2(said.contains(line.toUtf8()), said.constData());
        // Whatever happened, the next status question probes again.
        QCOMPARE(fake->invalidations, fake->prompts.size());
    }

    // Checks both halves of initialize(): the files it writes before returning, and the single
    // report that comes later from another thread.
    void grantAccessWritesTheConfigurationThenInstallsOffTheMainThread()
    {
        auto fake = std::make_shared<FakeInstallation>();
        Zenk::setHelperInstallation(fake);
        SystemOnboardingEnvironment environment({});
        // The callback runs on another thread while this one polls, hence the atomics. The lambda
        // also holds references to these locals, so the test has to wait for the report before it
        // leaves this scope.
        std::atomic<int> reports = 0;
        std::atomic<bool> result = false;
        // Starts as true, the value that fails the test, so the check below passes only if the
        // callback has really stored false.
        std::atomic<bool> onMain = true;
        environment.initialize([&](HelperInstallReport report) {
            result = report.ready;
            // The unqualified thread() is the thread this test object lives in, the main thread.
            onMain = QThread::currentThread() == thread();
            // Counted last: once the waiting side sees 1, result and onMain have already been
            // stored.
            ++reports;
        });
        // The configuration is in place when the call returns.
        QVERIFY(QFileInfo(Paths::nginxConfigPath() + "nginx.conf").isFile());
        QVERIFY(QFileInfo(Paths::kestroConfigPath() + "config.json").isFile());
        // Polls with the event loop running until the count is reached or the time limit expires,
        // since the report arrives at no fixed moment.
        QTRY_COMPARE(reports.load(), 1);
        QVERIFY(result);
        QVERIFY(!onMain);
        QCOMPARE(fake->prompts, QStringList{kInstall});
        // Leaves a moment for an unwanted second report to arrive; without the wait the count of 1
        // would prove little.
        QTest::qWait(50);
        QCOMPARE(reports.load(), 1);

        // The flow's status questions: cached, or probed afresh.
        QVERIFY(environment.helperUpToDate(false));
        // Installing has already invalidated the status, so the count is not zero here. Only the
        // increase caused by the fresh probe is compared.
        const int before = fake->invalidations;
        QVERIFY(environment.helperUpToDate(true));
        QCOMPARE(fake->invalidations, before + 1);
    }

    void pkexecOutcomes_data()
    {
        // A stand-in for pkexec on PATH ("" for none at all), printing what pkexec prints
        // in each case; what the permission step then says, and the lines of the log.
        // %C stands for the command that installs the helper by hand.
        QTest::addColumn<QString>("pkexec");
        QTest::addColumn<HelperInstallation::Result>("result");
        QTest::addColumn<HelperInstallFailure::Reason>("reason");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("logged");
        using R = HelperInstallation::Result;
        using F = HelperInstallFailure::Reason;
        // The one row without a script. The result is Failed and not Cancelled, because the user
        // was never asked.
        QTest::newRow("pkexec missing")
            << "" << R::Failed << F::pkexecMissing
            << "pkexec is not installed, so Zenk cannot ask for your password: install the package \"pkexec\" and grant "
               "access again. Or install the helper yourself in a terminal:"
            << QStringList{"[Helper] The helper was not installed: pkexec is not installed. To install it by hand: %C"};
        // Exit status 127 also occurs in the "not authorized" row with another reason, so the
        // status alone cannot decide: the text on stderr has to be examined as well.
        QTest::newRow("no authentication agent")
            << "echo 'Error executing command as another user: No authentication agent found.' >&2; exit 127" << R::Failed
            << F::noAuthenticationAgent
            << "No authentication agent is running in your session, so nothing could ask for your password: start your "
               "desktop's polkit agent and grant access again. Or install the helper yourself in a terminal:"
            << QStringList{"[Helper] | Error executing command as another user: No authentication agent found.",
                           "[Helper] The helper was not installed: no polkit authentication agent to ask for the password "
                           "(pkexec exit status 127). To install it by hand: %C"};
        // What pkexec says with no agent in the session and no terminal to ask on.
        QTest::newRow("no agent and no terminal")
            << "echo \"Error creating textual authentication agent: Error opening current controlling terminal for the "
               "process (\\`/dev/tty'): No such device or address\" >&2; exit 127"
            << R::Failed << F::noAuthenticationAgent
            << "No authentication agent is running in your session, so nothing could ask for your password: start your "
               "desktop's polkit agent and grant access again. Or install the helper yourself in a terminal:"
            << QStringList{"[Helper] | Error creating textual authentication agent: Error opening current controlling "
                           "terminal for the process (`/dev/tty'): No such device or address",
                           "[Helper] The helper was not installed: no polkit authentication agent to ask for the password "
                           "(pkexec exit status 127). To install it by hand: %C"};
        // The message contains an empty line. It is not among the expected lines, because the
        // captured output is split with empty parts skipped.
        QTest::newRow("not authorized")
            << "printf 'Error executing command as another user: Not authorized\\n\\nThis incident has been reported.\\n' >&2; "
               "exit 127"
            << R::Failed << F::notAuthorized
            << "Your account is not allowed to install the helper. An administrator can install it in a terminal:"
            << QStringList{"[Helper] | Error executing command as another user: Not authorized",
                           "[Helper] | This incident has been reported.",
                           "[Helper] The helper was not installed: polkit did not authorize the user (pkexec exit status "
                           "127). To install it by hand: %C"};
        // Status 126 with this text is the only case that counts as Cancelled; the other
        // unsuccessful rows are Failed.
        QTest::newRow("prompt dismissed")
            << "echo 'Error executing command as another user: Request dismissed' >&2; exit 126" << R::Cancelled
            << F::dismissed
            << "The password prompt was closed; Grant Access asks again. Or install the helper yourself in a terminal:"
            << QStringList{"[Helper] | Error executing command as another user: Request dismissed",
                           "[Helper] The helper was not installed: the password prompt was dismissed (pkexec exit status "
                           "126). To install it by hand: %C"};
        // pkexec hands over to the real install script, which refuses an ordinary user.
        QTest::newRow("install script failed")
            << "exec \"$@\"" << R::Failed << F::scriptFailed
            << "The installer failed (exit status 1: install-helper.sh: must run as root). Install the helper yourself in a "
               "terminal to see all it says:"
            << QStringList{"[Helper] | install-helper.sh: must run as root",
                           "[Helper] The helper was not installed: the install script failed (exit status 1). To install "
                           "it by hand: %C"};
        QTest::newRow("installed")
            << "echo 'install-helper.sh: dev.zenk.ZenkHelper installed'" << R::Installed << F::none << ""
            << QStringList{"[Helper] | install-helper.sh: dev.zenk.ZenkHelper installed"};
    }

    void pkexecOutcomes()
    {
        QFETCH(QString, pkexec);
        QFETCH(HelperInstallFailure::Reason, reason);
        QFETCH(QString, text);
        QFETCH(QStringList, logged);
        if (::geteuid() == 0)
            ZENK_CANNOT_RUN_HERE("pkexec is never used as root: the install script runs directly");
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        const QString arguments = bin.filePath("arguments");
        if (!pkexec.isEmpty()) {
            QFile script(bin.filePath("pkexec"));
            QVERIFY(script.open(QIODevice::WriteOnly));
            // The arguments are saved before the row's own commands, which may exit or, with exec,
            // replace the shell and never come back. Passing both values to one arg() call fills
            // the markers in a single pass, so a marker inside the row's text would not be
            // expanded.
            script.write(QStringLiteral("#!/bin/bash\nprintf '%s\\n' \"$@\" > '%1'\n%2\n").arg(arguments, pkexec).toUtf8());
            // Closing flushes the text and must come before the run: Linux refuses to execute a
            // file that is still open for writing.
            script.close();
            QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        }
        // Without a stand-in nothing else may provide pkexec, so PATH holds this folder only.
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", (bin.path() + (pkexec.isEmpty() ? QString() : QStringLiteral(":/usr/bin:/bin"))).toLocal8Bit());
        // Covers an early way out. On the normal path the guard is dismissed further down and PATH
        // is put back by hand, so that the checks already run with the original value.
        auto restorePath = qScopeGuard([&] { qputenv("PATH", path); });

        // Uses the class's own run function, so a process is really started. PATH must have been
        // changed by now, because it decides which pkexec is found.
        SystemHelperInstallation installation(&SystemHelperInstallation::run, false);
        StdoutCapture capture;
        const HelperInstallation::Result result = installation.install("prompt");
        const QString said = QString::fromUtf8(capture.text());
        restorePath.dismiss();
        qputenv("PATH", path);

        QTEST(result, "result");
        const HelperInstallFailure failure = installation.lastFailure();
        QCOMPARE(failure.reason, reason);
        // Ties the recorded reason to the wording of the permission step, so a new reason needs
        // both a row here and a text in the model.
        QCOMPARE(OnboardingFlowModel::helperFailureReason(failure), text);
        // The command for a terminal: this installation's own script, helper and user.
        const QString manual = "sudo " + shellJoin({Paths::resourcesDir() + "/helper/install-helper.sh",
                                                    QCoreApplication::applicationDirPath() + "/ZenkHelper", Paths::userName()});
        // A successful installation must leave no command behind, since there is nothing left to
        // do by hand.
        QCOMPARE(failure.manualCommand, reason == HelperInstallFailure::Reason::none ? QString() : manual);
        const QStringList lines = said.split('\n', Qt::SkipEmptyParts);
        // The loop variable is a copy because %C is replaced in it. Whole lines must match, but
        // their order is not checked and further lines are allowed.
        for (QString line : logged) {
            line.replace("%C", manual);
            QVERIFY2(lines.contains(line), qPrintable(line + "\nnot in:\n" + said));
        }
        // Expected in every row, even when pkexec is missing, so the command has to be logged
        // before the outcome is known.
        QVERIFY2(lines.contains("[Helper] Installing: pkexec " + shellJoin(SystemHelperInstallation::installCommand(true))),
                 qPrintable(said));
        // Works in both directions: a failure must be logged, and a success must not be logged as
        // one.
        QCOMPARE(said.contains("The helper was not installed"), reason != HelperInstallFailure::Reason::none);
        // Shows that the command in the log is the one really passed on. Splitting at line ends
        // restores the list only while no argument is empty or contains a line break.
        if (!pkexec.isEmpty()) {
            QFile passed(arguments);
            QVERIFY(passed.open(QIODevice::ReadOnly));
            QCOMPARE(QString::fromUtf8(passed.readAll()).split('\n', Qt::SkipEmptyParts),
                     SystemHelperInstallation::installCommand(true));
        }
    }
};

// Creates a QCoreApplication, which applicationDirPath() and the event loop need, without
// requiring a display.
QTEST_GUILESS_MAIN(OnboardingHelperTest)
#include "tst_onboarding_helper.moc"
