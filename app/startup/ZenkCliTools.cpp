// Command-line tools and the shell start-up file lines that make them reachable.
#include "startup/Zenk.h"

#include "core/LoginShell.h"
#include "core/Paths.h"
#include "core/Shell.h"
#include "platform/ChildDescriptors.h"
#include "platform/MainThread.h"
#include "runtimes/PhpVersion.h"
#include "runtimes/ShellStartupFile.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>


namespace zenk {

namespace {

// Puts the shipped command-line tools into the bin folder and adds export lines to the shell
// start-up files so that a terminal finds them. installCliTools drives the work: some tools are
// handed over on each run, while for others copyIfBundledIsNewer or installLantaroIfNewer decides
// first and installTool then does the copying. The shell lines come last, injectBinPath for PATH
// and injectPhpIniScanDirs for the PHP versions. Sources are found through bundledToolPath, which
// can return a path with no file behind it, so its callers test for the file before using it.
QString bracketed(const std::array<int, 3>& v)
{
    return QStringLiteral("[%1, %2, %3]").arg(v[0]).arg(v[1]).arg(v[2]);
}

QString withSlash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// Copies one shipped tool into the bin folder, or logs the missing resource.
void installTool(const QString& resource, const QString& binFolder, const QString& fileName, const QString& missingName)
{
    const QString source = Zenk::bundledToolPath(resource);
    if (!QFileInfo(source).isFile()) {
        logLine(QStringLiteral("Failed to find the '") + missingName + QStringLiteral("' file in the bundle."));
        return;
    }
    Filesystem::installFile(source, binFolder, fileName);
}

// Compares size first, so files of different length are told apart without reading them. A file
// that can't be opened counts as different, which sends installLantaroIfNewer on to the version
// check instead of ending there.
bool sameBytes(const QString& a, const QString& b)
{
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly))
        return false;
    if (fa.size() != fb.size())
        return false;
    return fa.readAll() == fb.readAll();
}

} // namespace

// Looks in the resources first. Only "zenk" has further places to look: beside the application,
// then the folder named by ZENK_BUILD_BIN. When none holds it, the resource path comes back
// anyway, so that the caller's message or test refers to the normal place.
QString Zenk::bundledToolPath(const QString& name)
{
    const QString shipped = Paths::bundledResourcePath(QStringLiteral("bin/") + name);
    if (QFileInfo(shipped).isFile() || name != QLatin1String("zenk"))
        return shipped;
    // The zenk tool is built with the application and lands beside it.
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/zenk");
    // Without an application object applicationDirPath() is empty and `beside` would be "/zenk" at
    // the file system root; the instance test keeps that path from being taken.
    if (QCoreApplication::instance() && QFileInfo(beside).isFile())
        return beside;
    if (const QString bin = qEnvironmentVariable("ZENK_BUILD_BIN"); !bin.isEmpty() && QFileInfo(bin + QStringLiteral("/zenk")).isFile())
        return bin + QStringLiteral("/zenk");
    return shipped;
}

void Zenk::installCliTools()
{
    const QString bin = Paths::binPath();
    installTool(QStringLiteral("zenk"), bin, QStringLiteral("zenk"), QStringLiteral("zenk"));
    installTool(QStringLiteral("zenk.phar"), bin, QStringLiteral("zenk.phar"), QStringLiteral("zenk"));
    installTool(QStringLiteral("find-usable-php.php"), bin, QStringLiteral("find-usable-php.php"),
                QStringLiteral("find-usable-php"));

    // The two decision functions return true for "copy it" and touch nothing themselves;
    // installTool has to follow.
    if (!QFileInfo(bundledToolPath(QStringLiteral("torvane"))).isFile())
        logLine(QStringLiteral("Failed to find the 'torvane' file in the bundle."));
    else if (copyIfBundledIsNewer(QStringLiteral("torvane"), QStringLiteral("torvane"), bin))
        installTool(QStringLiteral("torvane"), bin, QStringLiteral("torvane"), QStringLiteral("torvane"));

    if (!QFileInfo(bundledToolPath(QStringLiteral("lantaro"))).isFile())
        logLine(QStringLiteral("Failed to find the 'lantaro' file in the bundle."));
    else if (installLantaroIfNewer(bin))
        installTool(QStringLiteral("lantaro"), bin, QStringLiteral("lantaro"), QStringLiteral("lantaro"));

    for (const QString& tool : {QStringLiteral("composer"), QStringLiteral("cpx")}) {
        if (!QFileInfo(bundledToolPath(tool)).isFile())
            logLine(QStringLiteral("Failed to find the '") + tool + QStringLiteral("' file in the bundle."));
        else if (copyIfBundledIsNewer(tool, tool, bin))
            installTool(tool, bin, tool, tool);
    }

    // The name and the extension are passed apart here: "zenk-mcp" and "phar" are joined to
    // "zenk-mcp.phar" for the lookup, while the log lines show the short name.
    if (!QFileInfo(bundledToolPath(QStringLiteral("zenk-mcp.phar"))).isFile())
        logLine(QStringLiteral("Failed to find the 'zenk-mcp' file in the bundle."));
    else if (copyIfBundledIsNewer(QStringLiteral("zenk-mcp"), QStringLiteral("zenk-mcp.phar"), bin, QStringLiteral("phar")))
        installTool(QStringLiteral("zenk-mcp.phar"), bin, QStringLiteral("zenk-mcp.phar"), QStringLiteral("zenk-mcp"));

    // These two are handed to installTool on each run, with no comparison of dates or versions.
    installTool(QStringLiteral("brennock"), bin, QStringLiteral("brennock"), QStringLiteral("brennock"));
    installTool(QStringLiteral("scripts/keysFactory.php"), Paths::binScripts(), QStringLiteral("keysFactory.php"),
                QStringLiteral("keysFactory"));

    injectBinPath();
    // The default version gets its line even when it is not installed. If it is in the installed
    // list too, the second call meets the export of the first and its check recognises it.
    injectPhpIniScanDirs(defaultPhpVersion());
    for (PhpVersion* version : installedPhpVersions())
        injectPhpIniScanDirs(version->version());
}

// Works in two passes over the start-up files: the first finds out whether our line stands in any
// of them, the second decides file by file. Without the first pass, a line of ours in one file
// would put the folder on the login PATH and the other file would be taken for set up by the user.
void Zenk::injectBinPath()
{
    const auto files = ShellStartupFile::resolvedPaths();
    if (!files)
        return;
    const QString binFolder = normalizePathEntry(Paths::binPath());
    const QString marker = QStringLiteral("# Zenk injected PHP binary.");
    // The quotes cover only the folder, so $PATH still expands. The folder goes in front, for
    // example export PATH="/x/bin":$PATH, so its php is found before one elsewhere on the PATH.
    const QString line = QStringLiteral("export PATH=\"") + binFolder + QStringLiteral("\":$PATH\n");

    // A login shell that already finds the folder means the user set PATH up themselves,
    // unless that is our own line in one of the files: bash reads ~/.bashrc and its login
    // file separately, and each still needs the line when only the other has it.
    bool ours = false;
    for (const QString& file : *files) {
        const auto text = ShellStartupFile::read(file);
        ours = ours || (text && (text->contains(marker) || text->contains(line)));
    }
    std::optional<bool> onLoginPath;  // asked at most once
    for (const QString& file : *files) {
        // The check answers whether this file can do without the line. The marker in this very
        // file settles it first, then our line in another file means this one still needs its own,
        // and only then is the login shell asked.
        ShellStartupFile::append(file, marker, line, [&](const QString& text) {
            if (text.contains(marker))
                return true;
            if (ours)
                return false;
            if (!onLoginPath) {
                const auto loginPath = Shell::loginShellVariable(QStringLiteral("PATH"));
                // If the login shell gives no PATH, this becomes false and the line is added.
                onLoginPath = loginPath && pathListContains(*loginPath, binFolder);
            }
            return *onLoginPath;
        });
    }
}

// Gives one PHP version its own variable naming its configuration folder. The digits go into the
// variable's name because versions live side by side and each needs a separate value.
void Zenk::injectPhpIniScanDirs(const QString& version)
{
    const auto files = ShellStartupFile::resolvedPaths();
    if (!files)
        return;
    const QString digits = PhpVersion::digits(version);
    const QString variable = QStringLiteral("ZENK_PHP_") + digits + QStringLiteral("_INI_SCAN_DIR");
    const QString folder = normalizePathEntry(Paths::phpVersionConfigPath(digits));
    const QString marker = QStringLiteral("# Zenk injected PHP ") + version + QStringLiteral(" configuration.");
    const QString line = QStringLiteral("export ") + variable + QStringLiteral("=\"") + folder + QStringLiteral("\"\n");
    for (const QString& file : *files) {
        ShellStartupFile::append(file, marker, line, [&](const QString& text) {
            // Compares the exported value, not the marker: an export of the same variable that
            // names another folder does not count as present. Both sides are normalized, so a mere
            // difference in spelling does not add a second line.
            const auto current = readShellExport(variable, text);
            return current && normalizePathEntry(*current) == folder;
        });
    }
}

// Decides by modification date whether a copy is due. A missing source gives false, since there is
// nothing to copy; a missing target or an unreadable date gives true.
bool Zenk::copyIfBundledIsNewer(const QString& resource, const QString& fileName, const QString& binFolder,
                                const QString& extension)
{
    const QString resourceName = extension.isEmpty() ? resource : resource + QLatin1Char('.') + extension;
    const QString source = bundledToolPath(resourceName);
    if (!QFileInfo(source).isFile()) {
        logLine(QStringLiteral("Missing resource ") + resource + QStringLiteral(" in app, abort copy process"));
        return false;
    }
    const QString installed = withSlash(binFolder) + fileName;
    if (!QFileInfo::exists(installed)) {
        logLine(QStringLiteral("No existing file for ") + fileName + QStringLiteral(" found, copying ") + resource
                + QStringLiteral(" file"));
        return true;
    }
    const QDateTime shippedDate = QFileInfo(source).lastModified();
    const QDateTime installedDate = QFileInfo(installed).lastModified();
    if (!shippedDate.isValid() || !installedDate.isValid()) {
        logLine(QStringLiteral("Failed to read file attributes, copying ") + resource
                + QStringLiteral(" file as a fallback"));
        return true;
    }
    // Equal dates do not count as newer: a tool shipped at 10:00 and installed with the date 10:00
    // is skipped.
    if (shippedDate > installedDate) {
        logLine(resource + QStringLiteral(" in app is newer than ") + fileName
                + QStringLiteral(" on disk, copying file"));
        return true;
    }
    logLine(resource + QStringLiteral(" in app is older or identical than ") + fileName
            + QStringLiteral(" on disk, skipping copy"));
    return false;
}

// Goes from the cheap test to the costly one: existence, then bytes, then versions, which need a
// PHP process for each file. Modification dates serve only when the shipped file's version can't
// be found.
bool Zenk::installLantaroIfNewer(const QString& binFolder)
{
    const QString source = bundledToolPath(QStringLiteral("lantaro"));
    if (!QFileInfo(source).isFile()) {
        logLine(QStringLiteral("Missing resource lantaro in app, abort copy process"));
        return false;
    }
    const QString installed = withSlash(binFolder) + QStringLiteral("lantaro");
    if (!QFileInfo::exists(installed)) {
        logLine(QStringLiteral("No existing file for lantaro found, copying lantaro file"));
        return true;
    }
    if (sameBytes(source, installed))
        return false;
    const auto shipped = lantaroVersion(source);
    if (!shipped) {
        logLine(QStringLiteral("Failed to determine bundled Lantaro version, falling back to modification date"));
        return copyIfBundledIsNewer(QStringLiteral("lantaro"), QStringLiteral("lantaro"), binFolder);
    }
    // The shipped tool has just reported its version, so PHP itself works; an installed copy that
    // can't do the same is replaced.
    const auto current = lantaroVersion(installed);
    if (!current) {
        logLine(QStringLiteral("Failed to determine installed Lantaro version, copying bundled Lantaro"));
        return true;
    }
    // Arrays compare from left to right as numbers: [1, 10, 0] is newer than [1, 9, 5], which a
    // comparison of the texts would get wrong.
    if (*shipped > *current) {
        logLine(QStringLiteral("Lantaro ") + bracketed(*shipped) + QStringLiteral(" in app is newer than ")
                + bracketed(*current) + QStringLiteral(" on disk, copying file"));
        return true;
    }
    logLine(QStringLiteral("Lantaro ") + bracketed(*current) + QStringLiteral(" on disk is equal to or newer than ")
            + bracketed(*shipped) + QStringLiteral(" in app, skipping copy"));
    return false;
}

// Runs the file through PHP with --version and takes the first dotted triple from its output. It
// blocks the caller: the waits add up to 42 seconds at worst, and installLantaroIfNewer may call
// it twice.
std::optional<std::array<int, 3>> Zenk::lantaroVersion(const QString& file)
{
    const auto php = phpBinaryPathIfInstalled(QStringLiteral("8.2"), QStringLiteral("8.5"));
    if (!php)
        return std::nullopt;
    reportBlockingWait("the sharing client's version");
    QProcess process;
    isolateChild(process);
    process.setProgram(*php);
    process.setArguments({file, QStringLiteral("--version")});
    // With an empty standard input, a tool that asks a question reads the end of input instead of
    // waiting for an answer.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(10000)) {
        logLine(QStringLiteral("Failed to execute Lantaro for version detection: ") + process.errorString());
        return std::nullopt;
    }
    // A tool that never ends must not hold up the start of the application forever.
    if (!process.waitForFinished(30000)) {
        process.kill();
        // Gives the killed process time to end. Whatever it printed before is still read below, so
        // a tool that shows its version and then hangs can yield a result.
        process.waitForFinished(2000);
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString output = decoder.decode(process.readAllStandardOutput());
    if (decoder.hasError())
        output.clear();
    static const QRegularExpression pattern(QStringLiteral("\\d+\\.\\d+\\.\\d+"));
    const auto match = pattern.match(output);
    // The match may stand anywhere: "Lantaro 1.12.3" gives "1.12.3" and in the end {1, 12, 3}.
    // Output that was cleared for invalid UTF-8 has no match and ends here.
    if (!match.hasMatch())
        return std::nullopt;
    const QStringList parts = match.captured(0).split(QLatin1Char('.'));
    if (parts.size() != 3)
        return std::nullopt;
    std::array<int, 3> version{};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        version[i] = parts[i].toInt(&ok);
        // The pattern admits digits of any length, so a part too large for an int fails here and
        // the whole version counts as unknown.
        if (!ok)
            return std::nullopt;
    }
    return version;
}

} // namespace zenk
