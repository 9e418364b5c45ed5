/*
 * Unpacks an archive into an existing folder with libarchive, streaming each entry from a reader
 * to a disk writer. Before an entry is written, its path and link targets are checked as text, and
 * one that leads outside the folder stops the whole run. Accepted names are then rewritten to
 * absolute paths under the root, so the checks have to come before the rewriting. The first error
 * is returned as a message, and entries unpacked until then stay on disk.
 */
#include "runtimes/ArchiveExtractor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace zenk {

namespace {

struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
// Freeing the disk writer also closes it, and that is when libarchive applies postponed directory
// times and permissions.
struct WriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

// A relative path whose components never climb above the folder.
bool isContainedRelative(const QString& path)
{
    if (path.isEmpty() || QDir::isAbsolutePath(path))
        return false;
    int depth = 0;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // Any ".." is refused, even in "a/../b", which would end up inside the folder.
        if (part == QLatin1String(".."))
            return false;
        if (part != QLatin1String("."))
            ++depth;
    }
    // A path made only of "." parts, such as "./", names nothing below the folder and gives false.
    return depth > 0;
}

// A link destination, seen from the link's own folder, that stays inside the root.
bool linkStaysInside(const QString& entryPath, const QString& target)
{
    if (target.isEmpty() || QDir::isAbsolutePath(target))
        return false;
    // Walks the target from the link's folder. For the entry "a/b/link", the target "../../c"
    // empties the stack and then adds c, which is accepted; "../../../c" needs one more step up
    // from an empty stack and is refused.
    QStringList stack = entryPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!stack.isEmpty())
        stack.removeLast();  // the link's folder
    for (const QString& part : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (stack.isEmpty())
                return false;
            stack.removeLast();
        } else {
            stack.append(part);
        }
    }
    return true;
}

QString archiveError(archive* a)
{
    const char* text = archive_error_string(a);
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown archive error");
}

} // namespace

std::expected<void, QString> ArchiveExtractor::extract(const QString& archivePath, const QString& destinationFolder)
{
    // canonicalFilePath resolves symbolic links and returns an empty string for a missing folder.
    // The resolved root matters because ARCHIVE_EXTRACT_SECURE_SYMLINKS refuses to write through
    // links, and every entry path begins with this root.
    const QString root = QFileInfo(destinationFolder).canonicalFilePath();
    if (root.isEmpty() || !QFileInfo(root).isDir())
        return std::unexpected(QStringLiteral("The folder %1 does not exist").arg(destinationFolder));

    std::unique_ptr<archive, ReadDeleter> reader(archive_read_new());
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_all(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(archivePath).constData(), 64 * 1024) != ARCHIVE_OK)
        return std::unexpected(QStringLiteral("Cannot open %1: %2").arg(archivePath, archiveError(reader.get())));

    std::unique_ptr<archive, WriteDeleter> writer(archive_write_disk_new());
    // Times and permissions come from the archive, paths through symbolic links or ".." are
    // refused, and files already on disk are not replaced.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM
                                                     | ARCHIVE_EXTRACT_SECURE_SYMLINKS
                                                     | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
    archive_write_disk_set_standard_lookup(writer.get());

    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // libarchive's codes fall as severity rises, so below ARCHIVE_WARN means the entry failed
        // or the archive cannot go on. Warnings are let through, here and in the checks below.
        if (status < ARCHIVE_WARN)
            return std::unexpected(QStringLiteral("Cannot read %1: %2").arg(archivePath, archiveError(reader.get())));

        // The UTF-8 name is preferred; the raw name is the fallback when libarchive cannot convert
        // it.
        const QString path = QString::fromUtf8(archive_entry_pathname_utf8(entry) ? archive_entry_pathname_utf8(entry)
                                                                                 : archive_entry_pathname(entry));
        if (!isContainedRelative(path))
            return std::unexpected(QStringLiteral("Refusing archive entry %1: it points outside the folder").arg(path));

        // A symbolic link's target is resolved from the link's own folder, so it is checked
        // against the entry's path and written unchanged.
        if (const char* symlink = archive_entry_symlink(entry)) {
            if (!linkStaysInside(path, QString::fromUtf8(symlink)))
                return std::unexpected(
                    QStringLiteral("Refusing archive entry %1: its link leads outside the folder").arg(path));
        }
        // A hard link's target is named from the archive's root instead, so it gets the same check
        // as an entry path and then the root in front, to point at the unpacked file.
        if (const char* hardlink = archive_entry_hardlink(entry)) {
            const QString target = QString::fromUtf8(hardlink);
            if (!isContainedRelative(target))
                return std::unexpected(
                    QStringLiteral("Refusing archive entry %1: its link leads outside the folder").arg(path));
            archive_entry_set_hardlink(entry, QFile::encodeName(root + QLatin1Char('/') + target).constData());
        }
        // Owners and set-id bits of a downloaded archive are never taken over.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        archive_entry_set_pathname(entry, QFile::encodeName(root + QLatin1Char('/') + path).constData());

        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            return std::unexpected(QStringLiteral("Cannot unpack %1: %2").arg(path, archiveError(writer.get())));
        if (archive_entry_size(entry) > 0) {
            const void* buffer = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int r = archive_read_data_block(reader.get(), &buffer, &size, &offset);
                if (r == ARCHIVE_EOF)
                    break;
                if (r < ARCHIVE_WARN)
                    return std::unexpected(QStringLiteral("Cannot read %1: %2").arg(path, archiveError(reader.get())));
                // Each block goes to the offset the reader reported, so gaps in a sparse file keep
                // their place.
                if (archive_write_data_block(writer.get(), buffer, size, offset) < ARCHIVE_WARN)
                    return std::unexpected(QStringLiteral("Cannot write %1: %2").arg(path, archiveError(writer.get())));
            }
        }
        // Finishing the entry completes its file and metadata before the next header is read.
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            return std::unexpected(QStringLiteral("Cannot finish %1: %2").arg(path, archiveError(writer.get())));
    }
    return {};
}

} // namespace zenk
