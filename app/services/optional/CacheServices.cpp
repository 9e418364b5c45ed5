/*
 * Turns a stored service record into the command line and environment that start its server. Each
 * prepareLaunch() first resolves the folders, programs or login it depends on and returns the
 * first error instead of a Launch, so a server is not started half configured. Redis and Valkey
 * share one path that writes the password into their configuration file before the command is
 * built; MinIO, RustFS, Meilisearch and Typesense get their secrets through environment variables.
 * Vortel has no login here and runs as a PHP application, whose dependencies composer must install
 * in initialize() before a launch can work.
 */
#include "services/optional/CacheServices.h"

#include "core/Paths.h"
#include "platform/Log.h"
#include "platform/SaveFile.h"
#include "platform/ShellQuote.h"
#include "runtimes/PhpVersion.h"
#include "services/optional/DatabaseServices.h"
#include "services/optional/ServiceCredentials.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThreadPool>

namespace zenk {

namespace {

// The application's environment plus `extra`: the servers that read a secret from their
// environment still need PATH, HOME and the locale.
Environment withVariables(const Environment& extra)
{
    // Copied first and then overlaid, so a variable in `extra` replaces one of the same name that
    // the application inherited.
    Environment env = Shell::currentEnvironment();
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        env.insert(it.key(), it.value());
    return env;
}

} // namespace

// --- Redis, Valkey ---

Redis::Redis(const StoredService& record, QObject* parent) : Redis(record, QStringLiteral("redis"), parent) {}

// Valkey comes through here with its own program name, which decides the configuration file's name
// and the binaries listed below. Without an instance folder m_configFile stays empty, and
// writeDefaultConfigFile() then does nothing.
Redis::Redis(const StoredService& record, const QString& program, QObject* parent)
    : ExtraService(record, parent), m_program(program)
{
    if (const auto f = instanceFolder())
        m_configFile = *f + u'/' + program + QStringLiteral(".conf");
}

void Redis::writeDefaultConfigFile() const
{
    if (!m_configFile.isEmpty())
        writeDefaultFile(m_configFile, QStringLiteral("bind 127.0.0.1"), m_program + QStringLiteral(".conf"));
}

QString Redis::withPassword(const QString& text, const QString& password)
{
    // The directive must start the line, leading blanks aside, so a commented "# requirepass x" is
    // kept. The space or line end after the word keeps longer words that merely begin with it from
    // matching.
    static const QRegularExpression directive(QStringLiteral("^\\s*requirepass(\\s|$)"),
                                              QRegularExpression::CaseInsensitiveOption);
    QStringList lines = text.split(u'\n');
    lines.removeIf([](const QString& line) { return directive.match(line).hasMatch(); });
    // Without this, the empty piece that split() yields after a final newline would add one blank
    // line at each rewrite, and the text would never compare equal.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    lines << QStringLiteral("requirepass ") + password;
    return lines.join(u'\n') + u'\n';
}

std::expected<void, QString> Redis::requirePassword(bool earlierFile) const
{
    const auto login = ServiceCredentials::forService(storedService());
    if (!login)
        return std::unexpected(login.error());
    const auto current = readFile(m_configFile);
    const QString before = current ? QString::fromUtf8(*current) : QString();
    const QString after = withPassword(before, login->password);
    if (current && before == after) {
        // The text is already right, but the mode may not be: the file holds the password, so it
        // is narrowed to its owner even when nothing is written.
        QFile::setPermissions(m_configFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return {};
    }
    if (auto saved = saveToFile(m_configFile, after.toUtf8(), QFileDevice::ReadOwner | QFileDevice::WriteOwner); !saved)
        return std::unexpected(saved.error());
    static const QRegularExpression anyPassword(QStringLiteral("^\\s*requirepass\\s"),
                                                QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    // `before` is the text from before the rewrite; `after` would match in any case. Only a file
    // of an earlier start without a password gets the notice, because sites bound to that server
    // have been connecting without one and need the login now.
    if (earlierFile && !anyPassword.match(before).hasMatch()) {
        logLine(QStringLiteral("%1 now requires a password (%2)").arg(storedService().name, m_configFile));
        passLoginToBoundSites();
    }
    return {};
}

std::expected<QString, QString> Redis::prepareConfigFile()
{
    // Passes false, as no login is read from the basis here: requirePassword() fetches it itself.
    // The launches below that use basis->login pass true.
    const auto basis = launchBasis(false);
    if (!basis)
        return std::unexpected(basis.error());
    // Must be asked before the default file is written. Afterwards the file exists on a first
    // start too, and a new service would be announced as an old one that has just gained a
    // password.
    const bool earlierFile = QFileInfo::exists(m_configFile);
    writeDefaultConfigFile();
    // A failure here ends the start, so the server does not come up without its password.
    if (auto secured = requirePassword(earlierFile); !secured)
        return std::unexpected(QStringLiteral("%1 is not started: its password cannot be set: %2").arg(storedService().name, secured.error()));
    return basis->instance;
}

// Options after the configuration file override what it says, so the stored port wins over one
// written there. With "--daemonize no" the server stays in the foreground as the process that was
// launched, rather than forking away from it.
std::expected<ExtraService::Launch, QString> Redis::prepareLaunch()
{
    const auto f = prepareConfigFile();
    if (!f)
        return std::unexpected(f.error());
    // --dir keeps the snapshot in the instance folder (the runner's working folder is the
    // product's bin folder); the loopback bind is repeated for an edited file.
    return Launch{{binaryPath(QStringLiteral("bin/redis-server")), m_configFile, QStringLiteral("--port"), storedService().port,
                   QStringLiteral("--daemonize"), QStringLiteral("no"), QStringLiteral("--dir"), *f,
                   QStringLiteral("--bind"), QStringLiteral("127.0.0.1")},
                  {}};
}

// Built from m_program so that Valkey inherits this list and the next one: "valkey" gives
// bin/valkey-server and bin/valkey-cli.
QStringList Redis::serverBinaries() const { return binariesIn({QStringLiteral("bin/") + m_program + QStringLiteral("-server")}); }

QStringList Redis::linkedBinaries() const
{
    return binariesIn({QStringLiteral("bin/") + m_program + QStringLiteral("-server"),
                       QStringLiteral("bin/") + m_program + QStringLiteral("-cli")});
}

QList<ExternalAppInfo> Redis::externalApps() const { return {tablePlusApp()}; }

Valkey::Valkey(const StoredService& record, QObject* parent) : Redis(record, QStringLiteral("valkey"), parent) {}

std::expected<ExtraService::Launch, QString> Valkey::prepareLaunch()
{
    const auto f = prepareConfigFile();
    if (!f)
        return std::unexpected(f.error());
    Launch launch{{binaryPath(QStringLiteral("bin/valkey-server")), m_configFile, QStringLiteral("--dir"), *f,
                   QStringLiteral("--port"), storedService().port, QStringLiteral("--loglevel"), QStringLiteral("verbose"),
                   QStringLiteral("--daemonize"), QStringLiteral("no"), QStringLiteral("--bind"), QStringLiteral("127.0.0.1")},
                  {}};
    // The logged command names only the configuration file, not the password in it; a secret added
    // to the arguments would end up in the log.
    logLine(launch.commandLine());
    return launch;
}

// --- MinIO ---

MinIO::MinIO(const StoredService& record, QObject* parent) : ExtraService(record, parent) {}

std::expected<ExtraService::Launch, QString> MinIO::prepareLaunch()
{
    const auto basis = launchBasis(true);
    if (!basis)
        return std::unexpected(basis.error());
    setDashboard(QStringLiteral("http://localhost:") + storedService().port);
    // The last argument is the folder the objects are stored in. HOME points there as well, so
    // what the server keeps under its home stays with the instance and out of the user's own home.
    return Launch{{serverBinaries().value(0), QStringLiteral("server"), QStringLiteral("--config-dir"), basis->binaries,
                   QStringLiteral("--address"), QStringLiteral("127.0.0.1:") + storedService().port, basis->instance},
                  {{QStringLiteral("HOME"), basis->instance},
                   {QStringLiteral("MINIO_ROOT_USER"), basis->login.user},
                   {QStringLiteral("MINIO_ROOT_PASSWORD"), basis->login.password}}};
}

std::expected<void, QString> MinIO::initialize() { return prepareSecureProxy(); }

QStringList MinIO::serverBinaries() const { return binariesIn({QStringLiteral("minio-") + machineArchitecture()}); }

QStringList MinIO::linkedBinaries() const { return serverBinaries(); }

// --- RustFS ---

RustFS::RustFS(const StoredService& record, QObject* parent) : ExtraService(record, parent) {}

int RustFS::consolePort(const QString& port)
{
    // `ok` stays false when the text does not match and when toLongLong() overflows, and both
    // cases fall back to 9000. So "9000" and "+9000" give 9001, "9100" gives 9101, and "" or "90a"
    // give 9001.
    bool ok = false;
    QString text = port;
    if (text.startsWith(u'+'))
        text.remove(0, 1);
    static const QRegularExpression whole(QStringLiteral("^-?[0-9]+$"));
    const qlonglong value = whole.match(text).hasMatch() ? text.toLongLong(&ok) : 0;
    return int((ok ? value : 9000) + 1);
}

std::expected<ExtraService::Launch, QString> RustFS::prepareLaunch()
{
    const auto basis = launchBasis(true);
    if (!basis)
        return std::unexpected(basis.error());
    const QString& f = basis->instance;
    const QString console = QString::number(consolePort(storedService().port));
    // The dashboard is the console on its own port, not the S3 address: with port 9000 the link
    // opens 9001.
    setDashboard(QStringLiteral("http://localhost:") + console);
    QDir().mkpath(f + QStringLiteral("/data"));
    // The server is given the relative folder "data", which resolves to the one made above only
    // because of the cd. exec replaces the shell with the server, so the launched process id is
    // the server's own and a signal sent to it reaches the server. The folder is quoted since its
    // path may hold spaces.
    const QString inner = QStringLiteral("cd ") + shellQuote(f) + QStringLiteral(" && exec ")
                          + shellJoin({binaryPath(QStringLiteral("rustfs")), QStringLiteral("server"), QStringLiteral("--address"),
                                       QStringLiteral("127.0.0.1:") + storedService().port, QStringLiteral("--console-enable"),
                                       QStringLiteral("--console-address"), QStringLiteral("127.0.0.1:") + console,
                                       QStringLiteral("data")});
    return Launch{{QStringLiteral("/bin/sh"), QStringLiteral("-c"), inner},
                  {{QStringLiteral("HOME"), f},
                   {QStringLiteral("RUSTFS_ACCESS_KEY"), basis->login.user},
                   {QStringLiteral("RUSTFS_SECRET_KEY"), basis->login.password}}};
}

std::expected<void, QString> RustFS::initialize() { return prepareSecureProxy(); }

QStringList RustFS::serverBinaries() const { return binariesIn({QStringLiteral("rustfs")}); }

QStringList RustFS::linkedBinaries() const { return serverBinaries(); }

// --- Meilisearch ---

Meilisearch::Meilisearch(const StoredService& record, QObject* parent) : ExtraService(record, parent) {}

std::expected<ExtraService::Launch, QString> Meilisearch::prepareLaunch()
{
    const auto basis = launchBasis(true);
    if (!basis)
        return std::unexpected(basis.error());
    setDashboard(QStringLiteral("http://localhost:") + storedService().port);
    // The master key travels in the environment, merged into the application's own by
    // withVariables(), and so stays out of the argument list.
    return Launch{{serverBinaries().value(0), QStringLiteral("--http-addr"), QStringLiteral("127.0.0.1:") + storedService().port,
                   QStringLiteral("--db-path=") + basis->instance},
                  withVariables({{QStringLiteral("MEILI_MASTER_KEY"), basis->login.password}})};
}

QStringList Meilisearch::serverBinaries() const
{
    return binariesIn({QStringLiteral("meilisearch-linux-") + machineArchitecture()});
}

QStringList Meilisearch::linkedBinaries() const { return serverBinaries(); }

// --- Typesense ---

Typesense::Typesense(const StoredService& record, QObject* parent) : ExtraService(record, parent) {}

// Does not use launchBasis(): the data folder comes from the record's dataDirectory(), and the
// folder, binaries and login are checked one by one, the first failure being returned.
std::expected<ExtraService::Launch, QString> Typesense::prepareLaunch()
{
    const auto data = storedService().dataDirectory();
    if (!data)
        return std::unexpected(data.error());
    if (!binaries())
        return std::unexpected(binaries().error());
    const auto login = ServiceCredentials::forService(storedService());
    if (!login)
        return std::unexpected(login.error());
    // The peering port is a second listener beside the API port. A record without one gets 8107,
    // so two such services would ask for the same port.
    const QString peering = storedService().peeringPort.value_or(QStringLiteral("8107"));
    return Launch{{binaryPath(QStringLiteral("typesense-server")), QStringLiteral("--api-port=") + storedService().port,
                   QStringLiteral("--peering-port=") + peering, QStringLiteral("--peering-address=127.0.0.1"),
                   QStringLiteral("--api-address=127.0.0.1"), QStringLiteral("--data-dir=") + QDir::cleanPath(*data)},
                  withVariables({{QStringLiteral("TYPESENSE_API_KEY"), login->password}})};
}

QStringList Typesense::serverBinaries() const { return binariesIn({QStringLiteral("typesense-server")}); }

// --- Vortel ---

Vortel::Vortel(const StoredService& record, QObject* parent) : ExtraService(record, parent) {}

QString Vortel::dashboardHost() { return QStringLiteral("vortel.") + QStringLiteral("zenk") + QStringLiteral(".test"); }

std::expected<QString, QString> Vortel::phpBinary() { return phpBinaryPath(QStringLiteral("8.2"), QStringLiteral("8.5")); }

std::expected<ExtraService::Launch, QString> Vortel::prepareLaunch()
{
    const auto php = phpBinary();
    if (!php)
        return std::unexpected(php.error());
    if (!binaries())
        return std::unexpected(binaries().error());
    const QString b = *binaries();
    const QString cli = Paths::binPath() + QStringLiteral("zenk");
    // The dashboard site: the framework application served under its own host.
    auto* linker = new Shell;
    // The Shell has no parent, so the completion callback is what frees it; deleteLater() keeps it
    // alive until that callback has returned. The outcome of the link is not looked at, and a
    // failed one does not stop the launch.
    linker->runQuietly(QStringLiteral("cd ") + shellQuote(b) + QStringLiteral(" && ") + shellJoin({cli, QStringLiteral("link"), dashboardHost()}),
                       false, [linker] { linker->deleteLater(); });
    setDashboard(QStringLiteral("http://") + dashboardHost());
    // The empty auto_prepend_file overrides a value from php.ini for this run, so no other script
    // is executed ahead of the server.
    return Launch{{*php, QStringLiteral("-d"), QStringLiteral("auto_prepend_file="), b + QStringLiteral("/ostrel"),
                   QStringLiteral("vortel:start"), QStringLiteral("--debug"), QStringLiteral("--host=127.0.0.1"),
                   QStringLiteral("--port=") + storedService().port},
                  {}};
}

// Waits for composer to end, since its output is the return value. When the binaries folder is
// unknown composer is not run, and that error takes the place of its output in the log and in the
// result.
std::expected<void, QString> Vortel::runComposer(const QString& step)
{
    const auto b = binaries();
    const auto out = b ? runToEnd({Paths::binPath() + QStringLiteral("composer"), QStringLiteral("update"),
                                   QStringLiteral("--no-dev"), QStringLiteral("--no-ansi"),
                                   QStringLiteral("--ignore-platform-reqs"), QStringLiteral("--working-dir=") + *b},
                                  {}, {}, 600000)
                       : std::expected<QString, QString>(std::unexpected(b.error()));
    // What composer said goes to the service's log, on the thread that owns it.
    const QString text = out ? *out : out.error();
    // The lambda copies `step` and `text` because it may run after this method has returned. With
    // `this` as context Qt runs it on the object's thread, and drops it if the object is destroyed
    // first.
    QMetaObject::invokeMethod(this, [this, step, text] {
        appendLogs(QStringLiteral("\n ") + step + QStringLiteral(": \n") + text + QStringLiteral("\n\n"));
    });
    if (!out)
        return std::unexpected(out.error());
    return {};
}

std::expected<void, QString> Vortel::initialize()
{
    // The proxy is prepared only once the dependencies are installed; a composer error is returned
    // as it is.
    if (auto installed = runComposer(QStringLiteral("Initializing")); !installed)
        return installed;
    return prepareSecureProxy();
}

// The result can be dropped because runComposer() has already put the error text in the service's
// log.
void Vortel::update() { (void)runComposer(QStringLiteral("Updating")); }

QStringList Vortel::serverBinaries() const { return binariesIn({QStringLiteral("ostrel")}); }

} // namespace zenk
