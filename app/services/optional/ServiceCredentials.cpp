/*
 * Keeps each service's login in a JSON file of its own, inside a folder private to the user.
 * forService() is the centre: under one lock it checks the folder and then reads the file, or
 * makes a login and saves it before handing it out, so later calls return the same one. A file
 * that exists but cannot be used gives an error instead of a new login, because the server may
 * already be set up with the old password. markApplied() builds on forService() and writes the
 * file again with the flag set.
 */
#include "services/optional/ServiceCredentials.h"

#include "core/Paths.h"
#include "platform/SaveFile.h"
#include "services/optional/StoredService.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zenk {

namespace {

// One lock for every file: the first start of a service (a worker thread) and its .env
// lines (the main thread) may ask at the same moment, and must get the same login.
QMutex& fileLock()
{
    static QMutex mutex;
    return mutex;
}

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The file's text, none when it does not exist; an error for anything but this user's
// own regular file. The checks are made on the descriptor that is read.
std::expected<std::optional<QByteArray>, QString> readOwnFile(const QString& path)
{
    // O_NOFOLLOW makes the open fail when the file itself is a symbolic link, and O_NONBLOCK keeps
    // it from hanging on a FIFO before the type can be checked.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file may count as none, since that answer makes forService() write a new
        // password. Any other failure, such as a denied access, has to be an error.
        if (errno == ENOENT)
            return std::optional<QByteArray>();
        return std::unexpected(QStringLiteral("Cannot open %1: %2").arg(path, systemError()));
    }
    QFile file;
    // From a successful open on, the QFile owns the descriptor and closes it on every return
    // below; after a failed one it must be closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::unexpected(QStringLiteral("Cannot read %1").arg(path));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::unexpected(QStringLiteral("Cannot inspect %1: %2").arg(path, systemError()));
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return std::unexpected(QStringLiteral("%1 is not a file of this user's own; it was left alone.").arg(path));
    // Readable by others is repaired at once (the secret may already be known, but no
    // later reader gets it).
    if ((st.st_mode & 077) != 0)
        ::fchmod(fd, 0600);
    return std::optional<QByteArray>(file.read(64 * 1024));
}

std::expected<void, QString> write(const QString& path, const ServiceCredentials& c)
{
    const QJsonObject object{{QStringLiteral("user"), c.user},
                             {QStringLiteral("password"), c.password},
                             {QStringLiteral("applied"), c.applied}};
    return saveToFile(path, QJsonDocument(object).toJson(QJsonDocument::Indented), ownerOnly);
}

// What a new record of the type gets.
ServiceCredentials generated(const QString& type)
{
    // A type named in neither branch gets only a password, with the user left at its default.
    ServiceCredentials c;
    if (type == QLatin1String("mysql") || type == QLatin1String("mariadb") || type == QLatin1String("postgresql"))
        c.user = QStringLiteral("root");
    else if (type == QLatin1String("minio") || type == QLatin1String("rustfs"))
        c.user = ServiceCredentials::generateSecret(20);
    c.password = ServiceCredentials::generateSecret(32);
    return c;
}

} // namespace

QString ServiceCredentials::generateSecret(int length)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString out;
    out.reserve(length);
    // The system generator draws on the operating system's secure random source, as a password
    // needs, and not on a seeded sequence.
    QRandomGenerator* source = QRandomGenerator::system();
    // One is taken off the size for the terminating null. The alphabet has 26 + 26 + 10 = 62
    // characters, and bounded(62) gives 0 to 61.
    for (int i = 0; i < length; ++i)
        out.append(QLatin1Char(alphabet[source->bounded(quint32(sizeof alphabet - 1))]));
    return out;
}

std::expected<QString, QString> ServiceCredentials::folder()
{
    const QString path = Paths::configRootPath() + QStringLiteral("services/");
    const QByteArray bytes = QFile::encodeName(path);
    // mkdir() makes one level only, so the configuration root must exist already. EEXIST just says
    // that the name is taken, so kind and owner are checked below.
    if (::mkdir(bytes.constData(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(QStringLiteral("Cannot create %1: %2").arg(path, systemError()));
    struct stat st {};
    if (::lstat(bytes.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return std::unexpected(QStringLiteral("%1 is not a folder of this user's own.").arg(path));
    // A folder just made with 0700 passes unchanged. One with 0755 has 055 left under the mask and
    // is tightened to 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(bytes.constData(), 0700) != 0)
        return std::unexpected(QStringLiteral("Cannot make %1 private: %2").arg(path, systemError()));
    return path;
}

QString ServiceCredentials::filePath(const StoredService& record)
{
    return Paths::configRootPath() + QStringLiteral("services/") + record.uuidText() + QStringLiteral(".credentials");
}

std::expected<ServiceCredentials, QString> ServiceCredentials::forService(const StoredService& record)
{
    // Records without an id would all share one file name, and so one login.
    if (record.id.isNull())
        return std::unexpected(QStringLiteral("The service has no id."));
    QMutexLocker lock(&fileLock());
    const auto dir = folder();
    if (!dir)
        return std::unexpected(dir.error());
    const QString path = filePath(record);
    const auto bytes = readOwnFile(path);
    if (!bytes)
        return std::unexpected(bytes.error());
    // The optional inside the result is tested here: it is empty only when there is no file. An
    // empty file still comes this way.
    if (*bytes) {
        // Text that is not valid JSON gives an empty object, so it ends in the missing-password
        // error below and the file stays as it is.
        const QJsonObject object = QJsonDocument::fromJson(**bytes).object();
        ServiceCredentials c;
        c.user = object.value(QStringLiteral("user")).toString();
        c.password = object.value(QStringLiteral("password")).toString();
        c.applied = object.value(QStringLiteral("applied")).toBool();
        if (c.password.isEmpty())
            return std::unexpected(QStringLiteral("%1 holds no password; it was left alone.").arg(path));
        return c;
    }
    const ServiceCredentials made = generated(record.type.rawValue);
    if (auto saved = write(path, made); !saved)
        return std::unexpected(saved.error());
    return made;
}

std::expected<void, QString> ServiceCredentials::markApplied(const StoredService& record)
{
    auto current = forService(record);
    if (!current)
        return std::unexpected(current.error());
    if (current->applied)
        return {};
    current->applied = true;
    // Taken only now because forService() locks the same mutex, which is not recursive; holding it
    // during that call would deadlock.
    QMutexLocker lock(&fileLock());
    return write(filePath(record), *current);
}

void ServiceCredentials::remove(const StoredService& record)
{
    if (record.id.isNull())
        return;
    QMutexLocker lock(&fileLock());
    // The result is ignored because the file may not exist: a login is made on first use, and a
    // service that never asked for one has none.
    QFile::remove(filePath(record));
}

} // namespace zenk
