// The agent's first prompt for a project created from a description.
#include "wizard/StarterKitPrompt.h"

#include <QtTest>

using namespace zenk;

namespace {

// Ends in a space, and the tail starts with one, so the sentences placed between them carry no
// outer spaces of their own.
const QString intro = QStringLiteral("This Torvane application was just created with `torvane new`, using ");
// Ends in an empty line, after which the user's description follows unchanged as the last part of
// the prompt.
const QString tail = QStringLiteral(
    " Look at the existing code first and build on it rather than replacing it.\n\nBuild what I describe below: add the "
    "routes, models, migrations, views and components it needs, and run the migrations you create. Use the "
    "`RefreshPreview` MCP tool to reload the preview once you're done.\n\n");

// Sets each option the sentences depend on, so a row differs from another only in what it passes.
ProjectScaffolder::Options options(const QString& kit, const QString& auth, const QString& database, bool teams, bool volt)
{
    ProjectScaffolder::Options o;
    o.starterKit = kit;
    o.authProvider = auth;
    o.database = database;
    o.teams = teams;
    o.useVolt = volt;
    // Set for every kit, not just "custom": the other rows thereby show that the name is ignored
    // unless the custom kit is chosen.
    o.customStarterKit = QStringLiteral("acme/kit");
    return o;
}

} // namespace

// One case fixes the whole prompt, with its order and joins: intro, kit, what is in place,
// database, tail, description. The table then checks the three variable sentences one by one, so a
// wrong wording is reported under the sentence it belongs to.
class StarterKitPromptTest : public QObject {
    Q_OBJECT
private slots:
    void wholePrompt()
    {
        const QString prompt = starterKitKickoffPrompt(QStringLiteral("A todo app"), options("react", "torvane", "pgsql", false, true));
        QCOMPARE(prompt, intro + "the React starter kit (Inertia, React, TypeScript and Tailwind). "
                             "The starter kit's authentication, dashboard and settings pages are already in place. "
                             "It uses PostgreSQL, with the connection in `.env`. Make sure the database exists and is "
                             "migrated before you rely on it."
                             + tail + "A todo app");
        // An empty description leaves the prompt ending in the two line breaks.
        QVERIFY(starterKitKickoffPrompt(QString(), options("vue", "torvane", "sqlite", false, true)).endsWith(tail));
    }

    // The rows cover the choices that override one another: the kit decides first, then the
    // authentication, and only then do teams and volt count.
    void pieces_data()
    {
        QTest::addColumn<QString>("kit");
        QTest::addColumn<QString>("auth");
        QTest::addColumn<QString>("database");
        QTest::addColumn<bool>("teams");
        QTest::addColumn<bool>("volt");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("databaseText");
        const QString sqlite = "It uses SQLite, already set up and migrated.";
        const QString withTeams = "The starter kit's authentication, dashboard, settings pages and team support are already in place.";
        const QString plain = "The starter kit's authentication, dashboard and settings pages are already in place.";
        // Teams is on, yet without a starter kit there is nothing in place to mention, so the flag
        // has no effect.
        QTest::newRow("none, sqlite") << "none" << "torvane" << "sqlite" << true << true
                                      << "no starter kit (Orvish views and Tailwind)" << "No feature code exists yet." << sqlite;
        QTest::newRow("custom") << "custom" << "torvane" << "mysql" << false << true << "the custom starter kit `acme/kit`"
                                << "The starter kit's code is already in place."
                                << "It uses MySQL, with the connection in `.env`. Make sure the database exists and is migrated before you rely on it.";
        // Same kit and teams flag as the next row; only volt differs. Class components drop the
        // team support from the sentence.
        QTest::newRow("livewire class components: teams do not apply")
            << "livewire" << "torvane" << "mariadb" << true << false
            << "the Livewire starter kit (Livewire class components and Tailwind)" << plain
            << "It uses MariaDB, with the connection in `.env`. Make sure the database exists and is migrated before you rely on it.";
        QTest::newRow("livewire volt with teams") << "livewire" << "torvane" << "sqlsrv" << true << true
                                                  << "the Livewire starter kit (Livewire single-file components and Tailwind)"
                                                  << withTeams
                                                  << "It uses SQL Server, with the connection in `.env`. Make sure the database exists and is migrated before you rely on it.";
        // Two rules in one row: WorkOS replaces the authentication wording and leaves out teams
        // although the flag is on, and an unknown database name falls back to the SQLite sentence.
        QTest::newRow("workos whatever the teams flag")
            << "svelte" << "workos" << "weird" << true << true << "the Svelte starter kit (Inertia, Svelte, TypeScript and Tailwind)"
            << "The starter kit's dashboard and settings pages are already in place, with authentication through WorkOS AuthKit." << sqlite;
        // Volt is off here too, but the text still says single-file components: the class
        // components row needs volt off together with the "torvane" authentication.
        QTest::newRow("no authentication") << "livewire" << "none" << "sqlite" << true << false
                                           << "the Livewire starter kit (Livewire single-file components and Tailwind)"
                                           << "The starter kit's layout and components are already in place, without authentication." << sqlite;
    }
    void pieces()
    {
        QFETCH(QString, kit);
        QFETCH(QString, auth);
        QFETCH(QString, database);
        QFETCH(bool, teams);
        QFETCH(bool, volt);
        const auto o = options(kit, auth, database, teams, volt);
        // QTEST fetches the expected value from the named column itself, which is why these three
        // have no QFETCH above.
        QTEST(starterKitDescription(o), "description");
        QTEST(scaffoldStatusSentence(o), "status");
        QTEST(databaseSentence(o), "databaseText");
    }
};

// Only strings are built and compared, so no GUI application is created.
QTEST_GUILESS_MAIN(StarterKitPromptTest)
#include "tst_starterkit_prompt.moc"
