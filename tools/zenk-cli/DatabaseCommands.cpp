#include "CliSupport.h"

#include "platform/ChildDescriptors.h"
#include "sites/SiteEnvFile.h"
#include "platform/SaveFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringDecoder>

namespace zenk::cli {

namespace {

struct Connection
{
    QString driver, host, port, username, password;
};

QString unquote(QString v)
{
    v = v.trimmed();
    if (v.size() >= 2 && ((v.front() == QLatin1Char('"') && v.back() == QLatin1Char('"'))
                          || (v.front() == QLatin1Char('\'') && v.back() == QLatin1Char('\''))))
        return v.mid(1, v.size() - 2);
    return v;
}

std::optional<QString> readText(const QString &path)
{
    auto bytes = readFile(path);
    if (!bytes)
        return std::nullopt;
    QStringDecoder dec(QStringDecoder::Utf8);
    QString t = dec(*bytes);
    if (dec.hasError())
        return std::nullopt;
    return t;
}

// The connection from "--env=" options when given, else from the site's .env.
// "--env=KEY" without a value takes the value from ZENK_ENV_KEY, so secrets
// never travel in argv.
Connection connectionFor(const Arguments &a, const QString &site)
{
    QMap<QString, QString> vars;
    if (!a.envOptions.isEmpty()) {
        for (const QString &opt : a.envOptions) {
            const qsizetype eq = opt.indexOf(QLatin1Char('='));
            if (eq < 0)
                vars.insert(opt, qEnvironmentVariable(("ZENK_ENV_" + opt).toUtf8().constData()));
            else
                vars.insert(opt.left(eq), opt.mid(eq + 1));
        }
    } else if (auto env = readText(SiteEnvFile::envPath(site))) {
        vars = SiteEnvFile::parseEnvLines(*env);
    }
    Connection c;
    c.driver = unquote(vars.value(QStringLiteral("DB_CONNECTION")));
    c.host = unquote(vars.value(QStringLiteral("DB_HOST"), QStringLiteral("127.0.0.1")));
    c.port = unquote(vars.value(QStringLiteral("DB_PORT")));
    c.username = unquote(vars.value(QStringLiteral("DB_USERNAME")));
    c.password = unquote(vars.value(QStringLiteral("DB_PASSWORD")));
    if (c.password == QLatin1String("null"))
        c.password.clear();
    return c;
}

bool validDatabaseName(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_-]{0,63}$"));
    return re.match(name).hasMatch();
}

// Runs a database client; the password goes in its environment.
std::expected<QString, QString> runClient(const QString &program, const QStringList &args, const QString &passwordVar,
                                          const QString &password)
{
    if (QStandardPaths::findExecutable(program).isEmpty())
        return std::unexpected(QStringLiteral("The %1 client is not installed.").arg(program));
    QProcess p;
    isolateChild(p);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!password.isEmpty())
        env.insert(passwordVar, password);
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return std::unexpected(QStringLiteral("%1 could not be started.").arg(program));
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        return std::unexpected(QStringLiteral("%1 did not answer in time.").arg(program));
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        const QString e = QString::fromUtf8(p.readAllStandardError()).trimmed();
        return std::unexpected(e.isEmpty() ? QStringLiteral("%1 failed.").arg(program) : e);
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

QStringList mysqlArgs(const Connection &c)
{
    QStringList args{QStringLiteral("--protocol=TCP"), QStringLiteral("-h"), c.host, QStringLiteral("--batch"),
                     QStringLiteral("--skip-column-names")};
    if (!c.port.isEmpty())
        args << QStringLiteral("-P") << c.port;
    if (!c.username.isEmpty())
        args << QStringLiteral("-u") << c.username;
    return args;
}

QStringList psqlArgs(const Connection &c)
{
    QStringList args{QStringLiteral("-h"), c.host, QStringLiteral("-d"), QStringLiteral("postgres"), QStringLiteral("-At"),
                     QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-w")};
    if (!c.port.isEmpty())
        args << QStringLiteral("-p") << c.port;
    if (!c.username.isEmpty())
        args << QStringLiteral("-U") << c.username;
    return args;
}

QString sqliteFolder(const QString &site) { return QDir(site).filePath(QStringLiteral("database")); }

std::expected<void, QString> createDatabase(const Connection &c, const QString &name, const QString &site)
{
    if (!validDatabaseName(name))
        return std::unexpected(QStringLiteral("Invalid database name: use letters, digits, \"_\" and \"-\" only."));
    if (c.driver == QLatin1String("mysql")) {
        auto r = runClient(QStringLiteral("mysql"),
                           mysqlArgs(c) << QStringLiteral("-e")
                                        << QStringLiteral("CREATE DATABASE IF NOT EXISTS `%1`").arg(name),
                           QStringLiteral("MYSQL_PWD"), c.password);
        if (!r)
            return std::unexpected(r.error());
        return {};
    }
    if (c.driver == QLatin1String("pgsql")) {
        auto exists = runClient(QStringLiteral("psql"),
                                psqlArgs(c) << QStringLiteral("-c")
                                            << QStringLiteral("SELECT 1 FROM pg_database WHERE datname = '%1'").arg(name),
                                QStringLiteral("PGPASSWORD"), c.password);
        if (!exists)
            return std::unexpected(exists.error());
        if (exists->trimmed() == QLatin1String("1"))
            return {};
        auto r = runClient(QStringLiteral("psql"), psqlArgs(c) << QStringLiteral("-c") << QStringLiteral("CREATE DATABASE \"%1\"").arg(name),
                           QStringLiteral("PGPASSWORD"), c.password);
        if (!r)
            return std::unexpected(r.error());
        return {};
    }
    if (c.driver == QLatin1String("sqlite")) {
        if (!QDir().mkpath(sqliteFolder(site)))
            return std::unexpected(QStringLiteral("Couldn't create ") + sqliteFolder(site));
        QFile f(QDir(sqliteFolder(site)).filePath(name + QLatin1String(".sqlite")));
        if (!f.exists() && !f.open(QIODevice::WriteOnly))
            return std::unexpected(QStringLiteral("Couldn't create ") + f.fileName());
        return {};
    }
    if (c.driver.isEmpty())
        return std::unexpected(QStringLiteral("The site has no database connection (DB_CONNECTION)."));
    return std::unexpected(QStringLiteral("Zenk can't manage %1 databases from the command line.").arg(c.driver));
}

std::expected<QStringList, QString> listDatabases(const Connection &c, const QString &site)
{
    QStringList names;
    if (c.driver == QLatin1String("mysql")) {
        auto r = runClient(QStringLiteral("mysql"), mysqlArgs(c) << QStringLiteral("-e") << QStringLiteral("SHOW DATABASES"),
                           QStringLiteral("MYSQL_PWD"), c.password);
        if (!r)
            return std::unexpected(r.error());
        static const QStringList system{"information_schema", "mysql", "performance_schema", "sys"};
        for (const QString &line : r->split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (!system.contains(line.trimmed()))
                names << line.trimmed();
        return names;
    }
    if (c.driver == QLatin1String("pgsql")) {
        auto r = runClient(QStringLiteral("psql"),
                           psqlArgs(c) << QStringLiteral("-c")
                                       << QStringLiteral("SELECT datname FROM pg_database WHERE NOT datistemplate ORDER BY 1"),
                           QStringLiteral("PGPASSWORD"), c.password);
        if (!r)
            return std::unexpected(r.error());
        for (const QString &line : r->split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            names << line.trimmed();
        return names;
    }
    if (c.driver == QLatin1String("sqlite")) {
        QDir dir(sqliteFolder(site));
        for (const QFileInfo &fi : dir.entryInfoList({QStringLiteral("*.sqlite")}, QDir::Files, QDir::Name))
            names << fi.completeBaseName();
        return names;
    }
    if (c.driver.isEmpty())
        return std::unexpected(QStringLiteral("The site has no database connection (DB_CONNECTION)."));
    return std::unexpected(QStringLiteral("Zenk can't manage %1 databases from the command line.").arg(c.driver));
}

QJsonObject failure(const QString &text)
{
    return {{QStringLiteral("success"), false}, {QStringLiteral("error"), text}};
}

QJsonObject success()
{
    return {{QStringLiteral("success"), true}};
}

} // namespace

int cmdDbCreate(const Arguments &a)
{
    const QString name = a.positional.value(0);
    if (name.isEmpty() || a.positional.value(1).isEmpty()) {
        printJson(failure(QStringLiteral("Usage: zenk db:create --json -- <name> <site>")));
        return 1;
    }
    // The site by its name (as the help shows it) or by its folder.
    const auto folder = siteOrFolder(a.positional.value(1));
    if (!folder) {
        printJson(failure(folder.error()));
        return 1;
    }
    const QString site = *folder;
    auto made = createDatabase(connectionFor(a, site), name, site);
    printJson(made ? success() : failure(made.error()));
    return made ? 0 : 1;
}

int cmdDbList(const Arguments &a)
{
    if (a.positional.value(0).isEmpty()) {
        printJson({{QStringLiteral("error"), QStringLiteral("Usage: zenk db:list <site> --json")}});
        return 1;
    }
    const auto folder = siteOrFolder(a.positional.value(0));
    if (!folder) {
        printJson({{QStringLiteral("error"), folder.error()}});
        return 1;
    }
    const QString site = *folder;
    auto names = listDatabases(connectionFor(a, site), site);
    if (!names) {
        printJson({{QStringLiteral("error"), names.error()}});
        return 1;
    }
    printJson({{QStringLiteral("databases"), QJsonArray::fromStringList(*names)}});
    return 0;
}

int cmdDbUse(const Arguments &a)
{
    const QString name = a.positional.value(0);
    if (name.isEmpty() || a.positional.value(1).isEmpty()) {
        printJson(failure(QStringLiteral("Usage: zenk db:use --json [--create] -- <name> <site>")));
        return 1;
    }
    const auto folder = siteOrFolder(a.positional.value(1));
    if (!folder) {
        printJson(failure(folder.error()));
        return 1;
    }
    const QString site = *folder;
    if (!validDatabaseName(name)) {
        printJson(failure(QStringLiteral("Invalid database name: use letters, digits, \"_\" and \"-\" only.")));
        return 1;
    }
    const QString envPath = SiteEnvFile::envPath(site);
    const auto text = readText(envPath);
    if (!text) {
        printJson(failure(QStringLiteral("The site has no readable .env file.")));
        return 1;
    }
    Arguments fromSite = a;
    fromSite.envOptions.clear();
    const Connection c = connectionFor(fromSite, site);
    if (a.has(QStringLiteral("create"))) {
        if (auto made = createDatabase(c, name, site); !made) {
            printJson(failure(made.error()));
            return 1;
        }
    }
    const QString value = c.driver == QLatin1String("sqlite") ? QStringLiteral("database/") + name + QLatin1String(".sqlite") : name;
    const QString key = QStringLiteral("DB_DATABASE");
    const QString updated = SiteEnvFile::value(key, *text) ? SiteEnvFile::replaceLines(key, value, *text)
                                                          : SiteEnvFile::appendLine(key, value, *text);
    if (auto w = SiteEnvFile::writeEnvFile(envPath, updated.toUtf8()); !w) {
        printJson(failure(QStringLiteral("Failed to update .env: ") + w.error()));
        return 1;
    }
    warnWhenReadableByOthers(envPath);
    printJson(success());
    return 0;
}

std::expected<WorkspaceDatabase, QString> provisionWorkspaceDatabase(const QString &parentFolder, const QString &workspaceFolder,
                                                                     const QString &mode, const QString &name)
{
    Arguments none;
    const Connection c = connectionFor(none, parentFolder);
    WorkspaceDatabase result{c.driver, std::nullopt};
    if (mode == QLatin1String("shared"))
        return result;
    if (c.driver.isEmpty())
        return std::unexpected(QStringLiteral("The site has no database connection (DB_CONNECTION), so the workspace "
                                              "cannot have a database of its own."));
    if (auto made = createDatabase(c, name, workspaceFolder); !made)
        return std::unexpected(made.error());
    result.name = name;
    if (mode == QLatin1String("clone")) {
        const QString parentDb = unquote(SiteEnvFile::parseEnvLines(readText(SiteEnvFile::envPath(parentFolder)).value_or(QString()))
                                             .value(QStringLiteral("DB_DATABASE")));
        if (parentDb.isEmpty())
            return std::unexpected(QStringLiteral("The site names no database (DB_DATABASE) to copy."));
        if (c.driver == QLatin1String("sqlite")) {
            const QString source = QFileInfo(parentDb).isAbsolute() ? parentDb : QDir(parentFolder).filePath(parentDb);
            const QString target = QDir(sqliteFolder(workspaceFolder)).filePath(name + QLatin1String(".sqlite"));
            QFile::remove(target);
            if (!QFile::copy(source, target))
                return std::unexpected(QStringLiteral("Couldn't copy the database %1.").arg(source));
        } else if (c.driver == QLatin1String("mysql") || c.driver == QLatin1String("pgsql")) {
            // The dump client's output goes straight into the loading client.
            const bool my = c.driver == QLatin1String("mysql");
            const QString dumper = my ? QStringLiteral("mysqldump") : QStringLiteral("pg_dump");
            const QString loader = my ? QStringLiteral("mysql") : QStringLiteral("psql");
            for (const QString &program : {dumper, loader})
                if (QStandardPaths::findExecutable(program).isEmpty())
                    return std::unexpected(QStringLiteral("The %1 client is not installed.").arg(program));
            QStringList dumpArgs, loadArgs;
            if (my) {
                dumpArgs = QStringList{QStringLiteral("--protocol=TCP"), QStringLiteral("-h"), c.host};
                if (!c.port.isEmpty()) dumpArgs << QStringLiteral("-P") << c.port;
                if (!c.username.isEmpty()) dumpArgs << QStringLiteral("-u") << c.username;
                dumpArgs << QStringLiteral("--") << parentDb;
                loadArgs = mysqlArgs(c) << QStringLiteral("--") << name;
            } else {
                dumpArgs = QStringList{QStringLiteral("-h"), c.host, QStringLiteral("-w"), QStringLiteral("--no-owner")};
                if (!c.port.isEmpty()) dumpArgs << QStringLiteral("-p") << c.port;
                if (!c.username.isEmpty()) dumpArgs << QStringLiteral("-U") << c.username;
                dumpArgs << QStringLiteral("-d") << parentDb;
                loadArgs = psqlArgs(c);
                loadArgs[loadArgs.indexOf(QStringLiteral("postgres"))] = name;
            }
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            if (!c.password.isEmpty())
                env.insert(my ? QStringLiteral("MYSQL_PWD") : QStringLiteral("PGPASSWORD"), c.password);
            QProcess dump, load;
            dump.setProcessEnvironment(env);
            load.setProcessEnvironment(env);
            dump.setStandardOutputProcess(&load);
            load.setStandardOutputFile(QProcess::nullDevice());
            dump.start(dumper, dumpArgs);
            load.start(loader, loadArgs);
            const bool finished = dump.waitForFinished(600000) && load.waitForFinished(600000);
            if (!finished || dump.exitCode() != 0 || load.exitCode() != 0) {
                const QString why = QString::fromUtf8(dump.readAllStandardError() + load.readAllStandardError()).trimmed();
                return std::unexpected(QStringLiteral("Couldn't copy the database %1: %2").arg(parentDb, why.isEmpty() ? QStringLiteral("the copy failed") : why));
            }
        } else {
            return std::unexpected(QStringLiteral("Zenk can't copy %1 databases from the command line.").arg(c.driver));
        }
    }
    // The workspace's own .env names its database.
    const QString envPath = SiteEnvFile::envPath(workspaceFolder);
    const QString text = readText(envPath).value_or(QString());
    const QString value = c.driver == QLatin1String("sqlite") ? QStringLiteral("database/") + name + QLatin1String(".sqlite") : name;
    const QString key = QStringLiteral("DB_DATABASE");
    const QString updated = SiteEnvFile::value(key, text) ? SiteEnvFile::replaceLines(key, value, text)
                                                         : SiteEnvFile::appendLine(key, value, text);
    if (auto w = SiteEnvFile::writeEnvFile(envPath, updated.toUtf8()); !w)
        return std::unexpected(QStringLiteral("Failed to update .env: ") + w.error());
    warnWhenReadableByOthers(envPath);
    return result;
}

} // namespace zenk::cli
