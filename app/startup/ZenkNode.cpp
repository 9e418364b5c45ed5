// nvm and Node.js: the product's own nvm, its lines in the shell start-up file, and the
// installation of the current long-term-support release.
#include "startup/Zenk.h"

#include "core/Paths.h"
#include "core/Shell.h"
#include "platform/ShellQuote.h"
#include "runtimes/ArchiveExtractor.h"
#include "runtimes/NodeVersionManager.h"
#include "runtimes/RuntimeEndpoints.h"
#include "runtimes/ShellStartupFile.h"
#include "platform/Log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>


#include <unistd.h>

namespace zenk {

namespace {

QString nvmFolder()
{
    // Strips every slash at the end but leaves a lone "/" alone: "/x/nvm//" becomes "/x/nvm".
    // Callers append "/nvm.sh" and the like, and installNvm searches start-up files for the export
    // line as exact text, so the spelling must not vary.
    QString path = Paths::nvmConfigPath();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// "export NVM_DIR=<nvm>; . <nvm>/nvm.sh; " with both paths quoted for the shell.
QString sourceNvm(const QString& nvm)
{
    // The backslash before the dot keeps the shell from replacing the command by an alias of that
    // name.
    return QStringLiteral("export NVM_DIR=") + shellQuote(nvm) + QStringLiteral("; \\. ")
           + shellQuote(nvm + QStringLiteral("/nvm.sh")) + QStringLiteral("; ");
}

// The mirror the application uses unless the user's shell names its own.
QString mirrorDefault()
{
    // The "-" in the expansion yields an empty text for an unset variable, even in a shell that
    // treats unset variables as errors. An empty value counts as not set.
    return QStringLiteral("if [ -z \"${NVM_NODEJS_ORG_MIRROR-}\" ]; then export NVM_NODEJS_ORG_MIRROR=")
           + shellQuote(RuntimeEndpoints::nodeMirror()) + QStringLiteral("; fi; ");
}

// Copies a folder tree, keeping symbolic links as links and the files' permissions.
bool copyTree(const QString& from, const QString& to, QString* error)
{
    if (!QDir().mkpath(to)) {
        *error = QStringLiteral("cannot create ") + to;
        return false;
    }
    // Hidden brings in dot files, System brings in dangling links. Links to folders are not
    // followed, so the walk stays inside the tree.
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QFileInfo info = it.fileInfo();
        // Keeps the part below `from`: with from "/t/node" and source "/t/node/bin/npm",
        // "/bin/npm" is added to `to`. This needs `from` without a slash at its end.
        const QString target = to + source.mid(from.size());
        // Has to come before the folder test: isDir() looks through a link, so a link to a folder
        // would turn into an empty folder.
        if (info.isSymLink()) {
            const QByteArray link = QFile::encodeName(source);
            QByteArray destination(4096, '\0');
            // readlink() writes no terminating zero, so left(n) below cuts the buffer to the
            // link's text. The text is taken as it is, which keeps relative links relative.
            const ssize_t n = ::readlink(link.constData(), destination.data(), destination.size());
            if (n < 0 || ::symlink(destination.left(n).constData(), QFile::encodeName(target).constData()) != 0) {
                *error = QStringLiteral("cannot copy the link ") + source;
                return false;
            }
        } else if (info.isDir()) {
            if (!QDir().mkpath(target)) {
                *error = QStringLiteral("cannot create ") + target;
                return false;
            }
        } else if (!QFile::copy(source, target) || !QFile::setPermissions(target, info.permissions())) {
            *error = QStringLiteral("cannot copy ") + source;
            return false;
        }
    }
    return true;
}

// A rename, or a copy and delete when the two folders sit on different file systems
// (the temporary folder often does).
bool moveTree(const QString& from, const QString& to, QString* error)
{
    if (QDir().rename(from, to))
        return true;
    if (!copyTree(from, to, error)) {
        // A half-copied release must not stay behind, because hasNvmNodeVersion counts any folder
        // as an installed version.
        QDir(to).removeRecursively();
        return false;
    }
    QDir(from).removeRecursively();
    return true;
}

// The checksum the mirror publishes for one tarball ("" when it publishes none or
// cannot be reached). Blocks the calling thread for at most 60 seconds.
QString publishedChecksum(const QString& mirror, const QString& version, const QString& fileName)
{
    const QUrl url(mirror + QLatin1Char('/') + version + QStringLiteral("/SHASUMS256.txt"));
    // A URL that is not allowed ends here without a request; the caller sees the same empty result
    // as for an unlisted file.
    if (!RuntimeEndpoints::isAllowed(url))
        return {};
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    // When no data arrives for 60 seconds the reply is aborted, which also emits finished. Without
    // that, a silent server would keep the loop below running.
    request.setTransferTimeout(60000);
    QNetworkReply* reply = network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString text = reply->error() == QNetworkReply::NoError && status == 200
                             ? QString::fromUtf8(reply->readAll())
                             : QString();
    reply->deleteLater();
    // Matches lines of 64 hex digits, blanks, an optional "*" for binary mode, and a file name.
    // The multiline option lets ^ and $ match at each line rather than only at the ends of the
    // text.
    static const QRegularExpression line(QStringLiteral("^([0-9a-fA-F]{64})\\s+\\*?(\\S+)$"),
                                         QRegularExpression::MultilineOption);
    auto it = line.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        // The whole file name has to match, as the list covers many files of one release. The
        // digest is lower-cased, the form that toHex() produces in installNode.
        if (match.captured(2) == fileName)
            return match.captured(1).toLower();
    }
    return {};
}

} // namespace

const QList<std::shared_ptr<NodeVersion>>& Zenk::nodeVersions()
{
    return NodeVersionManager::catalogue();
}

// Asks the login shell, since the application's own environment may lack what the start-up files
// export. A blank value or one naming a folder that does not exist counts as no nvm. Once
// installNvm's own export is in effect, the answer is yes as well.
bool Zenk::userHasNvm()
{
    const auto value = Shell::loginShellVariable(QStringLiteral("NVM_DIR"));
    if (!value)
        return false;
    const QString folder = value->trimmed();
    return !folder.isEmpty() && QFileInfo(folder).isDir();
}

// Fills in only what is missing at the top level of the nvm folder, which must already exist.
// Files and folders that are there stay untouched, so installed versions and changes by the user
// survive. The first failure is logged and ends the copying.
void Zenk::copyBundledNvm()
{
    const QString source = Paths::resourcesDir() + QStringLiteral("/nvm");
    const QString destination = nvmFolder();
    auto fail = [](const QString& error) {
        logLine(QStringLiteral("Failed to copy nvm"));
        logLine(error);
    };
    const QDir sourceDir(source);
    if (!sourceDir.exists()) {
        fail(QStringLiteral("The folder %1 does not exist").arg(source));
        return;
    }
    if (!QFileInfo(destination).isDir()) {
        fail(QStringLiteral("The folder %1 does not exist").arg(destination));
        return;
    }
    const QDir target(destination);
    for (const QFileInfo& entry : sourceDir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        const QString to = target.filePath(entry.fileName());
        if (QFileInfo::exists(to))
            continue;
        if (!QFile::copy(entry.absoluteFilePath(), to)) {
            fail(QStringLiteral("Cannot copy %1 to %2").arg(entry.absoluteFilePath(), to));
            return;
        }
    }
    for (const QFileInfo& entry : sourceDir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString to = target.filePath(entry.fileName());
        // A folder of that name is left alone as a whole, without a look at what it contains.
        if (QFileInfo(to).isDir())
            continue;
        QString error;
        if (!copyTree(entry.absoluteFilePath(), to, &error)) {
            fail(error);
            return;
        }
    }
}

// Copies the shipped nvm when nvm.sh is missing, then sees to the start-up files. If NVM_DIR
// already works in the login shell and nvm.sh is present, there is nothing to do and the files are
// not even read.
void Zenk::installNvm()
{
    const QString nvm = nvmFolder();
    const bool present = QFileInfo(nvm + QStringLiteral("/nvm.sh")).isFile();
    if (userHasNvm()) {
        if (present) {
            logLine(QStringLiteral("NVM is already installed."));
            return;
        }
        copyBundledNvm();
    } else if (!present) {
        copyBundledNvm();
    }

    const auto files = ShellStartupFile::resolvedPaths();
    if (!files)
        return;
    const QString ourExport = QStringLiteral("export NVM_DIR=\"") + nvm + QStringLiteral("\"\n");
    // The user's own NVM_DIR in any of the files wins in all of them: ours in the other
    // file would replace theirs in one kind of shell (bash reads ~/.bashrc and its login
    // file separately).
    for (const QString& file : *files) {
        const auto text = ShellStartupFile::read(file);
        // Our own line is taken out of a copy of the text first, so any export still found belongs
        // to the user. A file holding only our line passes; one with export NVM_DIR="$HOME/.nvm"
        // ends the method before any file is changed. The line must therefore be the exact text
        // that the block below writes.
        if (text && QString(*text).remove(ourExport).contains(QLatin1String("export NVM_DIR=")))
            return;
    }
    // The -s test skips loading when nvm.sh is missing or empty, so a deleted nvm folder causes no
    // error in each new terminal.
    QString block = ourExport
                    + QStringLiteral("[ -s \"$NVM_DIR/nvm.sh\" ] && \\. \"$NVM_DIR/nvm.sh\"  # This loads nvm\n");
    if (Shell::detectUserShell() == QStringLiteral("zsh")) {
        const QString zshrc = Paths::resourcesDir() + QStringLiteral("/shell/zshrc.zsh");
        block += QStringLiteral("\n[[ -f \"") + zshrc + QStringLiteral("\" ]] && builtin source \"") + zshrc
                 + QStringLiteral("\"");
    }
    for (const QString& file : *files)
        ShellStartupFile::append(file, QStringLiteral("# Zenk injected NVM configuration"), block,
                                 [](const QString& text) { return text.contains(QLatin1String("export NVM_DIR=")); });
}

// Counts folders only and does not look inside them, which is why unpacking happens elsewhere and
// a failed move is cleaned up.
bool Zenk::hasNvmNodeVersion()
{
    const QDir versions(nvmFolder() + QStringLiteral("/versions/node"));
    return versions.exists() && !versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty();
}

// Lets nvm name the newest long-term-support release and builds the archive's URL from the answer.
// It downloads only the checksum list; the archive itself is left to the caller, who passes it to
// installNode with this result.
std::optional<Zenk::NodeDownloadInfo> Zenk::resolveLatestNodeDownload()
{
    const QString nvm = nvmFolder();
    const QString script = nvm + QStringLiteral("/nvm.sh");
    if (!QFileInfo::exists(script)) {
        logLine(QStringLiteral("nvm.sh not found at ") + script + QStringLiteral(" — cannot resolve Node.js download."));
        return std::nullopt;
    }
    // The mirror is set before nvm runs, because version-remote asks that mirror. Both answers
    // carry a label, so that other text printed by the shell or nvm can be told apart from them.
    const QString command = mirrorDefault() + sourceNvm(nvm)
                            + QStringLiteral("printf 'ZENK_NODE_VERSION=%s\\n' \"$(nvm version-remote --lts)\"; ")
                            + QStringLiteral("printf 'ZENK_NODE_MIRROR=%s\\n' \"$NVM_NODEJS_ORG_MIRROR\"");
    Shell shell;
    const QString output = shell.output(command);

    QString version;
    QString mirror = RuntimeEndpoints::nodeMirror();
    for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("ZENK_NODE_VERSION=")))
            version = line.mid(int(qstrlen("ZENK_NODE_VERSION="))).trimmed();
        else if (line.startsWith(QLatin1String("ZENK_NODE_MIRROR="))) {
            const QString value = line.mid(int(qstrlen("ZENK_NODE_MIRROR="))).trimmed();
            if (!value.isEmpty())
                mirror = value;
        }
    }
    // The paths below start with a slash of their own, so one at the mirror's end would be
    // doubled.
    if (mirror.endsWith(QLatin1Char('/')))
        mirror.chop(1);

    // The version names folders and a URL: only "v" and a dotted release number.
    static const QRegularExpression release(QStringLiteral("^v[0-9]+\\.[0-9]+\\.[0-9]+$"));
    // An empty text, when the label was missing, and nvm's "N/A" for no answer both end here, as
    // does anything with more than the number, such as "v22.1.0-rc.1".
    if (!version.startsWith(QLatin1Char('v')) || version == QLatin1String("N/A") || !release.match(version).hasMatch()) {
        logLine(QStringLiteral("Could not resolve the latest Node.js LTS version (got '") + version + QStringLiteral("')."));
        return std::nullopt;
    }
    const QString name = QStringLiteral("node-") + version + QStringLiteral("-linux-") + RuntimeEndpoints::nodeArch();
    // Strict mode rejects a mirror with characters that don't belong in a URL instead of repairing
    // them. The scheme and host tests below catch a value such as "mirror/node", which parses as a
    // relative URL.
    const QUrl url(mirror + QLatin1Char('/') + version + QLatin1Char('/') + name + QStringLiteral(".tar.gz"),
                   QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        logLine(QStringLiteral("Could not build a Node.js download URL for ") + version + QStringLiteral("."));
        return std::nullopt;
    }
    return NodeDownloadInfo{version, url.toString(), nvm,
                            publishedChecksum(mirror, version, name + QStringLiteral(".tar.gz"))};
}

// Checks the archive, unpacks it in a temporary folder and moves the result to
// versions/node/<version>, where nvm looks for it. Making it the default comes last, as nvm can
// only point the alias at a version that is in place.
bool Zenk::installNode(const QString& archivePath, const NodeDownloadInfo& info)
{
    static const QRegularExpression release(QStringLiteral("^v[0-9]+\\.[0-9]+\\.[0-9]+$"));
    // The version becomes part of a path that is deleted recursively below, so a text such as
    // "../.." must not get through.
    if (!release.match(info.version).hasMatch()) {
        logLine(QStringLiteral("Failed to prepare Node.js install directories: '") + info.version
                + QStringLiteral("' is not a Node.js release"));
        return false;
    }
    // This is the archive's top folder and must be built just as resolveLatestNodeDownload builds
    // the file name: v22.1.0 gives "node-v22.1.0-linux-" and the architecture.
    const QString name = QStringLiteral("node-") + info.version + QStringLiteral("-linux-") + RuntimeEndpoints::nodeArch();
    const QString versions = info.nvmPath + QStringLiteral("/versions/node");
    const QString target = versions + QLatin1Char('/') + info.version;
    // A private folder with an unpredictable name: another user of the shared temporary
    // folder cannot plant links or files where the archive is unpacked.
    QTemporaryDir workDir(QDir::tempPath() + QStringLiteral("/zenk-node-XXXXXX"));
    const QString work = workDir.path();

    // A downloaded build runs as the user: it must be the one the mirror published.
    if (!info.sha256.isEmpty()) {
        QFile archive(archivePath);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!archive.open(QIODevice::ReadOnly) || !hash.addData(&archive)
            || QString::fromLatin1(hash.result().toHex()) != info.sha256.toLower()) {
            logLine(QStringLiteral("The Node.js archive at ") + archivePath
                    + QStringLiteral(" does not match the mirror's published checksum."));
            return false;
        }
    }

    if (!workDir.isValid() || !QDir().mkpath(versions)) {
        logLine(QStringLiteral("Failed to prepare Node.js install directories: cannot create ")
                + (workDir.isValid() ? versions : QDir::tempPath() + QStringLiteral("/zenk-node-XXXXXX")));
        return false;
    }

    const auto extracted = ArchiveExtractor::extract(archivePath, work);
    logLine(QStringLiteral("Node.js tar extraction result: ") + (extracted ? QString() : extracted.error()));

    const QString unpacked = work + QLatin1Char('/') + name;
    if (!extracted || !QFileInfo(unpacked).isDir()) {
        logLine(QStringLiteral("Extracted Node.js folder not found at ") + unpacked + QStringLiteral("."));
        QDir(work).removeRecursively();
        return false;
    }
    QString error;
    // An older copy is removed only now that the new one is unpacked, so a broken archive leaves
    // it in place. It has to go before the move, because a rename does not replace an existing
    // folder. If the removal fails, moveTree is not called and `error` stays empty, which selects
    // the other message below.
    if ((QFileInfo::exists(target) && !QDir(target).removeRecursively()) || !moveTree(unpacked, target, &error)) {
        logLine(QStringLiteral("Failed to move Node.js into the NVM versions directory: ")
                + (error.isEmpty() ? QStringLiteral("cannot replace ") + target : error));
        QDir(work).removeRecursively();
        return false;
    }
    QDir(work).removeRecursively();

    Shell shell;
    const QString aliasOutput = shell.output(sourceNvm(info.nvmPath) + QStringLiteral("nvm alias default ")
                                             + shellQuote(info.version));
    logLine(QStringLiteral("nvm alias default result: ") + aliasOutput);
    // The alias result is only logged. Success means that a version folder exists.
    return hasNvmNodeVersion();
}

// Does nothing when any version is installed, even an old one, so the user's choice of version and
// default is kept.
void Zenk::installLatestNodeLts()
{
    if (hasNvmNodeVersion()) {
        logLine(QStringLiteral("A Node.js version is already installed via NVM."));
        return;
    }
    const QString nvm = nvmFolder();
    const QString script = nvm + QStringLiteral("/nvm.sh");
    if (!QFileInfo::exists(script)) {
        logLine(QStringLiteral("nvm.sh not found at ") + script + QStringLiteral(" — cannot install Node.js."));
        return;
    }
    Shell shell;
    const QString output = shell.output(mirrorDefault() + sourceNvm(nvm)
                                        + QStringLiteral("nvm install --lts && nvm alias default 'lts/*'"));
    logLine(QStringLiteral("nvm install --lts result: ") + output);
}

} // namespace zenk
