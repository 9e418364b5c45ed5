#include "core/UserDefaults.h"

#include "platform/PreferencesFile.h"
#include "platform/SaveFile.h"
#include "platform/UnreadableFile.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zenk {

namespace {

// What Qt's own INI reader says of these bytes, read from a scratch file so that the
// real file is not yet in Qt's cache of parsed files.
QSettings::Status parseStatus(const QByteArray& bytes)
{
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/zenk-ini-check-XXXXXX.conf"));
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush())
        return QSettings::AccessError;
    const QSettings settings(file.fileName(), QSettings::IniFormat);
    // Qt reads the file on first use, and only then knows its status.
    (void)settings.allKeys();
    return settings.status();
}

// QSettings writes text: control characters are escaped, the rest is UTF-8.
bool isText(const QByteArray& bytes)
{
    for (const char c : bytes) {
        if (uchar(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return false;
    }
    return utf8Text(bytes).has_value();
}

// The lines of the file that are what QSettings reads: section headers, comments and
// keys with their values, as text. A key under a section header that is not readable itself is
// dropped with it, so that no key changes its group. A last line without its line end
// was cut off. Returns the lines kept and counts the lines dropped.
QByteArray readableLines(const QByteArray& bytes, int* dropped, int* keys)
{
    static const QRegularExpression section(QStringLiteral("^\\[[^\\[\\]]+\\]$"));
    static const QRegularExpression key(QStringLiteral("^[A-Za-z0-9_.%/ -]+$"));
    QList<QByteArray> lines = bytes.split('\n');
    const bool cutOff = !bytes.endsWith('\n') && !lines.last().trimmed().isEmpty();
    if (!bytes.endsWith('\n') || cutOff)
        lines.removeLast();
    QByteArray kept;
    bool inReadableSection = true;
    *dropped = cutOff ? 1 : 0;
    *keys = 0;
    for (const QByteArray& raw : std::as_const(lines)) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        const QString text = QString::fromUtf8(line);
        const bool readable = isText(line);
        if (line.startsWith(';')) {
            if (readable)
                kept += line + '\n';
            else
                ++*dropped;
            continue;
        }
        if (line.startsWith('[')) {
            inReadableSection = readable && section.match(text).hasMatch();
            if (inReadableSection)
                kept += line + '\n';
            else
                ++*dropped;
            continue;
        }
        const qsizetype equals = text.indexOf(u'=');
        if (!readable || !inReadableSection || equals <= 0 || !key.match(text.left(equals).trimmed()).hasMatch()) {
            ++*dropped;
            continue;
        }
        kept += line + '\n';
        ++*keys;
    }
    return kept;
}

// Narrows what stands at `path` to the owner's access when it is this user's own folder
// or file (never through a link).
void narrowToOwner(const QByteArray& path, bool folder)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || st.st_uid != ::geteuid()
        || (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) || (st.st_mode & 077) == 0)
        return;
    ::chmod(path.constData(), st.st_mode & 07700);
}

// The preferences are the user's alone, like every other file Zenk keeps: the folder
// 0700, the file 0600. QSettings writes through a save file that keeps the mode of the
// file it replaces, so a missing file is made, empty, with that mode before QSettings
// writes it; a file and folder an earlier version left open are narrowed.
void makePrivate(const QString& file, bool narrowExisting)
{
    const QString folderPath = QFileInfo(file).absolutePath();
    const QByteArray folder = QFile::encodeName(folderPath);
    if (::mkdir(folder.constData(), 0700) != 0) {
        if (errno == ENOENT && QDir().mkpath(QFileInfo(folderPath).absolutePath()))
            ::mkdir(folder.constData(), 0700);
        else if (errno == EEXIST && narrowExisting)
            narrowToOwner(folder, true);
    }
    const QByteArray bytes = QFile::encodeName(file);
    const int fd = ::open(bytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    else if (errno == EEXIST && narrowExisting)
        narrowToOwner(bytes, false);
}

} // namespace

QString UserDefaults::path()
{
    return preferencesFilePath();
}

void UserDefaults::checkFile()
{
    static QMutex mutex;
    static QSet<QString> checked;
    const QString file = path();
    UnreadableFile report;
    {
        // Every reader waits here until the file is checked and, if need be, set aside.
        QMutexLocker lock(&mutex);
        if (checked.contains(file))
            return;
        checked.insert(file);
        makePrivate(file, true);
        const auto bytes = readFile(file);
        if (!bytes)
            return;  // missing, or closed to us: QSettings has nothing to misread
        const bool text = isText(*bytes);
        if (text && parseStatus(*bytes) != QSettings::FormatError)
            return;
        int dropped = 0;
        int keys = 0;
        const QByteArray kept = readableLines(*bytes, &dropped, &keys);
        report.path = file;
        if (!text)
            report.reason = QStringLiteral("it holds binary data");
        else if (dropped == 1)
            report.reason = QStringLiteral("a line is neither a section, a key nor a comment");
        else
            report.reason = QStringLiteral("%1 lines are neither sections, keys nor comments").arg(dropped);
        if (keys == 0)
            report.reset = QStringLiteral("Every preference starts from its default: the web server's and DNS ports, "
                                          "the sites folder, the PHP version and the finished onboarding.");
        else
            report.reset = QStringLiteral("The preferences on its readable lines are kept (%1); whatever the other "
                                          "lines held starts from its default.")
                               .arg(keys == 1 ? QStringLiteral("1 key") : QStringLiteral("%1 keys").arg(keys));
        // Set aside as it is, then replaced by its readable lines only, so that QSettings
        // never reads, or writes back, what it would have made of the rest.
        const auto moved = keepUnreadableFile(file, KeepUnreadable::move);
        if (!moved) {
            report.keepError = moved.error();
        } else {
            report.copyPath = moved->copyPath;
            if (keys > 0) {
                if (auto written = saveToFile(file, kept); !written)
                    report.reset = QStringLiteral("Every preference starts from its default, as its readable lines "
                                                  "could not be written back: ") + written.error();
            }
        }
    }
    reportUnreadableFile(report);
}

std::unique_ptr<QSettings> UserDefaults::settings()
{
    checkFile();
    // Made again should it have gone since (removed by hand, set aside).
    makePrivate(path(), false);
    return std::make_unique<QSettings>(path(), QSettings::IniFormat);
}

bool UserDefaults::contains(const QString& key)
{
    return settings()->contains(key);
}

QVariant UserDefaults::value(const QString& key, const QVariant& defaultValue)
{
    return settings()->value(key, defaultValue);
}

void UserDefaults::setValue(const QString& key, const QVariant& value)
{
    auto store = settings();
    store->setValue(key, value);
    store->sync();
}

void UserDefaults::remove(const QString& key)
{
    auto store = settings();
    store->remove(key);
    store->sync();
}

std::optional<QString> UserDefaults::stringValue(const QString& key)
{
    const QVariant stored = settings()->value(key);
    if (!stored.isValid() || stored.typeId() != QMetaType::QString)
        return std::nullopt;
    return stored.toString();
}

bool UserDefaults::boolValue(const QString& key, bool defaultValue)
{
    const QVariant stored = settings()->value(key);
    if (!stored.isValid())
        return defaultValue;
    if (stored.typeId() == QMetaType::QString) {
        const QString text = stored.toString().trimmed().toLower();
        return text == QStringLiteral("true") || text == QStringLiteral("1") || text == QStringLiteral("yes");
    }
    return stored.toBool();
}

} // namespace zenk
