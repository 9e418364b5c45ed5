// The inspector's rules: highlight runs, workspace options, the prompt composer, quick
// actions, favourites and MCP texts, the studio section, the database picker's names and
// texts, the services selection over .env files, the dashboard and the inspector host.
#include "InspectorAppState.h"
#include "InspectorFixture.h"
#include "RecordingServices.h"

#include "core/UserDefaults.h"
#include "platform/AppEvents.h"
#include "sites/SitesViewModel.h"
#include "sites/SiteWizard.h"
#include "siteswindow/inspector/ApplicationsDashboardModel.h"
#include "siteswindow/inspector/DashboardParts.h"
#include "siteswindow/inspector/InspectorPromptComposer.h"
#include "siteswindow/inspector/McpRegistration.h"
#include "siteswindow/inspector/SearchHighlight.h"
#include "siteswindow/inspector/SiteBadges.h"
#include "siteswindow/inspector/SiteDatabasePicker.h"
#include "siteswindow/inspector/SiteEnvironmentRows.h"
#include "siteswindow/inspector/SiteInspectorGeneralModel.h"
#include "siteswindow/inspector/SiteInspectorModel.h"
#include "siteswindow/inspector/SiteMcpRow.h"
#include "siteswindow/inspector/SiteServicesSection.h"
#include "siteswindow/inspector/SiteStudioSection.h"
#include "siteswindow/inspector/WorkspaceOptions.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QSignalSpy>
#include <QTest>
#include <sys/time.h>

using namespace zenk;

// Lets a list of runs pass through QTest::addColumn and QFETCH, which carry values by their meta
// type. The macro has to stand outside any namespace and ahead of its first use.
Q_DECLARE_METATYPE(QList<zenk::HighlightRun>)

namespace {

using Runs = QList<HighlightRun>;

// Sets access and modification time to secondsAgo before now, in whole seconds, so that an order
// by date does not depend on how fast the folders were made. With 1000 a folder looks a little
// under 17 minutes old. encodeName() gives utimes() the path in the file system's encoding.
void setModified(const QString &path, qint64 secondsAgo)
{
    struct timeval times[2];
    times[0].tv_sec = times[1].tv_sec = QDateTime::currentSecsSinceEpoch() - secondsAgo;
    times[0].tv_usec = times[1].tv_usec = 0;
    QVERIFY(::utimes(QFile::encodeName(path).constData(), times) == 0);
}

// Fills in four fields and leaves the others at their defaults; a test that needs the environment
// variables of a record sets them itself, as installingACacheServiceUsesIt does.
SiteServiceRecord service(const QString &id, const QString &type, const QString &port, const QString &name)
{
    SiteServiceRecord r;
    r.id = id;
    r.type = type;
    r.port = port;
    r.name = name;
    return r;
}

// A wizard whose flags the test sets.
class TestWizard : public SiteWizard
{
public:
    using SiteWizard::SiteWizard;
    // Stages the phases of a build without running one: set(true, false, false) is a build under
    // way, set(false, true, false) one that has ended without an error.
    void set(bool busy, bool finished, bool error)
    {
        setBusy(busy);
        setFinished(finished);
        setHasError(error);
    }
};

} // namespace

// A slot whose name ends in _data fills the table for the slot named like it, which then runs once
// per row and reads the columns by name. The temporary folder lasts for the whole run, so files of
// one test are still there for the next, while the recorder and two preferences are renewed by
// init(). Where an object reports later, the test waits on a spy or with waitFor() before it
// compares.
class ModelTests : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    test::Recorder m_rec;

    QString folder(const QString &name) const { return m_dir.path() + QLatin1Char('/') + name; }

private slots:
    // Qt Test calls this before each test function and again before each data row. The recorder is
    // assigned in place, so its address stays the same, but it gets a new studio object; install()
    // has to follow, or the shared services would go on using the old one. Removing the two
    // preferences keeps a row from seeing what an earlier one stored.
    void init()
    {
        InspectorServices::reset();
        m_rec = test::Recorder();
        m_rec.install();
        UserDefaults::remove(QLatin1String(WorkspaceOptions::preferenceKey));
        UserDefaults::remove(QStringLiteral("inspectorQuickActions"));
    }

    // ---- search highlight ----
    void highlight_data()
    {
        // Comparing ignores case, accents and blanks around the query, while the runs return the
        // text as it was typed. Put end to end, the runs of a row give its text again, so nothing
        // may be dropped or normalised on the way.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("matches");
        QTest::addColumn<Runs>("runs");
        // Once trimmed, this query is empty. That counts as no match, and the text comes back as a
        // single unmarked run.
        QTest::newRow("spaces only") << "Café" << "   " << false << Runs{{"Café", false}};
        QTest::newRow("accent and case folded, text kept")
            << "Le Café Noir" << "cafe" << true << Runs{{"Le ", false}, {"Café", true}, {" Noir", false}};
        QTest::newRow("three in a row") << "abababx" << "ab" << true
                                        << Runs{{"ab", true}, {"ab", true}, {"ab", true}, {"x", false}};
        QTest::newRow("spaces around the query") << "my shop" << "  shop " << true
                                                 << Runs{{"my ", false}, {"shop", true}};
        QTest::newRow("empty text") << "" << "a" << false << Runs{};
        // The search goes on behind a hit, not one letter further. In aaa the hit at 0 uses up two
        // letters and leaves one a, which is too short to match again.
        QTest::newRow("no overlap") << "aaa" << "aa" << true << Runs{{"aa", true}, {"a", false}};
        // U+0301 is a combining accent that follows its e. The query has four letters, but the
        // matching run has five code units, so the length of the query cannot be used to cut the
        // text: the accent would end up in the next run, on its own.
        QTest::newRow("decomposed accent stays with its letter")
            << QString::fromUtf8("cafe\u0301s") << "cafe" << true
            << Runs{{QString::fromUtf8("cafe\u0301"), true}, {"s", false}};
    }
    void highlight()
    {
        QFETCH(QString, text);
        QFETCH(QString, query);
        QFETCH(bool, matches);
        QFETCH(Runs, runs);
        QCOMPARE(textMatchesQuery(text, query), matches);
        QCOMPARE(highlightedText(text, query), runs);
    }
    void highlightHtmlEscapes()
    {
        // Each run is escaped by itself and the tags are put around it afterwards. Escaping the
        // whole text first would let a query such as amp match inside an entity, and escaping last
        // would turn the bold tag into visible text.
        QCOMPARE(highlightedHtml(QStringLiteral("<a>&b"), QStringLiteral("a"), QStringLiteral("#f00")),
                 QStringLiteral("&lt;<b><font color=\"#f00\">a</font></b>&gt;&amp;b"));
    }

    // ---- workspace options ----
    void workspaceOptions_data()
    {
        // A stored mode comes before the project's default, and shared is used when there is
        // neither. The label names the mode for a workspace run if it is not shared; in the
        // directory it says just that, whatever the mode.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("projectDefault"); // "-" for none
        QTest::addColumn<bool>("inWorkspace");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("checkedMode"); // "" when no database item is checked
        QTest::addColumn<QString>("resolved");
        QTest::newRow("nothing chosen, directory") << "" << "-" << false << "This directory" << "shared" << "shared";
        QTest::newRow("nothing chosen, workspace") << "" << "-" << true << "Workspace" << "shared" << "shared";
        QTest::newRow("project default clone") << "" << "clone" << true << "Workspace · DB copy" << "clone" << "clone";
        QTest::newRow("stored empty beats default") << "empty" << "clone" << true << "Workspace · empty DB" << "empty" << "empty";
        // An unknown mode is not replaced before the menu is built, so no database item is
        // checked, while the label shows no database and the resolved mode falls back to shared.
        QTest::newRow("bogus stored mode") << "bogus" << "-" << true << "Workspace" << "" << "shared";
        // The menu keeps the mode checked although the label leaves it out, so a user in the
        // directory can see what a later workspace would get.
        QTest::newRow("checkmark while in directory") << "clone" << "-" << false << "This directory" << "clone" << "clone";
    }
    void workspaceOptions()
    {
        QFETCH(QString, stored);
        QFETCH(QString, projectDefault);
        QFETCH(bool, inWorkspace);
        QFETCH(QString, label);
        QFETCH(QString, checkedMode);
        QFETCH(QString, resolved);
        // A dash in the table stands for no default, since a QString column has no way to hold a
        // missing value.
        const std::optional<QString> def = projectDefault == QLatin1String("-") ? std::nullopt : std::optional(projectDefault);
        const QString effective = WorkspaceOptions::effectiveWorkspaceDatabaseMode(stored, def);
        QCOMPARE(WorkspaceOptions::runLocationLabel(inWorkspace, effective), label);
        const auto menu = WorkspaceOptions::runLocationMenu(inWorkspace, effective);
        // The positions are part of the check: a heading at 0, the two places to run at 1 and 2,
        // the second heading at 4 and the database modes at 5 to 7. An entry added in between
        // shifts the indexes used below.
        QCOMPARE(menu.size(), 8);
        QCOMPARE(menu.at(0).title, QStringLiteral("Run in"));
        QCOMPARE(menu.at(1).checked, !inWorkspace);
        QCOMPARE(menu.at(2).checked, inWorkspace);
        QCOMPARE(menu.at(4).title, QStringLiteral("Database of a new workspace"));
        QStringList checked;
        // The action of a mode item has five characters in front of the mode's name, which mid(5)
        // cuts off. Joining the hits also shows a double check mark: shared and clone together
        // would read sharedclone and match no row.
        for (int i = 5; i < 8; ++i)
            if (menu.at(i).checked)
                checked << menu.at(i).action.mid(5);
        QCOMPARE(checked.join(QString()), checkedMode);
        QCOMPARE(menu.at(5).title, QStringLiteral("Shared with this site"));
        QCOMPARE(menu.at(6).tooltip, QStringLiteral("A copy of the site's current database — migrations and data changes stay in the workspace."));
        // This function takes the stored mode as an optional, where
        // effectiveWorkspaceDatabaseMode() above takes the plain string, so the table's empty text
        // is turned into nullopt first. For bogus the two differ: the effective mode checks no
        // item, the resolved one is shared.
        QCOMPARE(WorkspaceOptions::resolvedWorkspaceDatabaseMode(stored.isEmpty() ? std::nullopt : std::optional(stored), def),
                 resolved);
    }
    void gitCheckoutIsFolderOrFile()
    {
        // In a linked Git worktree .git is a small file that names the real directory. A test for
        // a folder alone would miss it, so a file of that name has to count as well.
        const QString plain = folder(QStringLiteral("nogit"));
        const QString worktree = folder(QStringLiteral("worktree"));
        QDir().mkpath(plain);
        test::mustWriteFile(worktree + QStringLiteral("/.git"), "gitdir: /elsewhere\n");
        QVERIFY(!WorkspaceOptions::siteHasGitCheckout(plain));
        QVERIFY(WorkspaceOptions::siteHasGitCheckout(worktree));
    }

    // ---- prompt composer ----
    void composerSubmit_data()
    {
        // The agent follows from how the model's name begins: cursor:gpt gives cursor,
        // claude-sonnet gives claude, and a name with none of the known beginnings, such as gpt-5,
        // gives codex. Without a model no agent is passed, which the table writes as a dash.
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("workspace");
        QTest::addColumn<bool>("git");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expectedCall");
        QTest::addColumn<QString>("expectedAgent"); // "-" none
        QTest::addColumn<QString>("expectedEventDb"); // for workspace starts
        QTest::newRow("cursor model, directory") << "cursor:gpt" << false << true << "" << "startAgentPrompt" << "cursor" << "";
        QTest::newRow("opencode model") << "opencode:x" << false << false << "" << "startAgentPrompt" << "opencode" << "";
        QTest::newRow("claude model") << "claude-sonnet" << false << false << "" << "startAgentPrompt" << "claude" << "";
        QTest::newRow("other model is codex") << "gpt-5" << false << false << "" << "startAgentPrompt" << "codex" << "";
        QTest::newRow("no model, no agent") << "" << false << false << "" << "startAgentPrompt" << "-" << "";
        // Without .git the wish for a workspace is not an error: the prompt goes to the site's own
        // folder through the other call, and the switch stays as the user left it.
        QTest::newRow("workspace without git runs here") << "gpt-5" << true << false << "" << "startAgentPrompt" << "codex" << "";
        QTest::newRow("workspace, no mode stored") << "claude-x" << true << true << "" << "createWorkspaceWithPrompt" << "claude" << "shared";
        // The studio is handed the stored text as it is, bogus included, whereas the event reports
        // the resolved mode. That is why this row expects shared in the event.
        QTest::newRow("workspace, bogus mode raw") << "" << true << true << "bogus" << "createWorkspaceWithPrompt" << "-" << "shared";
        QTest::newRow("workspace, clone") << "" << true << true << "clone" << "createWorkspaceWithPrompt" << "-" << "clone";
    }
    void composerSubmit()
    {
        QFETCH(QString, model);
        QFETCH(bool, workspace);
        QFETCH(bool, git);
        QFETCH(QString, stored);
        QFETCH(QString, expectedCall);
        QFETCH(QString, expectedAgent);
        QFETCH(QString, expectedEventDb);
        // The folder is named after the row, with blanks turned into underscores. Each row thus
        // has a folder of its own, and a .git made for one cannot change the outcome of another.
        const QString path = folder(QStringLiteral("composer-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
        QDir().mkpath(path);
        if (git)
            QDir().mkpath(path + QStringLiteral("/.git"));
        if (!stored.isEmpty())
            UserDefaults::setValue(QLatin1String(WorkspaceOptions::preferenceKey), stored);
        auto site = test::makeSite(QStringLiteral("shop"), path, QStringLiteral("https://shop.test/"));
        InspectorPromptComposer composer(site);
        // Feedback clears itself after this time. Fifty milliseconds keep the wait at the end of
        // the test short, yet the checks below run before control returns to the event loop, so
        // the timer cannot fire ahead of them.
        composer.setFeedbackDuration(50);
        composer.setSelectedModelText(model);
        composer.setRunInWorkspace(workspace);
        composer.setPrompt(QStringLiteral("  add a login page \n"));
        QVERIFY(composer.canSubmitPrompt());
        composer.submitPrompt();
        // One call for one submit: a workspace start must not send the prompt to the directory as
        // well. The field is emptied and the feedback set by the time submitPrompt() returns.
        QCOMPARE(m_rec.studio->calls.size(), 1);
        QVERIFY2(m_rec.studio->calls.first().startsWith(expectedCall), qPrintable(m_rec.studio->calls.first()));
        QCOMPARE(composer.prompt(), QString());
        QVERIFY(composer.feedback().has_value());
        if (expectedCall == QLatin1String("startAgentPrompt")) {
            QCOMPARE(m_rec.studio->lastPrompt, QStringLiteral("add a login page"));
            QCOMPARE(m_rec.studio->lastAgent.value_or(QStringLiteral("-")), expectedAgent);
            QCOMPARE(m_rec.studio->lastModel.has_value(), !model.isEmpty());
            // The site's address ends in a slash and the studio path is joined to it without
            // doubling that slash. The from value tells the studio which part of the program
            // opened it.
            QCOMPARE(m_rec.opened, QList<QUrl>{QUrl(QStringLiteral("https://shop.test/zenk-studio?from=site_inspector"))});
            QCOMPARE(m_rec.clicks(), QStringList{QStringLiteral("AI Session")});
            QCOMPARE(composer.runInWorkspace(), workspace); // left as it was
            QCOMPARE(*composer.feedback(), QStringLiteral("Prompt started. Opening studio…"));
        } else {
            const QJsonObject p = m_rec.studio->lastPayload;
            QCOMPARE(p.value(QStringLiteral("text")).toString(), QStringLiteral("add a login page"));
            // Without a model the key is left out of the payload altogether. Reading the missing
            // key with a default gives the dash that the table uses for no agent.
            QCOMPARE(p.contains(QStringLiteral("agent")), !model.isEmpty());
            QCOMPARE(p.value(QStringLiteral("agent")).toString(QStringLiteral("-")), expectedAgent);
            // With nothing stored the studio gets nullopt and not a filled-in shared, so it can
            // tell a choice from the lack of one. The event below still names shared.
            QCOMPARE(m_rec.studio->lastMode, stored.isEmpty() ? std::nullopt : std::optional(stored));
            QCOMPARE(m_rec.events.size(), 1);
            QCOMPARE(m_rec.events.first().first, QStringLiteral("workspace_create"));
            QCOMPARE(m_rec.events.first().second,
                     (QVariantMap{{QStringLiteral("source"), QStringLiteral("inspector_prompt")},
                                  {QStringLiteral("studio"), QStringLiteral("1")},
                                  {QStringLiteral("database"), expectedEventDb}}));
            // A started workspace sets the switch back to the directory, so the next prompt does
            // not create another workspace unasked. The composer opens no address itself in this
            // case.
            QVERIFY(!composer.runInWorkspace());
            QVERIFY(m_rec.opened.isEmpty());
            QCOMPARE(*composer.feedback(), QStringLiteral("Workspace started. Opening studio…"));
        }
        QVERIFY(test::waitFor([&] { return !composer.feedback(); }));
    }
    void composerRefusesSilently_data()
    {
        // Submitting needs three things: text that is left after trimming, the studio switch, and
        // known models. Each row takes away one and keeps the other two, so a condition that was
        // dropped from the code would show in its own row.
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<bool>("studioSwitch");
        QTest::addColumn<bool>("models");
        QTest::newRow("blank prompt") << " \n\t" << true << true;
        QTest::newRow("studio off") << "do it" << false << true;
        QTest::newRow("no models") << "do it" << true << false;
    }
    void composerRefusesSilently()
    {
        QFETCH(QString, prompt);
        QFETCH(bool, studioSwitch);
        QFETCH(bool, models);
        m_rec.studioSwitch = studioSwitch;
        m_rec.studio->models = models;
        auto site = test::makeSite(QStringLiteral("x"), folder(QStringLiteral("x")));
        InspectorPromptComposer composer(site);
        composer.setPrompt(prompt);
        QVERIFY(!composer.canSubmitPrompt());
        // Called in spite of the refusal above, because submitPrompt() has to check for itself and
        // not rely on a disabled button. The typed text stays, blanks and all, and no feedback
        // appears.
        composer.submitPrompt();
        QVERIFY(m_rec.studio->calls.isEmpty());
        QCOMPARE(composer.prompt(), prompt);
        QVERIFY(!composer.feedback());
    }
    // Return sends the prompt; Return with Shift is left to the field (a new line).
    void returnSendsThePromptUnlessShiftIsHeld_data()
    {
        // Shift alone decides. With it the key is left to the field, also when Ctrl is held too;
        // without it neither Ctrl nor the keypad flag changes anything, so the modifiers must be
        // tested by bit and not compared as a whole.
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("sends");
        QTest::newRow("Return") << int(Qt::NoModifier) << true;
        QTest::newRow("Shift-Return") << int(Qt::ShiftModifier) << false;
        QTest::newRow("Shift-Ctrl-Return") << int(Qt::ShiftModifier | Qt::ControlModifier) << false;
        QTest::newRow("Ctrl-Return") << int(Qt::ControlModifier) << true;
        QTest::newRow("keypad Enter") << int(Qt::KeypadModifier) << true;
    }
    void returnSendsThePromptUnlessShiftIsHeld()
    {
        QFETCH(int, modifiers);
        QFETCH(bool, sends);
        auto site = test::makeSite(QStringLiteral("x"), folder(QStringLiteral("x")));
        InspectorPromptComposer composer(site);
        composer.setFeedbackDuration(50);
        composer.setPrompt(QStringLiteral("add a page"));
        // The result tells the caller whether the key was used. With false the field may go on to
        // insert its line break, and the prompt is still what it was.
        QCOMPARE(composer.handleReturn(modifiers), sends);
        QCOMPARE(m_rec.studio->calls.size(), sends ? 1 : 0);
        QCOMPARE(composer.prompt(), sends ? QString() : QStringLiteral("add a page"));
    }
    void composerWithoutOrchestratorSaysSo()
    {
        // The studio takes the call and answers false. The composer then keeps the prompt for
        // another try and marks its feedback as an error. Neither an address nor an event is
        // recorded, so both have to wait for the studio's answer and not be sent ahead of it.
        m_rec.studio->accepts = false;
        auto site = test::makeSite(QStringLiteral("x"), folder(QStringLiteral("x")));
        InspectorPromptComposer composer(site);
        composer.setPrompt(QStringLiteral("go"));
        composer.submitPrompt();
        QVERIFY(composer.feedbackIsError());
        QCOMPARE(composer.prompt(), QStringLiteral("go"));
        QVERIFY(m_rec.opened.isEmpty());
        QVERIFY(m_rec.events.isEmpty());
    }
    void newerFeedbackIsNotClearedByAnOlderTimer()
    {
        auto site = test::makeSite(QStringLiteral("x"), folder(QStringLiteral("x")));
        InspectorPromptComposer composer(site);
        // Counted from the first submit, its timer is due at 300 ms. The second prompt goes out at
        // about 200, so its message lasts until about 500. The check at about 350 falls between
        // the two: if the feedback were gone there, the first timer would have cleared the second
        // message.
        composer.setFeedbackDuration(300);
        composer.setPrompt(QStringLiteral("one"));
        composer.submitPrompt();
        QTest::qWait(200);
        composer.setPrompt(QStringLiteral("two"));
        composer.submitPrompt();
        QTest::qWait(150); // the first timer has fired by now
        QVERIFY(composer.feedback().has_value());
        QVERIFY(test::waitFor([&] { return !composer.feedback(); }, 1000));
    }

    // ---- quick actions ----
    void quickActionAvailability_data()
    {
        // Three actions depend on the site or the settings: studio on the studio switch, yerrow on
        // the ostrel file, and database on a DB_CONNECTION line in the .env. The other five are in
        // each row. The lists are compared in order, so an optional action also has to turn up in
        // its place.
        QTest::addColumn<bool>("studio");
        QTest::addColumn<bool>("ostrel");
        QTest::addColumn<QByteArray>("env"); // empty: no .env
        QTest::addColumn<QStringList>("available");
        const QStringList always{"editor", "terminal", "browser", "finder", "profiler"};
        QTest::newRow("plain folder, studio off") << false << false << QByteArray() << always;
        QTest::newRow("framework app with sqlite, studio on")
            << true << true << QByteArray("DB_CONNECTION=sqlite\n")
            << QStringList{"studio", "editor", "terminal", "yerrow", "database", "browser", "finder", "profiler"};
        QTest::newRow(".env without DB_CONNECTION") << false << true << QByteArray("APP_NAME=x\n")
                                                    << QStringList{"editor", "terminal", "yerrow", "browser", "finder", "profiler"};
    }
    void quickActionAvailability()
    {
        QFETCH(bool, studio);
        QFETCH(bool, ostrel);
        QFETCH(QByteArray, env);
        QFETCH(QStringList, available);
        const QString path = folder(QStringLiteral("qa-") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
        QDir().mkpath(path);
        if (ostrel)
            test::mustWriteFile(path + QStringLiteral("/ostrel"), "<?php\n");
        if (!env.isEmpty())
            test::mustWriteFile(path + QStringLiteral("/.env"), env);
        test::TestAppState app;
        app.state->setStudioEnabled(studio);
        auto site = test::makeSite(QStringLiteral("qa"), path);
        SiteInspectorGeneralModel model(site, nullptr, app.state.get());
        // The credentials behind the database action are loaded in the background. Comparing
        // before they are there could miss that action and make the second row depend on timing.
        QVERIFY(test::waitFor([&] { return model.credentialsLoaded(); }));
        QStringList ids;
        for (const auto &v : model.quickActionList())
            ids << v.toMap().value(QStringLiteral("id")).toString();
        QCOMPARE(ids, available);
    }
    void quickActionPerform_data()
    {
        // An action that works on the folder leaves the opened column empty and is checked through
        // a recorder list of its own. Revealing the folder records no click, and neither does a
        // database that could not be opened, so that click has to be sent after the attempt.
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("wrenlow");
        QTest::addColumn<bool>("databaseOpens");
        QTest::addColumn<QString>("opened");   // "" none
        QTest::addColumn<QStringList>("clicks");
        QTest::newRow("studio") << "studio" << false << true << "https://shop.test/zenk-studio?from=site_inspector" << QStringList{"Studio"};
        QTest::newRow("editor") << "editor" << false << true << "" << QStringList{"IDE"};
        QTest::newRow("terminal") << "terminal" << false << true << "" << QStringList{"Terminal"};
        // If wrenlow is there, the folder travels in the address as Base64 after cwd=. If not, the
        // next row but two expects no address, and the plain path goes to openYerrow.
        QTest::newRow("yerrow in the scratchpad") << "yerrow" << true << true
                                                  << "wrenlow://?cwd=" + QString::fromLatin1(QByteArray("/srv/sites/shop").toBase64())
                                                  << QStringList{"Yerrow"};
        QTest::newRow("yerrow in a terminal") << "yerrow" << false << true << "" << QStringList{"Yerrow"};
        QTest::newRow("database opened") << "database" << false << true << "" << QStringList{"Database"};
        QTest::newRow("database not opened") << "database" << false << false << "" << QStringList{};
        QTest::newRow("browser") << "browser" << false << true << "https://shop.test/" << QStringList{"Browser"};
        QTest::newRow("finder") << "finder" << false << true << "" << QStringList{};
        QTest::newRow("profiler") << "profiler" << false << true << "https://shop.test//zenk-profiler" << QStringList{"Profiler"};
    }
    void quickActionPerform()
    {
        QFETCH(QString, action);
        QFETCH(bool, wrenlow);
        QFETCH(bool, databaseOpens);
        QFETCH(QString, opened);
        QFETCH(QStringList, clicks);
        m_rec.wrenlow = wrenlow;
        m_rec.databaseOpens = databaseOpens;
        // The folder is neither needed nor created: these actions pass the path on as text, and
        // the last argument keeps makeSite() from making a directory under /srv.
        auto site = test::makeSite(QStringLiteral("shop"), QStringLiteral("/srv/sites/shop"), QStringLiteral("https://shop.test/"), false);
        SiteInspectorGeneralModel model(site, nullptr, nullptr);
        model.performQuickAction(*inspectorQuickAction(action));
        QCOMPARE(m_rec.opened, opened.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(opened)});
        QCOMPARE(m_rec.clicks(), clicks);
        // As many events as clicks means that no event of another name was sent along with them.
        QCOMPARE(m_rec.events.size(), clicks.size());
        if (action == QLatin1String("terminal"))
            QCOMPARE(m_rec.terminals, QStringList{QStringLiteral("/srv/sites/shop")});
        if (action == QLatin1String("yerrow") && !wrenlow)
            QCOMPARE(m_rec.yerrows, QStringList{QStringLiteral("/srv/sites/shop")});
        if (action == QLatin1String("finder"))
            QCOMPARE(m_rec.revealed, QStringList{QStringLiteral("/srv/sites/shop")});
        if (action == QLatin1String("editor"))
            QCOMPARE(m_rec.editors, QStringList{QStringLiteral("/srv/sites/shop")});
    }
    void databaseLinkCarriesNoPassword_data()
    {
        // The driver decides the name of the first parameter, server or pgsql. The values are
        // percent-encoded: the colon before the port becomes %3A, the blank %20 and the & in the
        // user name %26. Left as it is, that & would end the user name and begin a parameter
        // called ot.
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("expected");
        QTest::newRow("mysql") << "mysql" << "http://adminer.zenk.test/?server=127.0.0.1%3A3306&username=ro%26ot&db=sh%20op";
        QTest::newRow("pgsql") << "pgsql" << "http://adminer.zenk.test/?pgsql=127.0.0.1%3A3306&username=ro%26ot&db=sh%20op";
    }
    void databaseLinkCarriesNoPassword()
    {
        QFETCH(QString, driver);
        QFETCH(QString, expected);
        DatabaseCredentials c{driver, QStringLiteral("127.0.0.1"), QStringLiteral("ro&ot"), QStringLiteral("s3cr&t=x"),
                              QStringLiteral("sh op"), QStringLiteral("3306"), std::nullopt};
        const QString url = adminerLoginUrl(c, QStringLiteral("test"));
        // Checks for the parameter's name and for the value. s3cr is the part of the password in
        // front of its first special character, so it would be found whether the value had been
        // encoded or not.
        QVERIFY(!url.contains(QStringLiteral("password")));
        QVERIFY(!url.contains(QStringLiteral("s3cr")));
        const QUrlQuery query{QUrl(url)};
        QCOMPARE(query.queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded), QStringLiteral("ro&ot"));
        QCOMPARE(query.queryItems().size(), 3);
        QCOMPARE(url, expected);
    }

    void folderRowsShowTheHomeAsTilde()
    {
        // The home path is replaced wherever it occurs, not just at the start, so the second one
        // inside the path becomes a tilde as well. A label, if given, goes in front with a colon.
        QCOMPARE(SiteInspectorGeneralModel::folderRowText(QStringLiteral("/home/dev/a/home/dev/b"), {}, QStringLiteral("/home/dev")),
                 QStringLiteral("~/a~/b"));
        QCOMPARE(SiteInspectorGeneralModel::folderRowText(QStringLiteral("/home/dev/x"), QStringLiteral("Linked"), QStringLiteral("/home/dev")),
                 QStringLiteral("Linked: ~/x"));
    }
    void shareWithoutAccountOpensTheSettingsPane()
    {
        // Without a cached configuration there is no account, and share() then asks for the
        // settings panel by way of an event instead of showing a popover or a message.
        UserDefaults::remove(QStringLiteral("lantaro.cachedConfiguration"));
        auto site = test::makeSite(QStringLiteral("s"), folder(QStringLiteral("s")));
        SiteInspectorGeneralModel model(site, nullptr, nullptr);
        QString posted;
        QVariantMap info;
        // The lambda writes to local variables, while sender and receiver both live on after this
        // test. The connection is therefore cut as soon as the event has come; a later event would
        // otherwise write to variables that no longer exist.
        auto c = connect(&AppEvents::shared(), &AppEvents::notified, this, [&](const QString &n, const QVariantMap &u) {
            posted = n;
            info = u;
        });
        model.share();
        QVERIFY(test::waitFor([&] { return !posted.isEmpty(); }));
        disconnect(c);
        QCOMPARE(posted, QStringLiteral("ShowSettingsPanel"));
        QCOMPARE(info.value(QStringLiteral("panel")).toString(), QStringLiteral("lantaro"));
        QCOMPARE(m_rec.clicks(), QStringList{QStringLiteral("Share")});
        QVERIFY(model.message().isEmpty());
    }
    // With an account (the cache says a token is set, and holds none), share and deploy
    // go to the popovers the shell wired in; without them the buttons name the missing handler.
    void shareAndDeployReachThePopovers()
    {
        // With this cache in place share() gets past the account check and on to its handler. The
        // model is given no view model and no app state, so the message has to come from the model
        // itself.
        UserDefaults::setValue(QStringLiteral("lantaro.cachedConfiguration"),
                               QByteArray(R"({"hasToken":true,"default_server":"free","plan":"free","version":"1","latency":""})"));
        auto site = test::makeSite(QStringLiteral("s"), folder(QStringLiteral("s")));
        SiteInspectorGeneralModel model(site, nullptr, nullptr);
        model.share();
        QCOMPARE(model.message(), QStringLiteral("The share popover cannot be shown: no share handler is registered."));
        model.deploy();
        QCOMPARE(model.message(), QStringLiteral("The deploy popover cannot be shown: no deploy handler is registered."));
        QStringList presented;
        // The handlers are set after the model was built, and the same model finds them on its
        // next call. It therefore has to look them up at each click and not keep a copy from its
        // construction.
        InspectorServices::shared().presentShare = [&](const QString &path, const QString &name, const QString &url) {
            presented << QStringLiteral("share %1 %2 %3").arg(path, name, url);
        };
        InspectorServices::shared().presentDeploy = [&](const QString &path, const QString &name) {
            presented << QStringLiteral("deploy %1 %2").arg(path, name);
        };
        model.share();
        model.deploy();
        QCOMPARE(presented, (QStringList{QStringLiteral("share %1 s %2").arg(site->path(), site->url()),
                                         QStringLiteral("deploy %1 s").arg(site->path())}));
        // Both lambdas refer to the local list, so they are taken out before it goes away. The
        // cached account is removed too, as a stored preference would still be there for later
        // tests.
        InspectorServices::shared().presentShare = nullptr;
        InspectorServices::shared().presentDeploy = nullptr;
        UserDefaults::remove(QStringLiteral("lantaro.cachedConfiguration"));
    }
    void deleteButtonAsksTheWindowToConfirm()
    {
        // What makes a site linked here is that its path is a symbolic link; the other site has a
        // real folder. The link is made beforehand, and makeSite() is told to create nothing in
        // its place. The two wordings matter because unlinking leaves the target alone.
        const QString target = folder(QStringLiteral("target"));
        QDir().mkpath(target);
        QVERIFY(QFile::link(target, folder(QStringLiteral("linked"))));
        auto linked = test::makeSite(QStringLiteral("linked"), folder(QStringLiteral("linked")), {}, false);
        auto parked = test::makeSite(QStringLiteral("parked"), folder(QStringLiteral("parked")));
        SitesViewModel vm;
        SiteInspectorGeneralModel a(linked, &vm, nullptr);
        SiteInspectorGeneralModel b(parked, &vm, nullptr);
        QCOMPARE(a.deleteTitle(), QStringLiteral("Unlink Application"));
        // The text gives the folder the link points to, not the path of the link itself.
        QCOMPARE(a.linkedFolderText(), QStringLiteral("Linked: ") + target);
        QCOMPARE(b.deleteTitle(), QStringLiteral("Delete Application"));
        QVERIFY(b.linkedFolderText().isEmpty());
        // The request shows up in the view model: the site becomes the selected one and the
        // confirmation flag is raised. Selecting matters, since the model was built for a site
        // that was not selected before.
        b.requestDelete();
        QCOMPARE(vm.selectedSite(), parked);
        QVERIFY(vm.property("showingDeleteConfirmation").toBool());
    }

    // ---- favourites and MCP texts ----
    void agentListText_data()
    {
        // Up to two names are written out. From three on, two are named and the rest is counted:
        // three names leave 3 - 2 = 1 and the singular, four leave 2 and the plural.
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("text");
        QTest::newRow("one") << QStringList{"Cursor"} << "Cursor";
        QTest::newRow("two") << QStringList{"Cursor", "Codex"} << "Cursor and Codex";
        QTest::newRow("three") << QStringList{"A", "B", "C"} << "A, B and 1 other coding agent";
        QTest::newRow("four") << QStringList{"A", "B", "C", "D"} << "A, B and 2 other coding agents";
    }
    void agentListText()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, text);
        QCOMPARE(McpRegistration::agentListText(names), text);
    }
    void mcpErrorText_data()
    {
        // The tool's output may hold other text around its JSON. An error key is passed on as it
        // is. An object without results is treated like output with no JSON at all: both give the
        // hint to run the command by hand.
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("error"); // "-" none
        QTest::newRow("error key") << QByteArray("noise\n{\"error\":\"x\"}\n") << "x";
        QTest::newRow("no results") << QByteArray("{\"ok\":true}") << "Zenk's CLI didn't answer. Run `zenk mcp:install` in a terminal to see why.";
        QTest::newRow("no JSON at all") << QByteArray("crashed") << "Zenk's CLI didn't answer. Run `zenk mcp:install` in a terminal to see why.";
        // The entries keep their order and an installed one adds no line, so three results give
        // two lines of text. A failed entry shows its error, a manual one the path of the file to
        // edit.
        QTest::newRow("failed and manual in order")
            << QByteArray(R"({"results":[{"name":"Cursor","status":"failed","error":"denied"},{"name":"VS Code","status":"manual","path":"/p/.vscode/mcp.json"},{"name":"Claude Code","status":"installed"}]})")
            << "Cursor: denied\nVS Code: /p/.vscode/mcp.json has comments, so add the \"zenk\" entry yourself";
        QTest::newRow("all fine") << QByteArray(R"({"results":[{"name":"Cursor","status":"installed"}]})") << "-";
    }
    void mcpErrorText()
    {
        QFETCH(QByteArray, output);
        QFETCH(QString, error);
        QCOMPARE(McpRegistration::errorText(output).value_or(QStringLiteral("-")), error);
    }
    void mcpStatusTakesTheLastJsonLine()
    {
        // Two lines of this output are JSON, with other text between them, and the last one
        // counts; the first has no agents and would give empty lists. Agent ids are turned into
        // display names through the agents object. ghost has no name there, so it is left out of
        // the installed list.
        const QByteArray out = "{\"agents\":{}}\nwarming up\n"
                               R"({"agents":{"claude":"Claude Code","cursor":"Cursor"},"project":{"installed":["cursor","ghost"],"detected":["claude","cursor"]},"global":{"installed":["claude"]}})"
                               "\n";
        const auto status = McpRegistration::projectStatusFrom(out);
        QCOMPARE(status.agents, QStringList{QStringLiteral("Cursor")});
        QCOMPARE(status.detected, (QStringList{QStringLiteral("Claude Code"), QStringLiteral("Cursor")}));
        // The global list is read from the same output but from its own section: one agent is
        // installed globally while the project merely detects it.
        QCOMPARE(McpRegistration::globalAgentsFrom(out), QStringList{QStringLiteral("Claude Code")});
    }
    void favouritesToggle()
    {
        // The alias has the same path as its parent and is listed among the parent's links, so a
        // star on it stands for the parent. A site that is nobody's link is returned as its own
        // parent.
        auto parent = test::makeSite(QStringLiteral("shop"), QStringLiteral("/s/shop"), {}, false);
        auto alias = test::makeSite(QStringLiteral("alias"), QStringLiteral("/s/shop"), {}, false);
        alias->setSite(QStringLiteral("alias"));
        parent->setLinks({alias});
        auto other = test::makeSite(QStringLiteral("other"), QStringLiteral("/s/other"), {}, false);
        QCOMPARE(FavoriteSiteButton::parentSiteOfAlias(alias, {other, parent}), parent);
        QCOMPARE(FavoriteSiteButton::parentSiteOfAlias(other, {other, parent}), other);

        // The path stands twice in Work. Toggling takes out both copies and puts one into
        // Favorites, creating that group, so that the site is in a single group afterwards. The
        // other path in Work is left alone.
        AppState::SiteGroups groups{{QStringLiteral("Work"), {QStringLiteral("/s/shop"), QStringLiteral("/s/x"), QStringLiteral("/s/shop")}}};
        auto added = FavoriteSiteButton::toggled(groups, QStringLiteral("/s/shop"), QStringLiteral("/s/shop"));
        QCOMPARE(added.value(QStringLiteral("Work")), QStringList{QStringLiteral("/s/x")});
        QCOMPARE(added.value(QStringLiteral("Favorites")), QStringList{QStringLiteral("/s/shop")});
        QVERIFY(FavoriteSiteButton::isFavorite(added, QStringLiteral("/s/shop")));
        auto removed = FavoriteSiteButton::toggled(added, QStringLiteral("/s/shop"), QStringLiteral("/s/shop"));
        // Taking out the last favourite leaves the group in place with an empty list. Code that
        // wants to know whether there are favourites has to look at the list and not at the key.
        QVERIFY(removed.contains(QStringLiteral("Favorites")));
        QVERIFY(removed.value(QStringLiteral("Favorites")).isEmpty());
        QVERIFY(!FavoriteSiteButton::isFavorite(removed, QStringLiteral("/s/shop")));

        // The same rules, now through the button. It is built on the alias but writes the parent's
        // path, for which the parked list has to hold the parent. The new groups go back into the
        // app state, and the star and its help text follow from there.
        test::TestAppState app;
        app.state->setCustomSiteGroups({});
        SitesViewModel vm;
        vm.setParkedSites({other, parent});
        FavoriteSiteButton star(alias, &vm, app.state.get());
        QVERIFY(!star.isFavorite());
        QCOMPARE(star.help(), QStringLiteral("Add to Favorites"));
        star.toggleFavorite();
        QCOMPARE(app.state->customSiteGroups().value(QStringLiteral("Favorites")), QStringList{QStringLiteral("/s/shop")});
        QVERIFY(star.isFavorite());
        QCOMPARE(star.help(), QStringLiteral("Remove from Favorites"));
    }

    // ---- studio section ----
    void studioSection()
    {
        test::TestAppState app;
        auto site = test::makeSite(QStringLiteral("blog"), folder(QStringLiteral("blog")));
        // The mode is stored under the site's name, so a known value is set before the section is
        // built and reads it.
        DevServerAutoStartMode::setMode(DevServerAutoStartMode::followDefault, QStringLiteral("blog"));
        SiteStudioSection section(site, app.state.get());
        QCOMPARE(section.autoStartOptions().first(), SiteStudioSection::defaultOptionTitle(app.state->devServerAutoStartEnabled()));
        QCOMPARE(SiteStudioSection::defaultOptionTitle(true), QStringLiteral("Default (On)"));
        QCOMPARE(SiteStudioSection::defaultOptionTitle(false), QStringLiteral("Default (Off)"));
        // Choosing the mode already in force is no change, so it reaches neither the studio nor
        // the event list.
        section.setAutoStartMode(DevServerAutoStartMode::followDefault);
        QVERIFY(m_rec.studio->calls.isEmpty());
        QVERIFY(m_rec.events.isEmpty());
        // A real change makes one studio call and one event. The call is recorded with the integer
        // of the mode, 2 for off, while the event carries the mode's name.
        section.setAutoStartMode(DevServerAutoStartMode::off);
        QCOMPARE(m_rec.studio->calls, QStringList{QStringLiteral("setDevAutostart 2 blog")});
        QCOMPARE(m_rec.events.size(), 1);
        QCOMPARE(m_rec.events.first().first, QStringLiteral("dev_autostart_site_set"));
        QCOMPARE(m_rec.events.first().second,
                 (QVariantMap{{QStringLiteral("mode"), QStringLiteral("off")}, {QStringLiteral("source"), QStringLiteral("inspector")}}));
        // A change made elsewhere reaches the picker through the notification.
        DevServerAutoStartMode::setMode(DevServerAutoStartMode::on, QStringLiteral("blog"));
        // The mode was stored directly, past the section, and the notice names another site. The
        // section still shows the new value, so its reading again does not depend on the name in
        // the notice.
        AppEvents::shared().notify(QStringLiteral("ZenkDevServerAutoStartChanged"), {{QStringLiteral("site"), QStringLiteral("other")}});
        QCOMPARE(section.autoStartMode(), DevServerAutoStartMode::on);

        m_rec.events.clear();
        section.setBadgeMode(StudioBadgeMode::off);
        QCOMPARE(section.badgeMode(), StudioBadgeMode::off);
        QCOMPARE(m_rec.events.size(), 1);
        QCOMPARE(m_rec.events.first().first, QStringLiteral("studio_badge_site_set"));
        QCOMPARE(m_rec.events.first().second.value(QStringLiteral("mode")).toString(), QStringLiteral("off"));
        section.setBadgeMode(StudioBadgeMode::off); // lists unchanged: no event
        QCOMPARE(m_rec.events.size(), 1);
        // Setting a badge for a site named with a blank and an exclamation mark adds no event. The
        // count is still the 1 from the first change above, which is why the list is not cleared
        // in between.
        auto odd = test::makeSite(QStringLiteral("we ird!"), folder(QStringLiteral("weird")));
        SiteStudioSection unnormalised(odd, app.state.get());
        unnormalised.setBadgeMode(StudioBadgeMode::on);
        QCOMPARE(m_rec.events.size(), 1);
    }

    // ---- database picker ----
    void suggestedName_data()
    {
        // A current name that is valid is kept as it is. Otherwise the site's name is put in lower
        // case with other characters as underscores, so My-Shop.Site gives my_shop_site. When a
        // name of symbols leaves nothing to use, the fixed word torvane takes its place.
        QTest::addColumn<QString>("current"); // "-" none
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("suggested");
        QTest::newRow("site name cleaned") << "-" << "My-Shop.Site" << "my_shop_site";
        QTest::newRow("symbols only") << "-" << "#$%" << "torvane";
        QTest::newRow("valid current name") << "legacy_db" << "x" << "legacy_db";
        QTest::newRow("invalid current name") << "has space" << "Blog" << "blog";
        // Seventy letters are cut to 63, the longest name that nameRules below lets through, so a
        // suggestion can be submitted without editing.
        QTest::newRow("cut at 63") << "-" << QString(70, QLatin1Char('a')) << QString(63, QLatin1Char('a'));
    }
    void suggestedName()
    {
        QFETCH(QString, current);
        QFETCH(QString, site);
        QFETCH(QString, suggested);
        QCOMPARE(SiteDatabasePicker::suggestedName(current == QLatin1String("-") ? std::nullopt : std::optional(current), site),
                 suggested);
    }
    void nameRules_data()
    {
        // Letters, digits, underscore and hyphen are accepted, up to 63 characters counted after
        // trimming. An empty field is a case of its own: it is not reported as invalid, so no
        // error shows before the user has typed, but it gives no target and submitting stays off.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("invalid");
        QTest::addColumn<QString>("target"); // "-" none
        QTest::newRow("good") << "shop_2-db" << false << "shop_2-db";
        QTest::newRow("trimmed") << "  shop  " << false << "shop";
        QTest::newRow("space inside") << "my shop" << true << "-";
        QTest::newRow("64 characters") << QString(64, QLatin1Char('a')) << true << "-";
        QTest::newRow("63 characters") << QString(63, QLatin1Char('a')) << false << QString(63, QLatin1Char('a'));
        QTest::newRow("empty is not invalid") << "" << false << "-";
    }
    void nameRules()
    {
        QFETCH(QString, typed);
        QFETCH(bool, invalid);
        QFETCH(QString, target);
        SiteDatabasePicker picker({}, QStringLiteral("/s"), QStringLiteral("s"), std::nullopt, {});
        // Applying a list makes a choice of its own, as pickerTexts shows, so the choice of this
        // test has to come after it. Until a list arrives the picker counts as loading.
        picker.applyListing(QStringList{QStringLiteral("a")}, std::nullopt);
        picker.setChoice(SiteDatabasePicker::newDatabaseMarker);
        picker.setNewName(typed);
        QCOMPARE(picker.isNewNameInvalid(), invalid);
        QCOMPARE(picker.targetName().value_or(QStringLiteral("-")), target);
        QCOMPARE(picker.canSubmit(), target != QLatin1String("-"));
    }
    void pickerTexts()
    {
        // A picker built with this record is for a switch to another engine; one built without it
        // changes the database on the present server. Titles, prompts and buttons differ by that,
        // and the record's name appears in the texts as it stands, version included.
        const auto pg = service(QStringLiteral("ID-PG"), QStringLiteral("postgresql"), QStringLiteral("5432"), QStringLiteral("PostgreSQL (16)"));
        // change, current name listed: preselected, nothing to do yet.
        SiteDatabasePicker change({}, QStringLiteral("/s"), QStringLiteral("Shop"), QStringLiteral("shop"), {});
        QCOMPARE(change.title(), QStringLiteral("Change database"));
        QVERIFY(change.loading());
        QCOMPARE(change.loadingText(), QStringLiteral("Loading databases…"));
        change.applyListing(QStringList{QStringLiteral("shop"), QStringLiteral("other")}, std::nullopt);
        QCOMPARE(change.choice(), QStringLiteral("shop"));
        QVERIFY(!change.canSubmit());
        QCOMPARE(change.explanationText(), QString());
        QCOMPARE(change.promptText(), QStringLiteral("Pick a database on this server, or create one:"));
        QCOMPARE(change.primaryTitle(), QStringLiteral("Switch Database"));
        change.setChoice(QStringLiteral("other"));
        QCOMPARE(change.explanationText(),
                 QStringLiteral("Rewrites DB_DATABASE to other. The app then reads and writes that data instead \u2014 shop is left untouched."));
        change.setChoice(SiteDatabasePicker::newDatabaseMarker);
        change.setNewName(QStringLiteral("fresh"));
        QCOMPARE(change.primaryTitle(), QStringLiteral("Create and Switch"));
        QCOMPARE(change.explanationText(),
                 QStringLiteral("Creates fresh on this server and points the site at it \u2014 shop is left untouched."));

        // change on an empty server: the field at once with the suggestion.
        SiteDatabasePicker empty({}, QStringLiteral("/s"), QStringLiteral("My-Shop.Site"), std::nullopt, {});
        // An empty list means that the server answered and has no databases, unlike nullopt, which
        // stands for a failed listing. The picker then goes straight to creating one, with the
        // name that suggestedName() gives for the site.
        empty.applyListing(QStringList{}, std::nullopt);
        QVERIFY(empty.choosingNew());
        QCOMPARE(empty.newName(), QStringLiteral("my_shop_site"));
        QCOMPARE(empty.promptText(), QStringLiteral("This server has no databases yet. Name the one to create:"));
        QCOMPARE(empty.primaryTitle(), QStringLiteral("Create and Switch"));

        // switch engine.
        SiteDatabasePicker sw({pg}, QStringLiteral("/s"), QStringLiteral("shop"), QStringLiteral("shop"), {pg});
        QCOMPARE(sw.title(), QStringLiteral("Switch to PostgreSQL (16)"));
        QCOMPARE(sw.loadingText(), QStringLiteral("Loading databases on PostgreSQL (16)…"));
        // The current name shop is not in the list of the new server, so the picker starts on
        // creating it there under that name. Choosing a, which does exist, turns the button from
        // creating and switching into plain switching.
        sw.applyListing(QStringList{QStringLiteral("a")}, std::nullopt);
        QCOMPARE(sw.promptText(), QStringLiteral("shop doesn't exist on PostgreSQL (16). Pick a database there, or create one:"));
        QCOMPARE(sw.primaryTitle(), QStringLiteral("Create and Switch to PostgreSQL (16)"));
        QCOMPARE(sw.explanationText(), QStringLiteral("Creates shop on PostgreSQL (16) and points the site at it."));
        sw.setChoice(QStringLiteral("a"));
        QCOMPARE(sw.primaryTitle(), QStringLiteral("Switch to PostgreSQL (16)"));
        QCOMPARE(sw.explanationText(), QStringLiteral("Points the site at a on PostgreSQL (16)."));
        SiteDatabasePicker swEmpty({pg}, QStringLiteral("/s"), QStringLiteral("shop"), std::nullopt, {pg});
        swEmpty.applyListing(QStringList{}, std::nullopt);
        QCOMPARE(swEmpty.promptText(), QStringLiteral("PostgreSQL (16) has no databases yet. Name the one to create:"));
        SiteDatabasePicker swListed({pg}, QStringLiteral("/s"), QStringLiteral("shop"), QStringLiteral("a"), {pg});
        swListed.applyListing(QStringList{QStringLiteral("a")}, std::nullopt);
        QCOMPARE(swListed.promptText(), QStringLiteral("Pick the database on PostgreSQL (16) this site should use:"));
        QVERIFY(swListed.canSubmit()); // an engine switch may keep the name

        SiteDatabasePicker failed({pg}, QStringLiteral("/s"), QStringLiteral("shop"), std::nullopt, {pg});
        // nullopt for the list means that it could not be loaded. The picker shows its own error
        // text, says that the site stays where it is, and refuses to submit, since there is
        // nothing to choose from.
        failed.applyListing(std::nullopt, std::nullopt);
        QCOMPARE(failed.loadErrorText(), QStringLiteral("Zenk couldn't list the databases on this server"));
        QCOMPARE(failed.loadErrorDetail(), QStringLiteral("The site stays on its current database until PostgreSQL (16) can be reached."));
        QVERIFY(!failed.canSubmit());
    }

    // ---- services section over .env fixtures ----
    void servicesSelection_data()
    {
        // The labels are matched against the servers in the test below: MySQL on 3306, MariaDB on
        // 3307, Redis on 6379, Valkey on 6380 and the broadcasting server on 8080. A row's change
        // flag is true where the database line of the .env leads to one of the first two.
        QTest::addColumn<QByteArray>("env");
        QTest::addColumn<QStringList>("labels"); // database, queue, cache, broadcasting
        QTest::addColumn<bool>("change");
        const QString nm = QStringLiteral("Not managed by Zenk");
        QTest::newRow("sqlite and natives") << QByteArray("DB_CONNECTION=sqlite\nQUEUE_CONNECTION=database\nCACHE_STORE=file\nBROADCAST_CONNECTION=log\n")
                                            << QStringList{"SQLite", "Database", "File", "Log"} << false;
        // DB_CONNECTION=mysql fits MySQL as well as MariaDB, and port 3307 decides for MariaDB
        // although it is second in the list. In the same way redis with port 6380 is Valkey, for
        // the queue and for the cache, whose driver is given here by CACHE_DRIVER instead of
        // CACHE_STORE.
        QTest::newRow("mysql on the second port wins")
            << QByteArray("DB_CONNECTION=mysql\nDB_PORT=3307\nQUEUE_CONNECTION=redis\nREDIS_PORT=6380\nCACHE_DRIVER=redis\n")
            << QStringList{"MariaDB (11)", "Valkey", "Valkey", nm} << true;
        // A database port that no server has falls back to the first server of a fitting type.
        // Redis is stricter: port 7000 in the next row matches nothing and stays unmanaged, and
        // just a missing REDIS_PORT takes the first server.
        QTest::newRow("mysql with unknown port takes the first")
            << QByteArray("DB_CONNECTION=mysql\nDB_PORT=9999\n") << QStringList{"MySQL (8)", nm, nm, nm} << true;
        QTest::newRow("redis port matching nothing") << QByteArray("QUEUE_CONNECTION=redis\nREDIS_PORT=7000\n")
                                                     << QStringList{nm, nm, nm, nm} << false;
        QTest::newRow("redis without port takes the first") << QByteArray("CACHE_STORE=redis\n")
                                                            << QStringList{nm, nm, "Redis", nm} << false;
        QTest::newRow("vortel") << QByteArray("BROADCAST_DRIVER=vortel\n") << QStringList{nm, nm, nm, "Vortel"} << false;
        // The connection is one the program can serve, but no PostgreSQL server is in the list.
        // The row then reads as unmanaged, and changing the database is not offered.
        QTest::newRow("pgsql without a server") << QByteArray("DB_CONNECTION=pgsql\n") << QStringList{nm, nm, nm, nm} << false;
        QTest::newRow("unknown values") << QByteArray("QUEUE_CONNECTION=sqs\nCACHE_STORE=memcached\n") << QStringList{nm, nm, nm, nm} << false;
    }
    void servicesSelection()
    {
        QFETCH(QByteArray, env);
        QFETCH(QStringList, labels);
        QFETCH(bool, change);
        // The source is shared by the whole process, so it is reset before the made-up servers go
        // in and again at the end, or later tests would see these five.
        SiteServicesSource::reset();
        SiteServicesSource::shared().storedServices = [] {
            return QList<SiteServiceRecord>{
                service(QStringLiteral("A1"), QStringLiteral("mysql"), QStringLiteral("3306"), QStringLiteral("MySQL (8)")),
                service(QStringLiteral("A2"), QStringLiteral("mariadb"), QStringLiteral("3307"), QStringLiteral("MariaDB (11)")),
                service(QStringLiteral("B1"), QStringLiteral("redis"), QStringLiteral("6379"), QStringLiteral("Redis")),
                service(QStringLiteral("B2"), QStringLiteral("valkey"), QStringLiteral("6380"), QStringLiteral("Valkey")),
                service(QStringLiteral("C1"), QStringLiteral("vortel"), QStringLiteral("8080"), QStringLiteral("Vortel")),
            };
        };
        const QString path = folder(QStringLiteral("env-") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
        // Without this file the section takes the folder for something other than an app it can
        // handle, as servicesWithoutFrameworkOrEnv shows, and the .env would not matter.
        test::mustWriteFile(path + QStringLiteral("/ostrel"), "<?php\n");
        test::mustWriteFile(path + QStringLiteral("/.env"), env);
        auto site = test::makeSite(QStringLiteral("envsite"), path);
        SiteServicesSection section(site);
        // Before loading, the database reads as unmanaged even in rows that find a server later,
        // so the labels below can come just from loadServices().
        QCOMPARE(section.selectionLabel(SiteServiceCategory::Database), QStringLiteral("Not managed by Zenk"));
        QSignalSpy loaded(&section, &SiteServicesSection::loaded);
        section.loadServices();
        // The signal may already have come while loadServices() was running. wait() looks for a
        // further one and would then time out, so a count of 1 is accepted as well.
        QVERIFY(loaded.wait(3000) || loaded.count() == 1);
        QStringList got;
        for (const auto category : allSiteServiceCategories())
            got << section.selectionLabel(category);
        QCOMPARE(got, labels);
        QCOMPARE(section.showChangeDatabase(), change);
        SiteServicesSource::reset();
    }
    void servicesWithoutFrameworkOrEnv()
    {
        // Two things can be missing, with different results. Without the ostrel file the section
        // explains that switching is not available for this site. With it but without a .env the
        // site is supported, each category reads as unmanaged, and no error is reported.
        const QString plain = folder(QStringLiteral("plain-site"));
        QDir().mkpath(plain);
        SiteServicesSection notFramework(test::makeSite(QStringLiteral("p"), plain));
        notFramework.loadServices();
        QVERIFY(!notFramework.isTorvane());
        QCOMPARE(notFramework.notTorvaneText(), QStringLiteral("Per-site service switching is available for Torvane apps."));

        const QString noEnv = folder(QStringLiteral("no-env"));
        test::mustWriteFile(noEnv + QStringLiteral("/ostrel"), "<?php\n");
        SiteServicesSection section(test::makeSite(QStringLiteral("n"), noEnv));
        QSignalSpy loaded(&section, &SiteServicesSection::loaded);
        section.loadServices();
        QVERIFY(loaded.wait(3000) || loaded.count() == 1);
        QVERIFY(section.isTorvane());
        for (const auto category : allSiteServiceCategories())
            QCOMPARE(section.selectionLabel(category), QStringLiteral("Not managed by Zenk"));
        QVERIFY(section.errorMessage() == std::nullopt);
        QVERIFY(!section.databaseDisplayName());
    }
    void servicesMenuChoices()
    {
        SiteServicesSource::reset();
        SiteServicesSource::shared().storedServices = [] {
            return QList<SiteServiceRecord>{service(QStringLiteral("D1"), QStringLiteral("mysql"), QStringLiteral("3306"), QStringLiteral("MySQL (8)"))};
        };
        // Three types can be installed, but the database menu below offers just PostgreSQL: redis
        // is not a database, and a server of type mysql is already stored and listed as a service.
        SiteServicesSource::shared().availableServices = [] {
            return QList<AvailableServiceEntry>{{QStringLiteral("redis"), QStringLiteral("Redis")},
                                                {QStringLiteral("mysql"), QStringLiteral("MySQL")},
                                                {QStringLiteral("postgresql"), QStringLiteral("PostgreSQL")}};
        };
        const QString path = folder(QStringLiteral("menus"));
        test::mustWriteFile(path + QStringLiteral("/ostrel"), "<?php\n");
        test::mustWriteFile(path + QStringLiteral("/.env"), "APP_NAME=menus\nDB_CONNECTION=sqlite\nCACHE_STORE=array\n");
        // The user's .env as a project template leaves it: everyone may read it.
        const QFileDevice::Permissions everyoneReads = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                       | QFileDevice::ReadOther;
        QVERIFY(QFile::setPermissions(path + QStringLiteral("/.env"), everyoneReads));
        auto site = test::makeSite(QStringLiteral("menus"), path);
        SiteServicesSection section(site);
        QSignalSpy loaded(&section, &SiteServicesSection::loaded);
        section.loadServices();
        QVERIFY(loaded.wait(3000) || loaded.count() == 1);
        const QVariantList rows = section.rows();
        QCOMPARE(rows.size(), 4);
        QStringList dbItems;
        for (const auto &i : rows.at(0).toMap().value(QStringLiteral("items")).toList())
            dbItems << i.toMap().value(QStringLiteral("kind")).toString() + QLatin1Char(':') + i.toMap().value(QStringLiteral("title")).toString();
        // The menu has three groups in this order, the built-in option, the stored servers and the
        // types to install, with a divider between neighbours. A divider has a kind but no title,
        // hence the bare colon.
        QCOMPARE(dbItems, (QStringList{"native:SQLite", "divider:", "service:MySQL (8)", "divider:", "install:Install PostgreSQL…"}));
        // The selected option again: nothing is written.
        const QByteArray before = test::fileContents(path + QStringLiteral("/.env"));
        section.select(QStringLiteral("array"), SiteEnvFile::CurrentSelection::Kind::Native, SiteServiceCategory::Cache);
        // No signal can be awaited for something that must not happen, so the test allows 100 ms
        // in which a write in the background would show.
        QTest::qWait(100);
        QCOMPARE(test::fileContents(path + QStringLiteral("/.env")), before);
        // A built-in option is written at once and read back.
        QSignalSpy applied(&section, &SiteServicesSection::selectionApplied);
        // The wait is for selectionApplied and not for the return of select(), because the file is
        // written and read back after the call. Once the signal is there, label and file can be
        // compared.
        section.select(QStringLiteral("file"), SiteEnvFile::CurrentSelection::Kind::Native, SiteServiceCategory::Cache);
        QVERIFY(applied.wait(3000));
        QCOMPARE(section.selectionLabel(SiteServiceCategory::Cache), QStringLiteral("File"));
        QVERIFY(test::fileContents(path + QStringLiteral("/.env")).contains("CACHE_STORE=file"));
        // The file keeps the user's mode, and the section says that others can read it.
        // (Owner, group and others; the bits for "the current user" left out.)
        QCOMPARE(QFile::permissions(path + QStringLiteral("/.env")) & QFileDevice::Permissions::fromInt(0x7077), everyoneReads);
        QCOMPARE(section.envNotice(), SiteEnvFile::readableByOthers(path + QStringLiteral("/.env")).value_or(QString()));
        QVERIFY(section.envNotice().contains(QStringLiteral("can be read by other users")));
        // Takes the read right away from group and others. The notice is worked out again with the
        // next selection, so after that write it has to be empty.
        QVERIFY(QFile::setPermissions(path + QStringLiteral("/.env"), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        section.select(QStringLiteral("database"), SiteEnvFile::CurrentSelection::Kind::Native, SiteServiceCategory::Cache);
        QVERIFY(applied.wait(3000));
        QVERIFY(section.envNotice().isEmpty());
        // An installed database server opens the picker and leaves the .env alone.
        const QByteArray beforeDb = test::fileContents(path + QStringLiteral("/.env"));
        // A database server needs a database name as well, so this choice opens the picker first.
        // The .env must be unchanged until the user has submitted there; a half-written choice
        // would point the site at a server without its database.
        section.select(QStringLiteral("D1"), SiteEnvFile::CurrentSelection::Kind::Service, SiteServiceCategory::Database);
        QVERIFY(section.picker());
        QCOMPARE(section.picker()->title(), QStringLiteral("Switch to MySQL (8)"));
        QCOMPARE(section.picker()->serverAddress(), QStringLiteral("127.0.0.1, port 3306"));
        QCOMPARE(test::fileContents(path + QStringLiteral("/.env")), beforeDb);
        section.closePicker();
        // An install that fails shows its error and leaves the menu.
        section.install({QStringLiteral("redis"), QStringLiteral("Redis")}, SiteServiceCategory::Cache);
        QVERIFY(section.installProgress(SiteServiceCategory::Cache).has_value());
        QVERIFY(test::waitFor([&] { return !section.installProgress(SiteServiceCategory::Cache); }));
        QCOMPARE(section.errorText(), QStringLiteral("No installable service for type redis"));
        SiteServicesSource::reset();
    }

    void installingACacheServiceUsesIt()
    {
        SiteServicesSource::reset();
        // Captured by reference below, so an assignment to this list is what the section sees on
        // its next look, just as if the server had been added to the store.
        QList<SiteServiceRecord> stored;
        SiteServicesSource::shared().storedServices = [&stored] { return stored; };
        SiteServicesSource::shared().availableServices = [] {
            return QList<AvailableServiceEntry>{{QStringLiteral("valkey"), QStringLiteral("Valkey")}};
        };
        // The fake install does nothing but keep the three callbacks. The test then plays the
        // installer and calls them itself, first the port, then the progress, then the end, which
        // lets it look at the section between the steps.
        std::function<void(double)> progress;
        SiteServicesSource::InstallDone finish;
        SiteServicesSource::PortChosen chosen;
        SiteServicesSource::shared().installService = [&](const QString &, std::function<void(double)> p, SiteServicesSource::InstallDone d,
                                                       SiteServicesSource::PortChosen c) {
            progress = p;
            finish = d;
            chosen = c;
        };
        const QString path = folder(QStringLiteral("install-cache"));
        test::mustWriteFile(path + QStringLiteral("/ostrel"), "<?php\n");
        test::mustWriteFile(path + QStringLiteral("/.env"), "CACHE_STORE=file\n");
        SiteServicesSection section(test::makeSite(QStringLiteral("ic"), path));
        QSignalSpy loaded(&section, &SiteServicesSection::loaded);
        section.loadServices();
        QVERIFY(loaded.wait(3000) || loaded.count() == 1);
        // Goes through the entry point that takes texts, the category, the kind and the id, in
        // place of the typed install() used in servicesMenuChoices.
        section.chooseMenuItem(QStringLiteral("cache"), QStringLiteral("install"), QStringLiteral("valkey"));
        // A progress of 0.0 means that an install has begun, nullopt that there is none. The two
        // must not be mixed up by testing the number instead of the optional.
        QCOMPARE(section.installProgress(SiteServiceCategory::Cache), std::optional<double>(0.0));
        QCOMPARE(section.installingText(SiteServiceCategory::Cache), QStringLiteral("Installing…"));
        // The port the install took (the default was held) shows in its row.
        chosen(QStringLiteral("6390"));
        // What a callback reports shows up in the section after a turn of the event loop, so each
        // call is followed by a wait and not by a direct comparison.
        QVERIFY(test::waitFor([&] { return section.installingText(SiteServiceCategory::Cache) == QStringLiteral("Installing on port 6390…"); }));
        // Index 2 is the cache, as the rows follow the order database, queue, cache, broadcasting.
        QCOMPARE(section.rows().at(2).toMap().value(QStringLiteral("installingText")).toString(), QStringLiteral("Installing on port 6390…"));
        progress(0.5);
        QVERIFY(test::waitFor([&] { return section.installProgress(SiteServiceCategory::Cache) == std::optional<double>(0.5); }));
        // The record is in the stored list before finish() is called, so the section can already
        // find the server there when it selects it. It has the port the install reported, 6390,
        // and the variables that belong to its type and port.
        SiteServiceRecord valkey = service(QStringLiteral("V1"), QStringLiteral("valkey"), QStringLiteral("6390"), QStringLiteral("Valkey (8)"));
        valkey.environmentVariables = SiteServiceRecord::snippet(valkey.type, valkey.port);
        stored = {valkey};
        finish(valkey, std::nullopt);
        QVERIFY(test::waitFor([&] { return !section.installProgress(SiteServiceCategory::Cache); }));
        QCOMPARE(section.selectionLabel(SiteServiceCategory::Cache), QStringLiteral("Valkey (8)"));
        const QByteArray env = test::fileContents(path + QStringLiteral("/.env"));
        // Valkey speaks the Redis protocol, so the store is written as redis and not under the
        // server's own name. The port has to be the 6390 that was taken; with the usual 6379 the
        // site would reach for another server.
        QVERIFY2(env.contains("CACHE_STORE=redis") && env.contains("REDIS_PORT=6390"), env.constData());
        QVERIFY(section.errorText().isEmpty());
        SiteServicesSource::reset();
    }

    // The web UI asks for the database's password: the section copies the one the site's
    // .env holds on request, and offers nothing when there is none.
    void databasePasswordIsCopiedOnRequest_data()
    {
        QTest::addColumn<QByteArray>("env");
        QTest::addColumn<QStringList>("copied");
        QTest::newRow("mysql with a password") << QByteArray("DB_CONNECTION=mysql\nDB_HOST=127.0.0.1\nDB_PORT=3307\nDB_DATABASE=shop\n"
                                                             "DB_USERNAME=root\nDB_PASSWORD=Pw1x\n")
                                               << QStringList{QStringLiteral("Pw1x")};
        QTest::newRow("sqlite") << QByteArray("DB_CONNECTION=sqlite\n") << QStringList{};
    }
    void databasePasswordIsCopiedOnRequest()
    {
        QFETCH(QByteArray, env);
        QFETCH(QStringList, copied);
        SiteServicesSource::reset();
        const QString path = folder(QStringLiteral("copy-password"));
        test::mustWriteFile(path + QStringLiteral("/ostrel"), "<?php\n");
        test::mustWriteFile(path + QStringLiteral("/.env"), env);
        SiteServicesSection section(test::makeSite(QStringLiteral("cp"), path));
        // The credentials are loaded by themselves here, without loadServices(), and are ready
        // when the call returns.
        section.loadDatabaseCredentials();
        // SQLite has no password, so copying is not offered, and asking for it all the same copies
        // nothing. Nothing is opened in either row: copying the password and opening the web page
        // are separate steps.
        QCOMPARE(section.canCopyDatabasePassword(), !copied.isEmpty());
        section.copyDatabasePassword();
        QCOMPARE(m_rec.copied, copied);
        QVERIFY(m_rec.opened.isEmpty());
    }

    // ---- environment rows ----
    void nodeVersionsSortNumerically()
    {
        // The input is out of order and mixes one and two digits. Compared as text 9 would come
        // before 22; compared as numbers it goes last, and the highest version leads.
        const QList<NodeVersionInfo> given{{"16", "16.x", false}, {"22", "22.x", false}, {"9", "9.x", false},
                                           {"18", "18.x", false}, {"20", "20.x", false}};
        QStringList ids;
        for (const auto &v : SiteEnvironmentRows::sortedNodeVersions(given))
            ids << v.id;
        QCOMPARE(ids, (QStringList{"22", "20", "18", "16", "9"}));
    }

    // ---- badges ----
    void statusIcons_data()
    {
        // secured is a text, not a flag, and its wording does not matter: X and yes both give the
        // lock. When both icons apply, the link comes first.
        QTest::addColumn<bool>("linked");
        QTest::addColumn<QString>("secured");
        QTest::addColumn<QStringList>("icons");
        QTest::newRow("neither") << false << "" << QStringList{};
        QTest::newRow("linked") << true << "" << QStringList{"link"};
        QTest::newRow("secured") << false << "X" << QStringList{"lock"};
        QTest::newRow("both, link first") << true << "X" << QStringList{"link", "lock"};
        QTest::newRow("any marker") << false << "yes" << QStringList{"lock"};
    }
    void statusIcons()
    {
        QFETCH(bool, linked);
        QFETCH(QString, secured);
        QFETCH(QStringList, icons);
        QStringList got;
        for (const auto &i : siteStatusIcons(linked, secured))
            got << i.icon;
        QCOMPARE(got, icons);
    }
    void normalizedNames_data()
    {
        // Scheme, port, path, the .test ending and blanks around the text are taken off, and the
        // rest is put in lower case. The spellings that different parts of the program use for a
        // site thus lead to one key.
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("key");
        QTest::newRow("url") << "https://Shop.test:8443/x" << "shop";
        QTest::newRow("host with path") << " Blog.test/admin " << "blog";
        QTest::newRow("plain") << "API" << "api";
    }
    void normalizedNames()
    {
        QFETCH(QString, input);
        QFETCH(QString, key);
        QCOMPARE(normalizedSiteName(input), key);
    }

    void agentActivityNotifiesEveryReport()
    {
        AgentActivityStore &store = AgentActivityStore::shared();
        // The store is shared by the whole process, so shop is cleared first. The spy starts
        // afterwards, which keeps the notice of this call out of the counts below.
        store.setBusy("shop", false);
        QSignalSpy changed(&store, &AgentActivityStore::busySitesChanged);
        // The name is normalised before it goes into the set, so this spelling and the plain shop
        // used further down are one entry.
        store.setBusy("Shop.test", true);
        QCOMPARE(store.busySites(), QSet<QString>({"shop"}));
        QCOMPARE(changed.count(), 1);
        // A repeated report leaves the set alone and is still announced.
        store.setBusy("shop", true);
        QCOMPARE(store.busySites(), QSet<QString>({"shop"}));
        QCOMPARE(changed.count(), 2);
        store.setBusy("shop", false);
        QVERIFY(store.busySites().isEmpty());
        QCOMPARE(changed.count(), 3);
        // Clearing a site that is not busy changes nothing but notifies all the same.
        store.setBusy("blog", false);
        QVERIFY(store.busySites().isEmpty());
        QCOMPARE(changed.count(), 4);
    }

    // ---- pending build card and composer slot ----
    void pendingBuildCard_data()
    {
        // The three inputs are asked in turn. A run that is no longer busy says that it is
        // finishing, whatever the others hold; a link run has one fixed text; a create run shows
        // the step it is given.
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("link");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("label");
        QTest::newRow("ended") << false << true << "x" << "Finishing up…";
        QTest::newRow("link run") << true << true << "x" << "Linking project…";
        QTest::newRow("create run") << true << false << "Setting up your Torvane app…" << "Setting up your Torvane app…";
    }
    void pendingBuildCard()
    {
        QFETCH(bool, busy);
        QFETCH(bool, link);
        QFETCH(QString, step);
        QFETCH(QString, label);
        QCOMPARE(PendingBuildCard::statusLabel(busy, link, step), label);
        QCOMPARE(PendingBuildCard::title(QString()), QStringLiteral("New App"));
        QCOMPARE(PendingBuildCard::title(QStringLiteral("shop")), QStringLiteral("shop.test"));
        // The ellipsis is split off and reported as a flag, so a view can centre the words without
        // it. A text that has none comes back whole, with the flag off.
        QCOMPARE(PendingBuildCard::ellipsisCentered(QStringLiteral("Installing…")),
                 (PendingBuildCard::EllipsisSplit{QStringLiteral("Installing"), true}));
        QCOMPARE(PendingBuildCard::ellipsisCentered(QStringLiteral("Done")), (PendingBuildCard::EllipsisSplit{QStringLiteral("Done"), false}));
    }
    void composerSlotRules_data()
    {
        // The slot shows when it is presented, when its wizard is active, or when loading has
        // ended without a site. The close button needs sites and an idle wizard. It is worked out
        // apart from the first rule, so the idle row says true although the slot is not shown.
        QTest::addColumn<bool>("presented");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("hasApps");
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("close");
        QTest::newRow("no sites, loading") << false << false << false << true << false << false;
        QTest::newRow("no sites, loaded") << false << false << false << false << true << false;
        QTest::newRow("sites, idle") << false << false << true << false << false << true;
        QTest::newRow("sites, presented") << true << false << true << false << true << true;
        QTest::newRow("sites, wizard active") << false << true << true << true << true << false;
    }
    void composerSlotRules()
    {
        QFETCH(bool, presented);
        QFETCH(bool, active);
        QFETCH(bool, hasApps);
        QFETCH(bool, loading);
        QFETCH(bool, shown);
        QFETCH(bool, close);
        QCOMPARE(DashboardComposerSlot::isShown(presented, active, hasApps, loading), shown);
        QCOMPARE(DashboardComposerSlot::hasCloseButton(hasApps, active), close);
    }
    // The empty dashboard points "above" only while the composer shows its prompt field
    // (not while it shows a build's status or nothing).
    void emptyStatePointsAtThePromptOnlyWhereItIs()
    {
        QVERIFY(ApplicationsDashboardModel::emptyText(true).startsWith("Describe your first app above"));
        QVERIFY(!ApplicationsDashboardModel::emptyText(false).contains("above"));
        QVERIFY(ApplicationsDashboardModel::emptyText(false).contains("link an existing project"));
    }

    void composerSlotIgnoresCloseWhileBusy()
    {
        SitesViewModel vm;
        auto *wizard = new TestWizard();
        vm.setComposerWizard(wizard);
        vm.setComposerPresented(true);
        DashboardComposerSlot slot(&vm);
        // A close request during a build is ignored, so the card of a running build stays on
        // screen. When the wizard has ended, the same request closes the slot and clears the
        // finished state, ready for the next build.
        wizard->set(true, false, false);
        slot.requestClose();
        QVERIFY(vm.composerPresented());
        wizard->set(false, true, false);
        slot.requestClose();
        QVERIFY(!vm.composerPresented());
        QVERIFY(!wizard->isFinished()); // reset by dismissComposer
    }
    void composerFocusFlashes()
    {
        SitesViewModel vm;
        vm.setComposerWizard(new TestWizard());
        DashboardComposerSlot slot(&vm);
        // The highlight goes away by itself after this time. The two waits below see it come after
        // showSiteWizard() and go again, without a call to end it.
        slot.setFlashDuration(100);
        QVERIFY(!slot.highlighted());
        vm.showSiteWizard();
        QVERIFY(test::waitFor([&] { return slot.highlighted(); }, 1000));
        QVERIFY(test::waitFor([&] { return !slot.highlighted(); }, 1000));
    }

    // ---- dashboard ----
    void dashboardRecentOrder()
    {
        // Six folders with distinct dates, the configured last site the oldest, one
        // missing folder, and a pending build that hides one site.
        QList<KestroSitePtr> parked;
        // s0 to s6 are dated 1000 to 7000 seconds back, so s0 is the newest and s6 the oldest. s7
        // gets no folder and so has no date to sort by.
        for (int i = 0; i < 8; ++i) {
            const QString name = QStringLiteral("s%1").arg(i);
            auto site = test::makeSite(name, folder(QStringLiteral("recent/") + name), {}, i != 7);
            if (i != 7)
                setModified(site->path(), 1000 * (i + 1)); // s0 newest
            parked << site;
        }
        // s6 would come last of the dated sites, so its place at the front can be due to nothing
        // but this setting.
        SitesHooks::shared().lastSite = [this] { return std::optional(folder(QStringLiteral("recent/s6"))); };
        SitesViewModel vm;
        vm.setParkedSites(parked);
        const auto names = [](const QList<KestroSitePtr> &sites) {
            QStringList n;
            for (const auto &s : sites)
                n << s->site();
            return n;
        };
        // With a limit of six, s6 leads and s0 to s4 follow by date, which leaves out s5. When s1
        // is hidden in the next call, s5 moves up and there are still six, so hiding has to come
        // before the cut.
        QCOMPARE(names(ApplicationsDashboardModel::recentSites(vm, 6, {})),
                 (QStringList{"s6", "s0", "s1", "s2", "s3", "s4"}));
        QCOMPARE(names(ApplicationsDashboardModel::recentSites(vm, 6, {QStringLiteral("s1")})),
                 (QStringList{"s6", "s0", "s2", "s3", "s4", "s5"}));
        QCOMPARE(names(ApplicationsDashboardModel::recentSites(vm, 10, {})),
                 (QStringList{"s6", "s0", "s1", "s2", "s3", "s4", "s5", "s7"})); // missing folder last
        // The hook is shared and refers to this test object's folder; left in place, it would go
        // on naming s6 as the last site in later tests.
        SitesHooks::reset();
    }
    void dashboardFavouritesAndAddresses()
    {
        // The group below lists b, then a path that belongs to no site, then a. The result takes
        // its order from the parked sites and skips the unknown path, and a site with a pending
        // build, named in the last argument, is left out.
        auto a = test::makeSite(QStringLiteral("a"), QStringLiteral("/x/a"), {}, false);
        auto b = test::makeSite(QStringLiteral("b"), QStringLiteral("/x/b"), {}, false);
        AppState::SiteGroups groups{{QStringLiteral("Favorites"), {QStringLiteral("/x/b"), QStringLiteral("/gone"), QStringLiteral("/x/a")}}};
        auto favs = ApplicationsDashboardModel::favoriteSites({a, b}, groups, {});
        QCOMPARE(favs, (QList<KestroSitePtr>{a, b})); // parked order
        QCOMPARE(ApplicationsDashboardModel::favoriteSites({a, b}, groups, {QStringLiteral("a")}), QList<KestroSitePtr>{b});
        QVERIFY(ApplicationsDashboardModel::favoriteSites({a, b}, {}, {}).isEmpty());
        // With the studio on, the address leads to the studio page, and its from value is
        // applications where the inspector sends site_inspector. With it off, the site's own
        // address is used unchanged.
        QCOMPARE(ApplicationsDashboardModel::openAddress(QStringLiteral("https://shop.test/"), true),
                 QStringLiteral("https://shop.test/zenk-studio?from=applications"));
        QCOMPARE(ApplicationsDashboardModel::openAddress(QStringLiteral("https://shop.test/"), false), QStringLiteral("https://shop.test/"));
        QCOMPARE(ApplicationsDashboardModel::cardTitle(QStringLiteral("https://shop.test")), QStringLiteral("shop.test"));
        // list is used when the flag allows it. Without the flag, and for a stored value that is
        // not known, the layout is cards.
        QCOMPARE(ApplicationsDashboardModel::layoutFor(QStringLiteral("list"), true), QStringLiteral("list"));
        QCOMPARE(ApplicationsDashboardModel::layoutFor(QStringLiteral("list"), false), QStringLiteral("cards"));
        QCOMPARE(ApplicationsDashboardModel::layoutFor(QStringLiteral("odd"), true), QStringLiteral("cards"));

        test::TestAppState app;
        app.state->setStudioEnabled(true);
        SitesViewModel vm;
        vm.setParkedSites({a, b});
        ApplicationsDashboardModel dashboard(&vm, app.state.get());
        dashboard.openSite(a->id());
        QCOMPARE(m_rec.opened, QList<QUrl>{QUrl(QStringLiteral("http://a.test/zenk-studio?from=applications"))});
        QCOMPARE(m_rec.clicks(), QStringList{QStringLiteral("URL")});
        dashboard.seeAll();
        QCOMPARE(vm.navigationPath().size(), 1);

        // The build dashboard, as a site serves it, while Studio is on; nothing without it.
        QVERIFY(dashboard.buildDashboardShown());
        m_rec.opened.clear();
        dashboard.openBuildDashboard();
        QCOMPARE(m_rec.opened.size(), 1);
        QCOMPARE(m_rec.opened[0].path(), QStringLiteral("/zenk-studio/dashboard.html"));
        // The page can be served by either site, so the test accepts both hosts and does not
        // depend on which one is picked.
        QVERIFY(m_rec.opened[0].host() == QStringLiteral("a.test") || m_rec.opened[0].host() == QStringLiteral("b.test"));
        // A view bound to the dashboard learns from this signal that the button has to go, so
        // switching the studio off must emit it, not just change the answer of
        // buildDashboardShown().
        QSignalSpy changed(&dashboard, &ApplicationsDashboardModel::changed);
        app.state->setStudioEnabled(false);
        QVERIFY(changed.count() > 0);
        QVERIFY(!dashboard.buildDashboardShown());
        m_rec.opened.clear();
        dashboard.openBuildDashboard();
        QVERIFY(m_rec.opened.isEmpty());
        // With the studio on again but no sites left there is no host to serve the page, so both
        // conditions are needed for the button.
        vm.setParkedSites({});
        app.state->setStudioEnabled(true);
        QVERIFY(!dashboard.buildDashboardShown());
    }

    // A section's grid: at most three cards a row, each at least 220 wide, 24 apart,
    // the cards sharing the width; a width not known yet (0) gives one card of 220.
    void dashboardGridColumns_data()
    {
        // n cards need n * 220 + (n - 1) * 24: 464 for two and 708 for three. At 463 there is
        // still one card, which takes the full width. At 980 three cards share 980 - 48 = 932,
        // about 310.7 each. Four would need 952 and so fit at 980, but three is the limit.
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("columns");
        QTest::addColumn<double>("cardWidth");
        QTest::newRow("not measured") << 0.0 << 1 << 220.0;
        // A card is not made smaller than 220, even if that is wider than the space there is.
        QTest::newRow("narrower than a card") << 150.0 << 1 << 220.0;
        QTest::newRow("one card") << 463.0 << 1 << 463.0;
        QTest::newRow("two cards exactly") << 464.0 << 2 << 220.0;
        QTest::newRow("three cards exactly") << 708.0 << 3 << 220.0;
        QTest::newRow("the dashboard's widest column") << 980.0 << 3 << (980.0 - 48) / 3;
        QTest::newRow("never four") << 2000.0 << 3 << (2000.0 - 48) / 3;
    }
    void dashboardGridColumns()
    {
        QFETCH(double, width);
        QFETCH(int, columns);
        QFETCH(double, cardWidth);
        // Both grid functions work from the width alone, so the dashboard needs no view model and
        // no app state here.
        ApplicationsDashboardModel dashboard(nullptr, nullptr);
        QCOMPARE(dashboard.gridColumns(width), columns);
        QCOMPARE(dashboard.gridCardWidth(width), cardWidth);
    }

    // A folder whose name cannot be an address is a card titled with the folder's name,
    // whose Open button is off; a card with an address is titled with it and opens it.
    void dashboardCardOfASiteWithoutAnAddress()
    {
        // Filled in by hand, because makeSite() would make up an address from the name; here the
        // url field keeps its default.
        KestroSite::Fields fields;
        fields.site = QStringLiteral("café");
        fields.path = folder(QStringLiteral("cards/café"));
        auto unnamed = std::make_shared<KestroSite>(fields);
        auto shop = test::makeSite(QStringLiteral("shop"), folder(QStringLiteral("cards/shop")), QStringLiteral("https://shop.test"));
        test::TestAppState app;
        SitesViewModel vm;
        vm.setParkedSites({unnamed, shop});
        ApplicationsDashboardModel dashboard(&vm, app.state.get());
        QHash<QString, QVariantMap> cards;
        for (const QVariant &card : dashboard.recentCards())
            cards.insert(card.toMap().value(QStringLiteral("name")).toString(), card.toMap());
        QCOMPARE(cards.size(), 2);
        // The studio switch changes which address a card opens, but it must not give one to a site
        // that has none. Both settings are tried, and the cards are read again each time.
        for (bool studio : {false, true}) {
            app.state->setStudioEnabled(studio);
            cards.clear();
            for (const QVariant &card : dashboard.recentCards())
                cards.insert(card.toMap().value(QStringLiteral("name")).toString(), card.toMap());
            QCOMPARE(cards[QStringLiteral("café")].value(QStringLiteral("title")).toString(), QStringLiteral("café"));
            QCOMPARE(cards[QStringLiteral("café")].value(QStringLiteral("canOpen")).toBool(), false);
            QCOMPARE(cards[QStringLiteral("shop")].value(QStringLiteral("title")).toString(), QStringLiteral("shop.test"));
            QCOMPARE(cards[QStringLiteral("shop")].value(QStringLiteral("openLabel")).toString(), QStringLiteral("Open shop.test"));
            QCOMPARE(cards[QStringLiteral("shop")].value(QStringLiteral("canOpen")).toBool(), true);
        }
        // The disabled button is not the sole guard: openSite() itself has to do nothing for a
        // site without an address.
        dashboard.openSite(unnamed->id());
        QVERIFY(m_rec.opened.isEmpty());
    }

    // ---- inspector host ----
    void openingHandshake()
    {
        auto a = test::makeSite(QStringLiteral("a"), folder(QStringLiteral("host/a")));
        auto b = test::makeSite(QStringLiteral("b"), folder(QStringLiteral("host/b")));
        SitesViewModel vm;
        // Two timers can finish an opening, the view model's after 400 ms and the host's
        // placeholder after 100. Whichever comes first completes it, and one that comes late, for
        // a site that is no longer being opened, must change nothing.
        vm.setInspectorDelay(400);
        vm.setParkedSites({a, b});
        SiteInspectorModel host(&vm, nullptr);
        host.setOpeningDelay(100);
        QCOMPARE(host.state(), QStringLiteral("empty"));
        // The column is not visible yet, so the host first goes to the opening state. The address
        // and path of the coming site are already there for the placeholder to show.
        vm.openInspector(a);
        QCOMPARE(host.state(), QStringLiteral("opening"));
        QCOMPARE(host.openingUrl(), a->url());
        QCOMPARE(host.openingPath(), a->path());
        // B while A is opening: the column is visible, so B shows at once.
        vm.openInspector(b);
        QCOMPARE(host.state(), QStringLiteral("site"));
        QCOMPARE(host.siteId(), b->id());
        // Half a second is longer than both delays, so a late finish that still acted would have
        // brought a back by now.
        QTest::qWait(500); // both late finishes for A come and go
        QCOMPARE(host.siteId(), b->id());
        QCOMPARE(vm.selectedSite(), b);

        // The placeholder's own finish completes an opening.
        vm.setInspectorVisible(false);
        // Hiding the column and cancelling take the view model back to the start. If the column
        // still counted as visible, the next site would be shown at once, as b was above, and
        // there would be no opening to watch.
        vm.cancelInspectorOpening();
        vm.openInspector(a);
        QCOMPARE(host.state(), QStringLiteral("opening"));
        // The limit of 300 ms lies below the view model's 400, so reaching the site state in time
        // has to be the work of the host's own 100 ms timer.
        QVERIFY(test::waitFor([&] { return host.state() == QLatin1String("site"); }, 300));
        QCOMPARE(host.siteId(), a->id());
        QVERIFY(host.general());
        QVERIFY(host.services());
    }
    void closingWhileOpeningKeepsTheEarlierSelection()
    {
        auto a = test::makeSite(QStringLiteral("a"), folder(QStringLiteral("host2/a")));
        auto b = test::makeSite(QStringLiteral("b"), folder(QStringLiteral("host2/b")));
        SitesViewModel vm;
        vm.setInspectorDelay(100);
        vm.setParkedSites({a, b});
        // Gives the view model a selection that the cancelled opening has to leave alone. Opening
        // b must therefore not move the selection before it is finished.
        vm.select(a);
        SiteInspectorModel host(&vm, nullptr);
        host.setOpeningDelay(100);
        vm.openInspector(b);
        vm.setInspectorVisible(false);
        vm.cancelInspectorOpening();
        QVERIFY(!vm.inspectorOpening());
        // Both delays are 100 ms, so after 300 a finish that had missed the cancelling would have
        // selected b.
        QTest::qWait(300);
        QCOMPARE(vm.selectedSite(), a);
        QCOMPARE(host.siteId(), a->id());
    }
    void anotherSiteGetsFreshModels()
    {
        auto a = test::makeSite(QStringLiteral("a"), folder(QStringLiteral("host3/a")));
        auto b = test::makeSite(QStringLiteral("b"), folder(QStringLiteral("host3/b")));
        SitesViewModel vm;
        vm.setParkedSites({a, b});
        SiteInspectorModel host(&vm, nullptr);
        host.setSiteName(QStringLiteral("a"));
        QCOMPARE(host.state(), QStringLiteral("site"));
        // The composer holds what the user typed for a. The host has to make new models for b and
        // not point the old ones at it, or this draft would turn up under another site and could
        // be sent there.
        auto *composer = qobject_cast<InspectorPromptComposer *>(host.composer());
        QVERIFY(composer);
        composer->setPrompt(QStringLiteral("draft"));
        host.setSiteName(QStringLiteral("b"));
        auto *fresh = qobject_cast<InspectorPromptComposer *>(host.composer());
        QVERIFY(fresh && fresh != composer);
        QCOMPARE(fresh->prompt(), QString());
        // A name that no parked site has leads to the empty state with its prompt to select one;
        // the models of b must not stay on show.
        host.setSiteName(QStringLiteral("nobody"));
        QCOMPARE(host.state(), QStringLiteral("empty"));
        QCOMPARE(host.emptyTitle(), QStringLiteral("Select an application"));
    }
};

int main(int argc, char **argv)
{
    // Set ahead of the application object, which chooses its platform plugin while it is
    // constructed. The tests then need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ModelTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "tst_inspector_models.moc"
