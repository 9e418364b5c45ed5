#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <expected>
#include <optional>

namespace zenk::cli {

// Parsed command line: positional words, "--name=value"/"--flag" options, and
// everything after "--" kept positional as it is.
struct Arguments
{
    QString command;
    QStringList positional;
    QStringList envOptions;             // every "--env=..." in order
    QMap<QString, QString> options;     // "--site=x" -> site: x; "--secure" -> secure: ""
    bool has(const QString &name) const { return options.contains(name); }
    QString option(const QString &name) const { return options.value(name); }
};
Arguments parseArguments(const QStringList &argv);

void out(const QString &line);
void err(const QString &line);
void printJson(const QJsonObject &object);
// After a .env was written: a warning on standard error when other users can read it
// (the answer on standard output stays the JSON the callers parse).
void warnWhenReadableByOthers(const QString &envPath);

// Names that become file names, host names and certificate subjects: letters,
// digits, ".", "_" and "-", starting with a letter or digit, no "..".
bool isValidSiteName(const QString &name);
// The folder of a site given by name or by folder (a folder that exists wins).
std::expected<QString, QString> siteOrFolder(const QString &site);
// "8.2", "82", "php8.2", "php@8.2" -> "8.2".
std::optional<QString> normalizePhpVersion(const QString &text);

QString kestroPath();           // {base}/config/kestro
QString sitesLinkFolder();      // {kestro}/Sites
QString certificatesFolder();   // {kestro}/Certificates
QString nginxFolder();          // {kestro}/Nginx

// Asks the running services to reload nginx through the privileged helper.
// Says so and goes on when no helper answers.
void reloadNginx();

// Certificates, signed by the local CA (LocalCertificateAuthority: made when missing,
// replaced when it is not limited to the local names).
std::expected<void, QString> createSiteCertificate(const QString &host);
void removeSiteCertificate(const QString &host);

// Rewrites (or removes) Nginx/<host> from the site's current state: its
// certificate and its isolated PHP version.
std::expected<void, QString> writeNginxSiteFile(const QString &host, const std::optional<QString> &phpDigits);

// Commands; each returns the process exit status.
int cmdLink(const Arguments &a);
int cmdUnlink(const Arguments &a);
int cmdSecure(const Arguments &a);
int cmdUnsecure(const Arguments &a);
int cmdIsolate(const Arguments &a);
int cmdUnisolate(const Arguments &a);
int cmdIsolateNode(const Arguments &a);
int cmdUnisolateNode(const Arguments &a);
int cmdWhich(const Arguments &a);
int cmdSiteInformation(const Arguments &a);
int cmdPark(const Arguments &a);
int cmdPaths(const Arguments &a);
int cmdLinks(const Arguments &a);
int cmdParked(const Arguments &a);
int cmdDbCreate(const Arguments &a);
int cmdDbList(const Arguments &a);
int cmdDbUse(const Arguments &a);

// A workspace's database by mode ("shared": the parent's; "empty": a new one named
// `name`; "clone": a new one with the parent's data), written into the workspace's .env.
struct WorkspaceDatabase {
    QString driver;
    std::optional<QString> name;
};
std::expected<WorkspaceDatabase, QString> provisionWorkspaceDatabase(const QString &parentFolder, const QString &workspaceFolder,
                                                                     const QString &mode, const QString &name);

// Workspaces: copies of a site served as sites of their own (WorkspaceCommands.cpp).
int cmdWorkspace(const Arguments &a);
int cmdWorkspaceProvision(const Arguments &a);
int cmdWorkspaceInfo(const Arguments &a);
int cmdWorkspaceServeHost(const Arguments &a);
int cmdWorkspaceMerge(const Arguments &a);
int cmdWorkspaceDelete(const Arguments &a);

} // namespace zenk::cli
