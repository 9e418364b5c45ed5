/*
 * Keeps the API secret in a file under the base folder, derives the page token from it and
 * compares credentials. loadOrCreate returns what read accepts; otherwise it writes a new secret
 * to a temporary file, renames that into place and reads it back through the same checks. Nothing
 * is cached here, so the file is the only shared state.
 */
#include "api/ApiSecret.h"

#include <QDir>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zenk::apisecret {

namespace {

// Owns one file descriptor and closes it at the end of the scope, which covers the early returns
// in read and loadOrCreate. Copying is deleted because two owners would close the same number
// twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    // Leaves -1 behind, so the destructor does not close a number that may by then belong to
    // another open file.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// Reads errno, so call it before another system call can overwrite it.
QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

bool isLowerHex(QByteArrayView text)
{
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than offered, so each round continues after those done. An
        // interrupted call is repeated; a result of 0 counts as failure, or the loop might never
        // end.
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

} // namespace

QString filePath(const QString& baseDir)
{
    return baseDir + QStringLiteral("/config/api-secret");
}

std::expected<QByteArray, QString> read(const QString& baseDir)
{
    const QString path = filePath(baseDir);
    // O_NOFOLLOW: a link planted at the path is refused rather than read through;
    // O_NONBLOCK: a FIFO planted there cannot hang the caller. Every check below is
    // made on the descriptor that is then read.
    Descriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(QStringLiteral("cannot open %1: %2").arg(path, systemError()));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(QStringLiteral("cannot inspect %1: %2").arg(path, systemError()));
    if (!S_ISREG(st.st_mode)) return std::unexpected(QStringLiteral("%1 is not a regular file").arg(path));
    if (st.st_uid != ::geteuid()) return std::unexpected(QStringLiteral("%1 does not belong to this user").arg(path));
    // The mask includes the setuid, setgid and sticky bits, and the match is exact: even the
    // stricter 0400 is refused.
    if ((st.st_mode & 07777) != 0600)
        return std::unexpected(QStringLiteral("%1 has mode %2, not 600").arg(path).arg(st.st_mode & 07777, 0, 8));
    // One spare byte is for a final newline, the other exposes a file that is too long without
    // reading all of it: a full buffer is still over secretLength after the newline is cut.
    char buffer[secretLength + 2];
    qsizetype size = 0;
    while (size < qsizetype(sizeof buffer)) {
        const ssize_t n = ::read(fd.get(), buffer + size, sizeof buffer - size_t(size));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(QStringLiteral("cannot read %1: %2").arg(path, systemError()));
        if (n == 0) break;
        size += n;
    }
    QByteArrayView text(buffer, size);
    if (text.endsWith('\n')) text.chop(1);
    if (text.size() != secretLength || !isLowerHex(text))
        return std::unexpected(QStringLiteral("%1 does not hold a secret of 64 hexadecimal characters").arg(path));
    return text.toByteArray();
}

std::expected<QByteArray, QString> loadOrCreate(const QString& baseDir)
{
    // Any failure leads to a new secret, not just a missing file: a wrong mode or malformed
    // content does too, and a secret read earlier then no longer matches the file.
    if (auto existing = read(baseDir)) return existing;

    const QString path = filePath(baseDir);
    const QString folder = baseDir + QStringLiteral("/config");
    if (!QDir().mkpath(folder)) return std::unexpected(QStringLiteral("could not create %1").arg(folder));

    // Eight 32-bit words from the system's generator are 32 bytes, which toHex turns into the 64
    // lower-case digits read expects.
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray secret = QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex();

    // A fresh file beside the target, 0600 from its creation, then renamed over
    // whatever was at the path: a link there is replaced, never written through, and
    // no reader ever sees a partly written or readable-by-others file.
    QByteArray temp = QFile::encodeName(path) + ".XXXXXX";
    // mkostemp writes the name it chose into temp itself, so rename and unlink below refer to the
    // real file.
    Descriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(QStringLiteral("could not create a file in %1: %2").arg(folder, systemError()));
    // The data is flushed before the rename, so that after a crash the final name does not lead to
    // a file whose content never reached the disk.
    const bool written = ::fchmod(fd.get(), 0600) == 0 && writeAll(fd.get(), secret) && ::fsync(fd.get()) == 0;
    // Closed by hand because close can report a late write error, which the destructor would
    // ignore.
    const int closed = ::close(fd.release());
    if (!written || closed != 0 || ::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        // Saved before unlink, which may change errno.
        const QString error = systemError();
        ::unlink(temp.constData());
        return std::unexpected(QStringLiteral("could not write %1: %2").arg(path, error));
    }
    // If another process has renamed its own secret over this one meanwhile, the caller gets the
    // one now in the file.
    return read(baseDir);
}

QByteArray pageToken(const QByteArray& secret)
{
    // An HMAC keyed with the secret over a fixed text: the same secret gives the same token, yet a
    // page holding the token cannot work back to the secret.
    return QMessageAuthenticationCode::hash(QByteArrayLiteral("zenk page"), secret, QCryptographicHash::Sha256).toHex();
}

bool constantTimeEquals(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    // Visits every byte and collects the differences, so the time taken does not show where the
    // first mismatch lies; only a difference in length returns early.
    for (qsizetype i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace zenk::apisecret
