// zenk mcp:install --global and mcp:uninstall --global for the agent that keeps its
// servers in a TOML file: the "zenk" table is added and removed as text, everything
// else in the file stays as the user wrote it.
#include "SitesFixture.h"

#include "core/Paths.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

using namespace zenk;
using namespace sitestest;

namespace {

// ZENK_BUILD_BIN has to name the folder that holds the built tool; when it is unset the path
// becomes "/zenk" and the process does not start.
QString cli() { return qEnvironmentVariable("ZENK_BUILD_BIN") + "/zenk"; }
QString config() { return QDir::homePath() + "/.codex/config.toml"; }

// Runs the tool and parses the last non-empty line of its standard output as JSON, so lines
// printed before the answer do no harm. A tool that does not start, prints nothing or ends with
// something other than a JSON object gives an empty object, which the callers then see as missing
// values.
QJsonObject run(const QStringList& args)
{
    QProcess p;
    p.start(cli(), args);
    p.waitForFinished(30000);
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? QJsonObject{} : QJsonDocument::fromJson(lines.last().toUtf8()).object();
}

// "absent" is returned both when the entry itself says so and when the answer holds no entry for
// "codex", an empty answer included.
QString codexStatus(const QJsonObject& answer)
{
    for (const QJsonValue& r : answer.value("results").toArray())
        if (r.toObject().value("id").toString() == "codex")
            return r.toObject().value("status").toString();
    return "absent";
}

} // namespace

class SitesMcpCodexTest : public QObject {
    Q_OBJECT

private slots:
    // The folder is removed and not made again: its presence is what tells the tool that the agent
    // is there, so a test that wants it has to create it.
    void init() { QDir(QDir::homePath() + "/.codex").removeRecursively(); }

    void installAndUninstall_data()
    {
        QTest::addColumn<QByteArray>("before"); // null: no file (the folder exists)
        QTest::addColumn<QString>("installStatus");
        QTest::addColumn<QByteArray>("afterUninstall");
        QTest::newRow("no file") << QByteArray() << "installed" << QByteArray("");
        QTest::newRow("other settings and comments")
            << QByteArray("# my settings\nmodel = \"o3\"\n\n[mcp_servers.other]\ncommand = \"x\" # keep\n")
            << "installed" << QByteArray("# my settings\nmodel = \"o3\"\n\n[mcp_servers.other]\ncommand = \"x\" # keep\n");
        // Uninstalling takes the table together with its env sub-table and the blank lines after
        // them, so the text left begins at the next table.
        QTest::newRow("already there with a sub-table")
            << QByteArray("[mcp_servers.zenk]\ncommand = \"old\"\n\n[mcp_servers.zenk.env]\nA = \"1\"\n\n[profiles.fast]\nmodel = \"m\"\n")
            << "unchanged" << QByteArray("[profiles.fast]\nmodel = \"m\"\n");
    }

    void installAndUninstall()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, installStatus);
        QFETCH(QByteArray, afterUninstall);
        QDir().mkpath(QDir::homePath() + "/.codex");
        if (!before.isNull())
            QVERIFY(writeText(config(), before));

        const QJsonObject installed = run({"mcp:install", "--global", "--json"});
        QCOMPARE(codexStatus(installed), installStatus);
        const QByteArray text = readText(config());
        QVERIFY(text.contains("[mcp_servers.zenk]"));
        if (installStatus == "installed") {
            // The table is added behind the user's text, so the earlier bytes must still open the
            // file unchanged.
            QVERIFY(text.startsWith(before));
            QVERIFY(text.contains("command = \"" + (Paths::binPath() + "zenk-mcp").toUtf8() + "\"\nargs = []\n"));
        }
        QVERIFY(run({"mcp:status", "--json"}).value("global").toObject().value("installed").toArray().contains("codex"));
        QCOMPARE(run({"mcp:status", "--json"}).value("agents").toObject().value("codex").toString(), QStringLiteral("Codex"));

        // Also run for the row that was "unchanged": a table the user already had is removed as
        // well.
        QCOMPARE(codexStatus(run({"mcp:uninstall", "--global", "--json"})), QStringLiteral("removed"));
        QCOMPARE(readText(config()), afterUninstall);
        QVERIFY(!run({"mcp:status", "--json"}).value("global").toObject().value("installed").toArray().contains("codex"));
        QCOMPARE(codexStatus(run({"mcp:uninstall", "--global", "--json"})), QStringLiteral("absent"));
    }

    void withoutTheAgentNothingIsWritten()
    {
        run({"mcp:install", "--global", "--json"});
        QVERIFY(!QFileInfo::exists(config()));
    }
};

QTEST_GUILESS_MAIN(SitesMcpCodexTest)
#include "tst_sites_mcpcodex.moc"
