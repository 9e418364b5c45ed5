// The first-run flow driven by sequences of the user's and the system's events: which
// step shows, which progress dots, the helper's state, what is stored, set and recorded.
#include "FakeOnboardingEnvironment.h"
#include "OnboardingFlowModel.h"
#include "OnboardingSetupManager.h"
#include "tests/support/TestSupport.h"

#include <QSignalSpy>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <QThreadPool>

#include <atomic>

using namespace zenk;

namespace {

// Flattens the progress steps into one string, so a whole row of dots compares against a single
// table cell: welcome, permissions and setup become "welcome,permissions,setup". An empty list
// gives an empty string.
QString stepList(const QList<OnboardingStep>& steps)
{
    QStringList names;
    for (OnboardingStep step : steps)
        names.append(onboardingStepName(step));
    return names.join(",");
}

// Brings background work to rest. The pool is drained first, because its workers must have
// finished before their results can be waiting in the event queue; the event passes then deliver
// them. Several passes are made since handling one event may post the next. The pool is waited for
// once, so work that a pass itself puts on the pool may still be running on return.
void settle()
{
    QThreadPool::globalInstance()->waitForDone();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

// Most tests here feed the flow model a fake environment, let background answers arrive through
// settle(), and then read both sides: what the model shows and what the environment was told to
// do. The class has no data members; a test that needs a flow builds its own environment and
// model, so no test relies on the steps an earlier one went through.
class OnboardingFlowTest : public QObject {
    Q_OBJECT

    // Plays one event; false (with a message) when the event could not happen.
    static bool play(const QString& event, OnboardingFlowModel& model, test::FakeOnboardingEnvironment& env,
                     QString* why)
    {
        if (event == "continue") {
            // Pressed without looking at footerButtonDisabled(), so rows that continue without a
            // helper show that the model itself refuses, not merely that its button is grey.
            model.footerAction();
        } else if (event == "back") {
            model.back();
        } else if (event == "appear") {
            model.checkHelperOnAppear();
        } else if (event == "helperCurrent") {
            // Changes what the fake machine would answer, nothing more. The model learns of it at
            // its next probe, which is why rows play "appear" afterwards.
            env.helperCurrent = true;
        } else if (event == "grant") {
            model.installHelper();
        } else if (event.startsWith("install")) {
            // The fake keeps the model's completion callback here until the test decides how the
            // install ends. Without a preceding "grant" there is nothing to finish, and the row is
            // reported as wrongly written.
            if (!env.pendingInstall) {
                *why = "no install was running";
                return false;
            }
            // The callback is taken out before it is called, so one grant can be finished once,
            // and a new install begun from inside the callback would not be wiped afterwards.
            const auto finish = std::exchange(env.pendingInstall, {});
            if (event == "installOk") {
                // Must be set before the report goes out: a reported success is followed by a
                // fresh probe, and that probe has to find the helper current for the model to
                // count it as installed.
                env.helperCurrent = true;
                finish(true);
            } else if (event == "installStale") {
                // Reports success but leaves the probe's answer as it was, which gives the case of
                // an installer that claims to have finished while no current helper answers.
                finish(true);
            } else {
                // "installFail" ends here, and so does any other event with the "install" prefix,
                // so a new kind of install outcome needs its own branch above this one.
                finish(false);
            }
        } else if (event == "setupDone") {
            if (env.pendingPhp.isEmpty()) {
                // The setup run starts by itself after its step is entered and may not have asked
                // for PHP yet. One more round of waiting comes before the missing request counts
                // as an error.
                settle();
                if (env.pendingPhp.isEmpty()) {
                    *why = "no setup run was downloading";
                    return false;
                }
            }
            // Answers the oldest waiting PHP request with success and removes it, so a later
            // "setupDone" needs a new run with a request of its own.
            env.pendingPhp.takeFirst()(true);
            // The rest of the run needs the event loop, which this wait keeps turning. With
            // nodeInstalls switched off in the environment the run would stop at its notice and
            // this would time out; that case has its own test below.
            if (!QTest::qWaitFor([&] { return model.stepName() != "setup"; }, 5000)) {
                *why = "the setup run did not end";
                return false;
            }
        } else if (event == "studioOff") {
            // Moves the flow's own switch. The environment hears of the choice when the studio
            // step is left with "continue", so the rows can tell the two apart through studioSets.
            model.setKeepStudio(false);
        } else if (event == "studioOn") {
            model.setKeepStudio(true);
        } else if (event == "aiContinue") {
            // The footer's "Continue", as on the other steps; the step's view hears of it first.
            if (!model.hasFooterButton() || model.footerButtonDisabled() || model.footerButtonTitle() != "Continue") {
                *why = "the AI providers step has no usable footer button";
                return false;
            }
            // Created for this one press, so signals from earlier visits to the step cannot make
            // up for a missing one. Exactly one is accepted: a repeated announcement fails as
            // well.
            QSignalSpy leaving(&model, &OnboardingFlowModel::leavingAiProviders);
            model.footerAction();
            if (leaving.count() != 1) {
                *why = "the step's view was not told before the flow moved on";
                return false;
            }
        } else {
            *why = "unknown event " + event;
            return false;
        }
        // Answers to this event are delivered before the next one is played, which makes a row
        // read as a strict sequence. An install or download held by the fake stays pending all the
        // same, since it waits for its own event.
        settle();
        return true;
    }

private slots:
    // Each step has its own view, and the view is a file of the onboarding module.
    void stepViews_data()
    {
        QTest::addColumn<OnboardingStep>("step");
        QTest::addColumn<QString>("view");
        // Name of the property through which the view receives its object. It is empty for the
        // welcome view, which is handed nothing, and the declaration check is then skipped.
        QTest::addColumn<QString>("input");
        QTest::newRow("welcome") << OnboardingStep::welcome << "WelcomeIntroView.qml" << "";
        QTest::newRow("permissions") << OnboardingStep::permissions << "HelperPermissionsView.qml" << "flow";
        QTest::newRow("sitesPath") << OnboardingStep::sitesPath << "SitesPathView.qml" << "model";
        QTest::newRow("studio") << OnboardingStep::studio << "OnboardingStudioView.qml" << "flow";
        QTest::newRow("setup") << OnboardingStep::setup << "OnboardingSetupView.qml" << "manager";
        QTest::newRow("aiProviders") << OnboardingStep::aiProviders << "OnboardingProvidersStep.qml" << "flow";
        QTest::newRow("success") << OnboardingStep::success << "SuccessView.qml" << "flow";
    }
    // Runs once for each row of stepViews_data. The mapping from step to view is compared first,
    // then checked against the QML sources, so a renamed file or property fails here and not when
    // the step is first shown.
    void stepViews()
    {
        QFETCH(OnboardingStep, step);
        QFETCH(QString, view);
        QFETCH(QString, input);
        QCOMPARE(onboardingStepView(step), view);
        QCOMPARE(onboardingStepViewInput(step), input);
        QVERIFY2(QFileInfo::exists(test::sourceDir() + QStringLiteral("/app/onboarding/qml/") + view), qPrintable(view));
        // The view declares the property it is handed.
        if (!input.isEmpty()) {
            QFile file(test::sourceDir() + QStringLiteral("/app/onboarding/qml/") + view);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            // Expects a one-word type between "required property" and the name. For the input
            // "flow", "required property var flow" matches, while "required property var
            // flowModel" does not, because of the closing word boundary.
            QVERIFY2(text.contains(QRegularExpression(QStringLiteral("required property \\S+ ") + input + QStringLiteral("\\b"))), qPrintable(view));
        }
    }

    // Each row gives the Studio setting at the start, the events to play, and then the state
    // expected after the last of them. Counts and recorded events cover the whole sequence, not
    // just its last step.
    void eventSequences_data()
    {
        QTest::addColumn<bool>("studioAtStart");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("dots");
        QTest::addColumn<QString>("helper");  // installed/error/installing as "I", "E", "R" or "-"
        // One character for each write of the Studio setting, in order: "1" for on, "0" for off.
        // Hence "00" means it was switched off twice, and an empty string that it was not touched.
        QTest::addColumn<QString>("studioSets");
        QTest::addColumn<int>("stores");
        // Counts how often the default sites folder was set up. This happens on leaving the
        // permissions step with a current helper, so passing that step twice gives 2.
        QTest::addColumn<int>("defaultFolders");
        QTest::addColumn<QStringList>("tracked");

        // The dots depend on the Studio switch: with it off the AI providers step drops out. The
        // sitesPath step has a view but appears in neither list.
        const QString full = "welcome,permissions,setup,studio,aiProviders,success";
        const QString noAi = "welcome,permissions,setup,studio,success";
        // The shared way to the studio step: welcome to permissions, grant, a confirmed install,
        // on to setup, and the end of the setup run, which moves to studio without a further
        // "continue".
        const QStringList toStudio = {"continue", "grant", "installOk", "continue", "setupDone"};

        QTest::newRow("welcome continues to permissions")
            << true << QStringList{"continue"} << "permissions" << full << "-" << "" << 0 << 0 << QStringList{};
        // The first "continue" leaves welcome; the other two are refused on permissions. No
        // default folder is set up and nothing is recorded, so a refused press has no side
        // effects.
        QTest::newRow("continue without the helper stays")
            << true << QStringList{"continue", "continue", "continue"} << "permissions" << full << "-" << "" << 0 << 0
            << QStringList{};
        // The probe is answered while the flow is still on welcome, and its result is kept: the
        // first "continue" goes to permissions and the second straight on to setup, with no
        // install in between.
        QTest::newRow("a current helper found on appearing enables continue")
            << true << QStringList{"helperCurrent", "appear", "continue", "continue"} << "setup" << full << "I" << "" << 0
            << 1 << QStringList{"show_onboarding_step_1", "show_onboarding_setup_view"};
        QTest::newRow("a failed install shows the error, back clears it")
            << true << QStringList{"continue", "grant", "installFail", "back"} << "welcome" << full << "-" << "" << 0 << 0
            << QStringList{};
        QTest::newRow("a failed install keeps the step with its error")
            << true << QStringList{"continue", "grant", "installFail"} << "permissions" << full << "E" << "" << 0 << 0
            << QStringList{};
        // The trailing "continue" matters: it shows that the installer's word alone does not open
        // the way to setup. The helper state stays "E" and no default folder is set up.
        QTest::newRow("a success report the fresh probe does not confirm is a failure")
            << true << QStringList{"continue", "grant", "installStale", "continue"} << "permissions" << full << "E" << ""
            << 0 << 0 << QStringList{};
        // The install is deliberately left unfinished. Although a current helper could be found by
        // now, the state stays "R" and does not jump to "I"; the appearance itself is still
        // recorded.
        QTest::newRow("a probe result during an install changes nothing")
            << true << QStringList{"continue", "grant", "helperCurrent", "appear"} << "permissions" << full << "R" << ""
            << 0 << 0 << QStringList{"show_onboarding_step_1"};
        // From studio, "continue" writes the setting as "1" and opens the AI providers; the next
        // press records them as skipped and reaches success, which stores the completion flag
        // once. show_onboarding_step_1 is absent because no "appear" is played: it is recorded by
        // that call, not by entering the permissions step.
        QTest::newRow("the whole way with Studio on")
            << true << toStudio + QStringList{"continue", "aiContinue"} << "success" << full << "I" << "1" << 1 << 1
            << QStringList{"show_onboarding_setup_view", "show_onboarding_studio_view", "onboarding_studio_choice:enabled=1",
                           "show_onboarding_ai_view", "onboarding_ai_skipped", "show_onboarding_success_view"};
        QTest::newRow("Studio switched off skips the AI providers")
            << true << toStudio + QStringList{"studioOff", "continue"} << "success" << noAi << "I" << "0" << 1 << 1
            << QStringList{"show_onboarding_setup_view", "show_onboarding_studio_view", "onboarding_studio_choice:enabled=0",
                           "show_onboarding_success_view"};
        // With the setting off at the start, turning the switch on brings the sixth dot back at
        // once. Nothing is written, since the step has not been left with "continue".
        QTest::newRow("Studio off from the start, turned on again")
            << false << toStudio + QStringList{"studioOn"} << "studio" << full << "I" << "" << 0 << 1
            << QStringList{"show_onboarding_setup_view", "show_onboarding_studio_view"};
        // Back from studio skips setup and lands on permissions. As the setup run has already
        // finished, "continue" returns to studio without a second one: the setup view is recorded
        // once, the studio view twice, and the default folder is set up on both passes.
        QTest::newRow("after setup, Back to permissions then Continue goes straight to studio")
            << true << toStudio + QStringList{"back", "continue"} << "studio" << full << "I" << "" << 0 << 2
            << QStringList{"show_onboarding_setup_view", "show_onboarding_studio_view", "show_onboarding_studio_view"};
        // The dots follow the switch immediately, yet studioSets stays empty: going back is not a
        // decision, so the stored setting must not change.
        QTest::newRow("back from studio leaves the Studio setting alone")
            << true << toStudio + QStringList{"studioOff", "back"} << "permissions" << noAi << "I" << "" << 0 << 1
            << QStringList{"show_onboarding_setup_view", "show_onboarding_studio_view"};
        // Leaving success backwards does not undo what entering it did: the flag has been stored
        // once and stays so, while the AI view is recorded a second time.
        QTest::newRow("back from success with Studio on goes to the AI providers")
            << true << toStudio + QStringList{"continue", "aiContinue", "back"} << "aiProviders" << full << "I" << "1" << 1 << 1
            << QStringList{"show_onboarding_setup_view", "show_onboarding_studio_view", "onboarding_studio_choice:enabled=1",
                           "show_onboarding_ai_view", "onboarding_ai_skipped", "show_onboarding_success_view",
                           "show_onboarding_ai_view"};
        // With Studio off, back from success leads to studio. The second "continue" writes the
        // choice again and stores the flag again, giving "00" and 2. The default folder stays at
        // 1, because the permissions step is not passed a second time.
        QTest::newRow("every appearance of success stores the flag again")
            << true << toStudio + QStringList{"studioOff", "continue", "back", "continue"} << "success" << noAi << "I" << "00"
            << 2 << 1
            << QStringList{"show_onboarding_setup_view", "show_onboarding_studio_view", "onboarding_studio_choice:enabled=0",
                           "show_onboarding_success_view", "show_onboarding_studio_view", "onboarding_studio_choice:enabled=0",
                           "show_onboarding_success_view"};
    }

    void eventSequences()
    {
        QFETCH(bool, studioAtStart);
        QFETCH(QStringList, events);
        auto env = std::make_shared<test::FakeOnboardingEnvironment>();
        // Has to be set before the model is built, which takes its starting value for the switch
        // from the environment; the comparison below confirms that it did.
        env->devtools = studioAtStart;
        OnboardingFlowModel model(env);
        QCOMPARE(model.keepStudio(), studioAtStart);
        // Every entry of a step makes its view anew, with the entered step's view.
        QSignalSpy entries(&model, &OnboardingFlowModel::stepChanged);
        QStringList made;
        connect(&model, &OnboardingFlowModel::stepRequestChanged, this,
                [&] { made << model.stepName() + ":" + model.stepView(); });
        // Taken before any event, so the later check counts the requests made by this sequence and
        // does not assume that the counter starts at zero.
        const int requested = model.stepRequest();
        for (const QString& event : events) {
            QString why;
            QVERIFY2(play(event, model, *env, &why), qPrintable(event + ": " + why));
        }
        QTEST(model.stepName(), "step");
        // Changes of step and requests for a view must come in pairs. A step change without a
        // request would leave the old view standing; a request without a change would rebuild a
        // view for no reason.
        QCOMPARE(made.size(), entries.size());
        QCOMPARE(model.stepRequest(), requested + int(made.size()));
        if (!made.isEmpty())
            QCOMPARE(made.last(), model.stepName() + ":" + model.stepView());
        QTEST(stepList(model.progressSteps()), "dots");
        // The index must follow the shortened list as well. With Studio off, success is at index 4
        // (welcome 0, permissions 1, setup 2, studio 3), with Studio on at 5.
        QCOMPARE(model.progressSteps().at(model.currentIndex()), model.step());
        // The letters are tried in a fixed order, so "I" hides an error or a running install that
        // might be set at the same time, and "E" hides a running install.
        const QString helper = model.helperInstalled() ? "I" : model.showError() ? "E" : model.isInstallingHelper() ? "R" : "-";
        QTEST(helper, "helper");
        QTEST(env->studioSets, "studioSets");
        QTEST(env->completionStores, "stores");
        QTEST(env->defaultFolderCalls, "defaultFolders");
        // Each set-up of the default folder goes along with one migration call, even where no
        // other installation was detected; the list holds the flag that each call was given.
        QCOMPARE(env->migrations.size(), env->defaultFolderCalls);
        QTEST(env->tracked(), "tracked");
    }

    // The services the setup step starts need their configuration files, whether Grant
    // Access ran or the helper was already current when the permissions step showed.
    void theConfigurationIsWrittenBeforeTheSetupStep_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("writes");
        // Counts the installs started, which separates the two ways to a written configuration: by
        // Grant Access (1), or by "continue" with a helper that was current already (0).
        QTest::addColumn<int>("installs");
        QTest::newRow("a helper current on appearing: continue writes them")
            << QStringList{"helperCurrent", "appear", "continue", "continue"} << "setup" << 1 << 0;
        // The second pass over permissions goes straight to studio and must not write again, so
        // the count stays at 1 although "continue" was pressed there twice.
        QTest::newRow("current helper, back and continue again: written once")
            << QStringList{"helperCurrent", "appear", "continue", "continue", "setupDone", "back", "continue"} << "studio"
            << 1 << 0;
        QTest::newRow("granted access writes them, continue does not again")
            << QStringList{"continue", "grant", "installOk", "continue"} << "setup" << 1 << 1;
        // The files are written as part of the grant, before its outcome is known. A failed
        // install therefore still counts one write, while the flow stays on permissions.
        QTest::newRow("a failed install wrote them, continue is refused")
            << QStringList{"continue", "grant", "installFail", "continue"} << "permissions" << 1 << 1;
        QTest::newRow("no helper: nothing written")
            << QStringList{"continue", "continue"} << "permissions" << 0 << 0;
    }

    void theConfigurationIsWrittenBeforeTheSetupStep()
    {
        QFETCH(QStringList, events);
        auto env = std::make_shared<test::FakeOnboardingEnvironment>();
        OnboardingFlowModel model(env);
        // -1 stands for "setup was not entered". The handler below fills it on the first entry and
        // leaves it alone afterwards, so later writes cannot change what was seen at that moment.
        int writesOnEnteringSetup = -1;
        connect(&model, &OnboardingFlowModel::stepChanged, this, [&] {
            if (model.stepName() == "setup" && writesOnEnteringSetup < 0)
                writesOnEnteringSetup = env->configurationWrites;
        });
        for (const QString& event : events) {
            QString why;
            QVERIFY2(play(event, model, *env, &why), qPrintable(event + ": " + why));
        }
        QTEST(model.stepName(), "step");
        QTEST(env->configurationWrites, "writes");
        QTEST(env->initializeCalls, "installs");
        // The total alone could not show the order, as a write after the step change would also
        // add up to 1. This value was read while the change was being announced, so the files were
        // there before the setup step began its work. Rows that stay on permissions skip the
        // check.
        if (writesOnEnteringSetup >= 0)
            QCOMPARE(writesOnEnteringSetup, 1);
    }

    void theInstallRowFollowsTheHelperState_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("installing");
        QTest::addColumn<QString>("accessory");
        QTest::newRow("missing") << false << false << "grant";
        QTest::newRow("installing") << false << true << "installing";
        QTest::newRow("installed") << true << false << "granted";
        // A helper that is already there needs no spinner, so the installed flag is decisive even
        // while an install is still marked as running.
        QTest::newRow("installed wins over installing") << true << true << "granted";
    }

    void theInstallRowFollowsTheHelperState()
    {
        QFETCH(bool, installed);
        QFETCH(bool, installing);
        QTEST(OnboardingFlowModel::installAccessory(installed, installing), "accessory");
    }

    // The last step promises the sites in the browser: it checks that their names get
    // there and, while they do not, says why and what to do.
    void successStepSaysWhenSitesDoNotResolve()
    {
        // These two are shared between the test and the look-up probe. They are atomic so that the
        // probe may run on another thread, and declared before the objects that use them so that
        // they outlive those.
        std::atomic<int> lookUps{0};
        std::atomic<bool> resolves{false};
        LocalDomainResolution::Probes probes;
        probes.hostNames = [] { return QStringList{"shop.test"}; };
        // The helper's reply is fixed to a success by way of the hosts route. That leaves the
        // look-up's outcome as the one thing that varies, so the warning below can be put down to
        // it.
        probes.sendToHelper = [](const QStringList&) -> std::expected<LocalHostNamesReply::Route, QString> {
            return LocalHostNamesReply::Route::hosts;
        };
        probes.lookUp = [&](const QString&) {
            ++lookUps;
            return LocalNameLookup{resolves ? LocalNameLookup::Outcome::resolves : LocalNameLookup::Outcome::notFound, {}};
        };
        LocalDomainResolution resolution(probes);
        auto env = std::make_shared<test::FakeOnboardingEnvironment>();
        OnboardingFlowModel model(env);
        // The model is handed a plain address. The resolution is declared earlier in this scope
        // and so is destroyed after the model.
        model.setLocalDomain(&resolution);
        QSignalSpy warning(&model, &OnboardingFlowModel::localDomainWarningChanged);
        QSignalSpy checked(&resolution, &LocalDomainResolution::checked);
        model.goToStep(OnboardingStep::permissions);
        // Gives a check wrongly started by the permissions step time to show up; without the pause
        // the count of 0 could be read too early to mean anything.
        QTest::qWait(100);
        QCOMPARE(lookUps.load(), 0);
        model.goToStep(OnboardingStep::success);
        // The spy waits for a signal emitted from now on, so the check has to report later through
        // the event loop and not from within goToStep().
        QVERIFY(checked.wait(5000));
        QCOMPARE(lookUps.load(), 1);
        QVERIFY(!warning.isEmpty());
        const QString said = model.localDomainWarning();
        QVERIFY2(said.startsWith("shop.test does not reach this computer\n"), qPrintable(said));
        QVERIFY2(said.contains("/etc/nsswitch.conf"), qPrintable(said));

        // Set before success is entered again, so the new check sees it. The detour over studio
        // makes this a real second entry, whose good result has to remove the warning left by the
        // first.
        resolves = true;
        model.goToStep(OnboardingStep::studio);
        model.goToStep(OnboardingStep::success);
        QVERIFY(checked.wait(5000));
        QCOMPARE(model.localDomainWarning(), QString());
    }

    void aSecondGrantWhileInstallingDoesNothing()
    {
        auto env = std::make_shared<test::FakeOnboardingEnvironment>();
        OnboardingFlowModel model(env);
        model.footerAction();
        model.installHelper();
        QVERIFY(model.isInstallingHelper());
        QCOMPARE(model.installAccessory(), QString("installing"));
        QVERIFY(model.footerButtonDisabled());
        model.installHelper();
        QCOMPARE(env->initializeCalls, 1);
        // The report comes through the main loop, not inside the call.
        env->helperCurrent = true;
        // Called in place, without taking it out as play() does, because the next check is about
        // the moment right after the report: the model must still count as installing until the
        // event loop has run.
        env->pendingInstall(true);
        QVERIFY(model.isInstallingHelper());
        settle();
        QVERIFY(!model.isInstallingHelper());
        QVERIFY(model.helperInstalled());
        // The report leads to one forced probe, and its answer, not the report, is what marks the
        // helper as installed and enables the footer button.
        QCOMPARE(env->forcedProbes.load(), 1);
        QVERIFY(!model.footerButtonDisabled());
    }

    void failureReasons_data()
    {
        // The reasons that no pkexec stand-in produces, and the text without a command.
        QTest::addColumn<int>("reason");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("text");
        using R = HelperInstallFailure::Reason;
        const QString cmd = "sudo /opt/zenk/share/zenk/helper/install-helper.sh /opt/zenk/bin/ZenkHelper ann";
        // The output's trailing newline is dropped and the message is set behind the exit status
        // inside the parentheses. The text ends in a colon because the command to run by hand is
        // shown after it.
        QTest::newRow("pkexec failed, with its message")
            << int(R::pkexecFailed) << 127 << "Error executing command as another user: Cannot run program x\n" << cmd
            << "pkexec could not run the installer (exit status 127: Error executing command as another user: Cannot run "
               "program x). Or install the helper yourself in a terminal:";
        // With no output the parentheses hold the status alone, with no dangling colon after the
        // 3.
        QTest::newRow("script failed, silent")
            << int(R::scriptFailed) << 3 << "" << cmd
            << "The installer failed (exit status 3). Install the helper yourself in a terminal to see all it says:";
        // The output ends in a line of two spaces. Blank lines are passed over from the end, so
        // the usage line is quoted and not an empty message.
        QTest::newRow("script failed, its last line counts")
            << int(R::scriptFailed) << 2 << "usage: install-helper.sh <ZenkHelper executable> [user]\n  \n" << cmd
            << "The installer failed (exit status 2: usage: install-helper.sh <ZenkHelper executable> [user]). Install the "
               "helper yourself in a terminal to see all it says:";
        // The exit status 0 is left out of the text: the installer did succeed, and the reason
        // lies in the probe that followed it.
        QTest::newRow("installed, but no current helper answers")
            << int(R::notAnswering) << 0 << "" << cmd
            << "The installer finished, but no up-to-date helper answers yet. Install the helper yourself in a terminal to "
               "see all it says:";
        // Without a command the offer to install by hand is dropped as a whole, and the sentence
        // ends in a full stop instead of a colon that would lead to nothing.
        QTest::newRow("dismissed, no command known")
            << int(R::dismissed) << 126 << "" << "" << "The password prompt was closed; Grant Access asks again.";
        // The reason decides: with none set, the exit status, output and command are ignored and
        // the line stays empty.
        QTest::newRow("nothing known") << int(R::none) << 1 << "x" << cmd << "";
    }

    void failureReasons()
    {
        QFETCH(int, reason);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        QFETCH(QString, command);
        HelperInstallFailure failure;
        failure.reason = HelperInstallFailure::Reason(reason);
        failure.exitCode = exitCode;
        failure.output = output;
        failure.manualCommand = command;
        QTEST(OnboardingFlowModel::helperFailureReason(failure), "text");
    }

    void theErrorLineCarriesTheReportUntilTheNextInstall()
    {
        auto env = std::make_shared<test::FakeOnboardingEnvironment>();
        OnboardingFlowModel model(env);
        model.footerAction();
        model.installHelper();
        HelperInstallReport report;
        report.failure.reason = HelperInstallFailure::Reason::dismissed;
        report.failure.manualCommand = "sudo /s/install-helper.sh /b/ZenkHelper ann";
        // Hands over a full report, where play() passes a plain success or failure. This is how
        // the reason and the command reach the model.
        std::exchange(env->pendingReport, {})(report);
        settle();
        QVERIFY(model.showError());
        QCOMPARE(model.helperErrorReason(), OnboardingFlowModel::helperFailureReason(report.failure));
        QVERIFY(model.helperErrorReason().startsWith("The password prompt was closed"));
        QCOMPARE(model.helperInstallCommand(), report.failure.manualCommand);
        // A late probe result keeps the report.
        model.checkHelperOnAppear();
        settle();
        QCOMPARE(model.helperInstallCommand(), report.failure.manualCommand);

        // A success report after which no current helper answers: its own reason.
        model.installHelper();
        // Starting a new install clears the old reason and command at once, before any report, so
        // a stale explanation does not stand beside a running install.
        QCOMPARE(model.helperErrorReason(), QString());
        QCOMPARE(model.helperInstallCommand(), QString());
        // Reported as successful, yet carrying the command: if the probe then finds no current
        // helper, as here, the user still needs it, and the model has to take it from a report
        // that is not itself a failure.
        HelperInstallReport ended{true, {}};
        ended.failure.manualCommand = report.failure.manualCommand;
        std::exchange(env->pendingReport, {})(ended);
        settle();
        QVERIFY(model.showError());
        QVERIFY(model.helperErrorReason().startsWith("The installer finished, but no up-to-date helper answers yet."));
        QCOMPARE(model.helperInstallCommand(), ended.failure.manualCommand);

        // Back to the welcome step clears the line and what it said.
        model.back();
        QVERIFY(!model.showError());
        QCOMPARE(model.helperErrorReason(), QString());
        QCOMPARE(model.helperInstallCommand(), QString());
    }

    void theHelperIsProbedOnceButEveryAppearanceIsRecorded()
    {
        auto env = std::make_shared<test::FakeOnboardingEnvironment>();
        OnboardingFlowModel model(env);
        model.checkHelperOnAppear();
        // Called a second time before the first answer is in, and a third time after it. Neither a
        // probe under way nor a finished one may lead to another, while all three appearances are
        // recorded.
        model.checkHelperOnAppear();
        settle();
        model.checkHelperOnAppear();
        settle();
        QCOMPARE(env->probes.load(), 1);
        QCOMPARE(env->tracked(), (QStringList{"show_onboarding_step_1", "show_onboarding_step_1", "show_onboarding_step_1"}));
    }

    void aDetectedKestroInstallationIsMigratedOnEveryContinue()
    {
        auto env = std::make_shared<test::FakeOnboardingEnvironment>();
        env->kestro = true;
        env->helperCurrent = true;
        // Lets the setup run end without the test answering a PHP request by hand, so the wait for
        // studio below is enough.
        env->setupFinishesAlone = true;
        OnboardingFlowModel model(env);
        model.checkHelperOnAppear();
        // The probe's answer has to be in before the second footerAction(), which would otherwise
        // be refused on the permissions step.
        settle();
        model.footerAction();
        model.footerAction();
        QTRY_COMPARE(model.stepName(), QString("studio"));
        QVERIFY(model.didFinishSetup());
        model.back();
        model.footerAction();
        // Compared at once, without a wait: since setup has finished, "continue" on permissions
        // changes to studio within the call itself.
        QCOMPARE(model.stepName(), QString("studio"));
        // One entry for each of the two passes over permissions, both with the detected flag. The
        // migration is thus asked for again even though setup is not repeated.
        QCOMPARE(env->migrations, (QList<bool>{true, true}));
    }

    // Without Node.js the setup step stays, with its notice, until "Continue"; then the
    // flow goes on to the studio step as after any finished run.
    void aSetupWithoutNodeWaitsOnItsStepForContinue()
    {
        auto env = std::make_shared<test::FakeOnboardingEnvironment>();
        env->helperCurrent = true;
        env->nodeInstalls = false;
        OnboardingFlowModel model(env);
        model.checkHelperOnAppear();
        settle();
        model.footerAction();
        model.footerAction();
        QCOMPARE(model.stepName(), QString("setup"));
        // A guarded pointer, because the manager belongs to its step and is destroyed with it;
        // afterwards this reads as null instead of pointing at freed memory.
        QPointer<OnboardingSetupManager> manager = model.setupManager();
        QVERIFY(manager);
        settle();
        QTRY_COMPARE(env->pendingPhp.size(), 1);
        env->pendingPhp.takeFirst()(true);
        QTRY_COMPARE_WITH_TIMEOUT(manager->phaseName(), QString("done"), 10000);
        QCOMPARE(manager->nodeNotice(), OnboardingSetupManager::nodeFailureMessage);
        // A change of step might still be queued when the phase turns to "done". Delivering it
        // first makes the next comparison show that the flow really waits.
        settle();
        QCOMPARE(model.stepName(), QString("setup"));
        QVERIFY(!model.hasFooterButton());
        // The way out of this step is through the manager, as the flow offers no footer button
        // here. The step changes within the call, so no wait is needed after it.
        manager->continueAfterNotice();
        QCOMPARE(model.stepName(), QString("studio"));
    }

    void eachSetupEntryGetsAFreshRunThatStartsOnItsOwn()
    {
        auto env = std::make_shared<test::FakeOnboardingEnvironment>();
        env->helperCurrent = true;
        OnboardingFlowModel model(env);
        model.checkHelperOnAppear();
        settle();
        model.footerAction();
        // No manager exists on the permissions step; it comes into being when setup is entered, so
        // nothing can start downloading early.
        QVERIFY(!model.setupManager());
        model.footerAction();
        QCOMPARE(model.stepName(), QString("setup"));
        QPointer<OnboardingSetupManager> manager = model.setupManager();
        QVERIFY(manager);
        // While the run is under way the flow offers neither a way back nor a footer button, so
        // the user cannot leave the step in the middle of it.
        QVERIFY(!model.hasBack());
        QVERIFY(!model.hasFooterButton());
        settle();
        // The test has not called anything to start the run. Entering the step and letting the
        // event loop turn was enough.
        QVERIFY(manager->isRunning());
        QCOMPARE(env->pendingPhp.size(), 1);
        env->pendingPhp.takeFirst()(true);
        QTRY_COMPARE(model.stepName(), QString("studio"));
        // The finished run goes with its step.
        QTRY_VERIFY(!manager);
    }

    void theSuccessButtonOpensTheSitesWindowAndClosesTheKeyWindow_data()
    {
        QTest::addColumn<QString>("keyWindow");
        QTest::addColumn<QStringList>("calls");
        // The order is part of the expectation: the sites window opens before the onboarding
        // window closes, so there is no moment without a window.
        QTest::newRow("onboarding key") << "onboarding" << QStringList{"show sites", "close onboarding"};
        QTest::newRow("no key window") << "" << QStringList{"show sites"};
    }

    void theSuccessButtonOpensTheSitesWindowAndClosesTheKeyWindow()
    {
        QFETCH(QString, keyWindow);
        auto env = std::make_shared<test::FakeOnboardingEnvironment>();
        env->key = keyWindow;
        OnboardingFlowModel model(env);
        model.getStarted();
        QTEST(env->windowCalls, "calls");
    }

    void theSitesFolderIsShownUnderTheHomeFolder_data()
    {
        QTest::addColumn<QString>("sites");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("shown");
        QTest::newRow("default") << "/home/dev/Zenk" << "/home/dev" << "~/Zenk";
        QTest::newRow("deeper") << "/home/dev/code/php sites" << "/home/dev" << "~/code/php sites";
        QTest::newRow("elsewhere") << "/srv/x" << "/home/dev" << "/srv/x";
        // "/home/dev2/x" begins with the characters of "/home/dev" but lies outside it. The match
        // must end at a path separator, or this would be shown as "~2/x".
        QTest::newRow("a neighbour of the home folder") << "/home/dev2/x" << "/home/dev" << "/home/dev2/x";
        QTest::newRow("the home folder itself") << "/home/dev" << "/home/dev" << "~";
        // Just the leading home path is replaced; replacing each occurrence would turn this into
        // "~~".
        QTest::newRow("home path repeated inside") << "/home/dev/home/dev" << "/home/dev" << "~/home/dev";
    }

    void theSitesFolderIsShownUnderTheHomeFolder()
    {
        QFETCH(QString, sites);
        QFETCH(QString, home);
        QFETCH(QString, shown);
        QCOMPARE(OnboardingFlowModel::displayedSitesPath(sites, home), shown);
        auto env = std::make_shared<test::FakeOnboardingEnvironment>();
        env->sites = sites;
        env->home = home;
        OnboardingFlowModel model(env);
        // Goes through a model as well, to make sure the closing text uses the shortened path and
        // takes both folders from the environment.
        QVERIFY2(model.successBody().contains("All PHP projects placed in " + shown + " will be automatically available"),
                 qPrintable(model.successBody()));
    }

    // The closing text names where Zenk lives on a Linux desktop, in both its forms.
    void theSuccessTextNamesThePanelsTray()
    {
        auto env = std::make_shared<test::FakeOnboardingEnvironment>();
        OnboardingFlowModel model(env);
        for (const QString& text : {model.successBody(), model.successBodyHtml()}) {
            QVERIFY2(text.startsWith("You can now access Zenk from the tray in your panel and use "), qPrintable(text));
            QVERIFY2(!text.contains("menu bar", Qt::CaseInsensitive), qPrintable(text));
        }
    }

    void theStudioMockGreysOutWithTheSwitch()
    {
        auto env = std::make_shared<test::FakeOnboardingEnvironment>();
        OnboardingFlowModel model(env);
        QSignalSpy changed(&model, &OnboardingFlowModel::keepStudioChanged);
        // The fake environment has Studio on unless told otherwise, so the mock starts in full
        // colour.
        QCOMPARE(model.studioMockSaturation(), 1.0);
        model.setKeepStudio(false);
        QCOMPARE(model.studioMockSaturation(), 0.0);
        QCOMPARE(model.studioMockOpacity(), 0.55);
        // Setting the same value again must stay silent; the count of 1 below belongs to the first
        // call.
        model.setKeepStudio(false);
        QCOMPARE(changed.count(), 1);
        // Only the flow's own value moved.
        QCOMPARE(env->studioSets, QString());
    }
};

// Runs the tests on a core application without a GUI, so no display is needed. The moc file
// included after it is required because a class with Q_OBJECT is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(OnboardingFlowTest)
#include "tst_onboarding_flow.moc"
