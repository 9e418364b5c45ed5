/*
 * Finds the start-up files of the user's shell, reads them and adds blocks of text to them.
 * resolvedPaths() chooses the names and sends each through resolve(), so that read() and append()
 * can work on the real file instead of a link. append() rewrites the whole file from the text
 * read() returned, which is why read() refuses anything it cannot decode exactly. No state is kept
 * between calls.
 */
#include "runtimes/ShellStartupFile.h"

#include "core/Shell.h"
#include "platform/SaveFile.h"
#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace zenk {

namespace {

const QString failurePrefix = QStringLiteral("Failed to update the PATH variable in the shell configuration file: ");

} // namespace

std::optional<QStringList> ShellStartupFile::resolvedPaths()
{
    const auto shell = Shell::detectUserShell();
    if (!shell) {
        logLine(QStringLiteral("Unsupported shell."));
        return std::nullopt;
    }
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        home = QDir::homePath();
    const QDir folder(home);
    QStringList names;
    if (*shell == QLatin1String("zsh")) {
        names << QStringLiteral(".zshrc");
    } else {
        names << QStringLiteral(".bashrc");
        // The login file bash reads: the first one that exists (a link to nothing does
        // not count, as bash cannot open it either).
        QString login = QStringLiteral(".profile");
        // The order matters: with both .bash_login and .profile present, .bash_login is chosen.
        // .profile is the default and is returned even when it does not exist yet.
        for (const QString& candidate : {QStringLiteral(".bash_profile"), QStringLiteral(".bash_login")}) {
            if (QFileInfo::exists(folder.filePath(candidate))) {
                login = candidate;
                break;
            }
        }
        names << login;
    }
    QStringList paths;
    for (const QString& name : names) {
        const QString path = resolve(folder.filePath(name), home);
        // Two names linked to one file must give one entry, or callers would handle that file
        // twice.
        if (!paths.contains(path))
            paths << path;
    }
    return paths;
}

QString ShellStartupFile::resolve(const QString& path, const QString& home)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    // lstat() examines the link itself; stat() would follow it and the link test below could never
    // succeed. A file that does not exist yet also ends here: the error is logged and the path
    // comes back unchanged, still usable for creating the file.
    if (::lstat(native.constData(), &info) != 0) {
        logLine(QStringLiteral("Error checking file attributes: ") + QString::fromLocal8Bit(std::strerror(errno)));
        return path;
    }
    if (!S_ISLNK(info.st_mode))
        return path;
    QByteArray target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(native.constData(), target.data(), target.size());
    if (length < 0) {
        logLine(QStringLiteral("Error checking file attributes: ") + QString::fromLocal8Bit(std::strerror(errno)));
        return path;
    }
    // readlink() adds no terminating zero and returns the byte count, so the unused rest of the
    // buffer is cut off.
    target.truncate(length);
    const QString destination = QFile::decodeName(target);
    // A relative destination is relative to the link's folder (the home folder for the
    // start-up files); an absolute one is taken as it is.
    if (QDir::isAbsolutePath(destination))
        return destination;
    const QString besideLink = QDir(QFileInfo(path).absolutePath()).filePath(destination);
    if (QFileInfo::exists(besideLink))
        return QDir::cleanPath(besideLink);
    // Reached when nothing exists beside the link: the destination is then taken from the home
    // folder. cleanPath() removes "." and ".." parts, so equal targets compare equal in
    // resolvedPaths().
    return QDir::cleanPath(QDir(home).filePath(destination));
}

std::optional<QString> ShellStartupFile::read(const QString& path)
{
    if (!QFileInfo::exists(path))
        return QString();
    const auto bytes = readFile(path);
    if (!bytes) {
        logLine(failurePrefix + bytes.error());
        return std::nullopt;
    }
    // Stateless makes a multi-byte character cut off at the end of the file count as an error too,
    // instead of being held back for a next chunk.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*bytes);
    if (decoder.hasError()) {
        logLine(failurePrefix + QStringLiteral("the file is not UTF-8 text"));
        return std::nullopt;
    }
    return text;
}

ShellStartupFile::AppendResult ShellStartupFile::append(const QString& path, const QString& marker,
                                                        const QString& block,
                                                        const std::function<bool(const QString&)>& skip)
{
    if (!QFileInfo::exists(path)) {
        // The caller's test also runs for a missing file, so it can prevent the file from being
        // created.
        if (skip && skip(QString()))
            return AppendResult::Skipped;
        if (auto written = saveToFile(path, block.toUtf8()); !written) {
            logLine(failurePrefix + written.error());
            return AppendResult::Failed;
        }
        return AppendResult::Written;
    }
    const auto text = read(path);
    if (!text)
        return AppendResult::Failed;
    // Also guards against a second copy when the user's shell could not be asked.
    if ((skip && skip(*text)) || text->contains(block))
        return AppendResult::Skipped;
    // The first newline ends a last line that has none, the second leaves a blank line: "alias
    // x=1" is followed by an empty line, the marker and the block.
    const QString updated = *text + QStringLiteral("\n\n") + marker + QLatin1Char('\n') + block;
    if (auto written = saveToFile(path, updated.toUtf8()); !written) {
        logLine(failurePrefix + written.error());
        return AppendResult::Failed;
    }
    return AppendResult::Written;
}

} // namespace zenk
