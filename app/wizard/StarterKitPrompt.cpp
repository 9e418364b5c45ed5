/*
 * Builds the English text that opens a coding agent's first prompt from the options a project was
 * scaffolded with. Three helpers each turn part of the options into a fragment: the kit as a noun
 * phrase, then the existing code and the database as full sentences. The last function joins them
 * in that order, adds fixed working instructions and puts the user's text at the end. Nothing is
 * stored, so the result depends on the arguments alone.
 */
#include "wizard/StarterKitPrompt.h"

namespace zenk {

// Returns a phrase without a closing full stop, because the caller places it after "using " and
// ends the sentence itself. Any value not matched here, "none" included, reads as no starter kit.
QString starterKitDescription(const ProjectScaffolder::Options& o)
{
    const QString& kit = o.starterKit;
    if (kit == QLatin1String("react"))
        return QStringLiteral("the React starter kit (Inertia, React, TypeScript and Tailwind)");
    if (kit == QLatin1String("vue"))
        return QStringLiteral("the Vue starter kit (Inertia, Vue, TypeScript and Tailwind)");
    if (kit == QLatin1String("svelte"))
        return QStringLiteral("the Svelte starter kit (Inertia, Svelte, TypeScript and Tailwind)");
    if (kit == QLatin1String("livewire")) {
        // Class components are named only when the provider is "torvane" and Volt is off; every
        // other Livewire combination is described as single-file components.
        if (o.authProvider == QLatin1String("torvane") && !o.useVolt)
            return QStringLiteral("the Livewire starter kit (Livewire class components and Tailwind)");
        return QStringLiteral("the Livewire starter kit (Livewire single-file components and Tailwind)");
    }
    if (kit == QLatin1String("custom"))
        return QStringLiteral("the custom starter kit `") + o.customStarterKit + QLatin1Char('`');
    return QStringLiteral("no starter kit (Orvish views and Tailwind)");
}

QString scaffoldStatusSentence(const ProjectScaffolder::Options& o)
{
    // The order matters: "none" and "custom" answer before the authentication provider is looked
    // at, so that option never affects their sentence. Likewise a WorkOS project with teams on
    // gets the WorkOS sentence, with no mention of teams.
    if (o.starterKit == QLatin1String("none"))
        return QStringLiteral("No feature code exists yet.");
    if (o.starterKit == QLatin1String("custom"))
        return QStringLiteral("The starter kit's code is already in place.");
    if (o.authProvider == QLatin1String("none"))
        return QStringLiteral("The starter kit's layout and components are already in place, without authentication.");
    if (o.authProvider == QLatin1String("workos"))
        return QStringLiteral("The starter kit's dashboard and settings pages are already in place, with authentication "
                              "through WorkOS AuthKit.");
    if (o.teams && o.supportsTeams())
        return QStringLiteral("The starter kit's authentication, dashboard, settings pages and team support are already in place.");
    return QStringLiteral("The starter kit's authentication, dashboard and settings pages are already in place.");
}

QString databaseSentence(const ProjectScaffolder::Options& o)
{
    QString name;
    if (o.database == QLatin1String("mysql"))
        name = QStringLiteral("MySQL");
    else if (o.database == QLatin1String("mariadb"))
        name = QStringLiteral("MariaDB");
    else if (o.database == QLatin1String("pgsql"))
        name = QStringLiteral("PostgreSQL");
    else if (o.database == QLatin1String("sqlsrv"))
        name = QStringLiteral("SQL Server");
    // An empty name stands for SQLite, so an unrecognised database value gets this sentence too.
    if (name.isEmpty())
        return QStringLiteral("It uses SQLite, already set up and migrated.");
    return QStringLiteral("It uses ") + name
           + QStringLiteral(", with the connection in `.env`. Make sure the database exists and is migrated before you rely on it.");
}

QString starterKitKickoffPrompt(const QString& userPrompt, const ProjectScaffolder::Options& options)
{
    // The separators rely on the fragments' endings: ". " closes the kit phrase, while the two
    // sentences bring their own full stops and need just a space.
    return QStringLiteral("This Torvane application was just created with `torvane new`, using ") + starterKitDescription(options)
           + QStringLiteral(". ") + scaffoldStatusSentence(options) + QLatin1Char(' ') + databaseSentence(options)
           + QStringLiteral(" Look at the existing code first and build on it rather than replacing it.\n\n"
                            "Build what I describe below: add the routes, models, migrations, views and components it needs, "
                            "and run the migrations you create. Use the `RefreshPreview` MCP tool to reload the preview once "
                            "you're done.\n\n")
           + userPrompt;
}

} // namespace zenk
