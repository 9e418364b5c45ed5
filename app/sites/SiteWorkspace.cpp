/*
 * Converts workspace records to and from a JSON file and changes that file under a lock. One
 * table, fields(), ties each JSON name to a struct member, and both decode and encode walk it, so
 * the two directions cannot drift apart. A change goes through update: it takes the Lock, loads,
 * lets the caller edit the list, and has replace write a temporary file and rename it into place.
 * Reading needs no lock because the rename swaps the whole file at once.
 */
#include "sites/SiteWorkspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

namespace zenk {

namespace {

enum class Kind { text, optionalText, boolean, optionalInt };

// The 22 fields in their order of encoding, with the member each one reads and writes.
struct Field {
    const char* name;
    Kind kind;
    // Of the four member pointers below, the one that matches kind is set and the rest stay null,
    // so code must switch on kind before using one.
    QString SiteWorkspace::*text = nullptr;
    std::optional<QString> SiteWorkspace::*optionalText = nullptr;
    bool SiteWorkspace::*boolean = nullptr;
    std::optional<qint32> SiteWorkspace::*optionalInt = nullptr;
};

Field text(const char* n, QString SiteWorkspace::*m) { return {n, Kind::text, m}; }
Field optionalText(const char* n, std::optional<QString> SiteWorkspace::*m) { return {n, Kind::optionalText, nullptr, m}; }
Field boolean(const char* n, bool SiteWorkspace::*m) { return {n, Kind::boolean, nullptr, nullptr, m}; }

// A new struct member needs a row here too; without one it is neither read nor saved, and nothing
// reports it.
const QList<Field>& fields()
{
    static const QList<Field> all = {
        text("name", &SiteWorkspace::name),
        text("site", &SiteWorkspace::site),
        text("url", &SiteWorkspace::url),
        text("path", &SiteWorkspace::path),
        text("parentSite", &SiteWorkspace::parentSite),
        text("parentPath", &SiteWorkspace::parentPath),
        text("branch", &SiteWorkspace::branch),
        optionalText("baseBranch", &SiteWorkspace::baseBranch),
        optionalText("baseCommit", &SiteWorkspace::baseCommit),
        boolean("secured", &SiteWorkspace::secured),
        optionalText("phpVersion", &SiteWorkspace::phpVersion),
        boolean("fullClone", &SiteWorkspace::fullClone),
        text("createdBy", &SiteWorkspace::createdBy),
        optionalText("devtoolsWorktreeId", &SiteWorkspace::devtoolsWorktreeId),
        optionalText("devtoolsRepoId", &SiteWorkspace::devtoolsRepoId),
        optionalText("createdAt", &SiteWorkspace::createdAt),
        optionalText("kind", &SiteWorkspace::kind),
        optionalText("databaseMode", &SiteWorkspace::databaseMode),
        optionalText("databaseName", &SiteWorkspace::databaseName),
        optionalText("databaseDriver", &SiteWorkspace::databaseDriver),
        optionalText("status", &SiteWorkspace::status),
        Field{"provisioningPid", Kind::optionalInt, nullptr, nullptr, nullptr, &SiteWorkspace::provisioningPid},
    };
    return all;
}

QJsonValue orNull(const std::optional<QString>& value) { return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null); }

} // namespace

QJsonObject SiteWorkspace::databasePayload() const
{
    return {{QStringLiteral("mode"), databaseMode.value_or(QStringLiteral("shared"))},
            {QStringLiteral("name"), orNull(databaseName)},
            {QStringLiteral("driver"), orNull(databaseDriver)}};
}

bool SiteWorkspace::isProvisioning() const
{
    if (status != QLatin1String("provisioning"))
        return false;
    // kill treats zero and negative numbers as process groups, so such a value must not reach it.
    if (!provisioningPid || *provisioningPid <= 0)
        return false;
    // Signal 0 sends nothing and just tests whether the process exists. EPERM means it exists but
    // belongs to another user, so it still counts as alive.
    return ::kill(*provisioningPid, 0) == 0 || errno == EPERM;
}

const QStringList& workspaceDatabaseModes()
{
    static const QStringList modes{QStringLiteral("shared"), QStringLiteral("empty"), QStringLiteral("clone")};
    return modes;
}

QString resolvedWorkspaceDatabaseMode(const QString& requested, const std::optional<QString>& projectDefault)
{
    // With nothing requested, a default of "clone" gives "clone". A request of "Clone" gives
    // "shared", even when the default is "empty", because the default is not tried again.
    const QString mode = !requested.isEmpty() ? requested : projectDefault.value_or(QStringLiteral("shared"));
    return workspaceDatabaseModes().contains(mode) ? mode : QStringLiteral("shared");
}

namespace workspacefile {

QString toSnakeCase(const QString& field)
{
    QString out;
    for (const QChar c : field) {
        if (c.isUpper()) {
            out += QLatin1Char('_');
            out += c.toLower();
        } else {
            out += c;
        }
    }
    return out;
}

QString fromSnakeCase(const QString& key)
{
    // Leading and trailing underscores stay; the words between them are joined, each
    // after the first with a capital first letter and the rest in lower case.
    qsizetype first = 0;
    while (first < key.size() && key[first] == QLatin1Char('_'))
        ++first;
    qsizetype last = key.size() - 1;
    while (last >= first && key[last] == QLatin1Char('_'))
        --last;
    if (last < first)
        return key;
    const QString core = key.mid(first, last - first + 1);
    // A key already in camel case passes through unchanged, so decode accepts "parentSite" as well
    // as "parent_site".
    if (!core.contains(QLatin1Char('_')))
        return key;
    // Empty parts are skipped, so a doubled underscore acts as one. "_php_version_" has the core
    // "php_version" and becomes "_phpVersion_".
    const QStringList words = core.split(QLatin1Char('_'), Qt::SkipEmptyParts);
    QString out = key.left(first) + words.value(0);
    for (qsizetype i = 1; i < words.size(); ++i)
        out += words[i].left(1).toUpper() + words[i].mid(1).toLower();
    return out + key.mid(last + 1);
}

std::optional<SiteWorkspace> decode(const QJsonObject& object)
{
    // Every key converted back to its field's name; the first key that gives a name wins.
    QHash<QString, QJsonValue> byField;
    // QJsonObject iterates in key order and "S" sorts before "_", so "parentSite" wins when
    // "parent_site" is there too.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString field = fromSnakeCase(it.key());
        if (!byField.contains(field))
            byField.insert(field, it.value());
    }
    SiteWorkspace workspace;
    for (const Field& field : fields()) {
        const auto found = byField.constFind(QLatin1String(field.name));
        // JSON null counts as absent: it refuses a required field and leaves an optional one
        // without a value.
        const bool present = found != byField.constEnd() && !found->isNull();
        switch (field.kind) {
        case Kind::text:
            if (!present || !found->isString())
                return std::nullopt;
            workspace.*field.text = found->toString();
            break;
        case Kind::boolean:
            if (!present || !found->isBool())
                return std::nullopt;
            workspace.*field.boolean = found->toBool();
            break;
        case Kind::optionalText:
            if (present) {
                if (!found->isString())
                    return std::nullopt;
                workspace.*field.optionalText = found->toString();
            }
            break;
        case Kind::optionalInt:
            if (present) {
                // The fallback 0.5 makes a value that is not a number fail the whole-number test
                // too. 4321 is accepted; 12.5 is refused as a fraction and 3000000000 as above
                // INT32_MAX.
                const double number = found->toDouble(0.5);
                if (!found->isDouble() || number != static_cast<double>(static_cast<qint64>(number)) ||
                    number < INT32_MIN || number > INT32_MAX)
                    return std::nullopt;
                workspace.*field.optionalInt = static_cast<qint32>(number);
            }
            break;
        }
    }
    return workspace;
}

QJsonObject encode(const SiteWorkspace& workspace)
{
    QJsonObject object;
    for (const Field& field : fields()) {
        const QString key = toSnakeCase(QLatin1String(field.name));
        switch (field.kind) {
        case Kind::text:
            object.insert(key, workspace.*field.text);
            break;
        case Kind::boolean:
            object.insert(key, workspace.*field.boolean);
            break;
        case Kind::optionalText:
            if (const auto& value = workspace.*field.optionalText)
                object.insert(key, *value);
            break;
        case Kind::optionalInt:
            if (const auto& value = workspace.*field.optionalInt)
                object.insert(key, *value);
            break;
        }
    }
    return object;
}

std::optional<QList<SiteWorkspace>> decodeFile(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue list = document.object().value(QStringLiteral("workspaces"));
    if (!list.isArray())
        return std::nullopt;
    // One bad entry refuses the whole file, since a shortened list could later be written back and
    // lose records. An empty array is valid and gives an empty list.
    QList<SiteWorkspace> workspaces;
    for (const QJsonValue& entry : list.toArray()) {
        if (!entry.isObject())
            return std::nullopt;
        auto workspace = decode(entry.toObject());
        if (!workspace)
            return std::nullopt;
        workspaces.append(std::move(*workspace));
    }
    return workspaces;
}

QByteArray encodeFile(const QList<SiteWorkspace>& workspaces)
{
    QJsonArray list;
    for (const SiteWorkspace& workspace : workspaces)
        list.append(encode(workspace));
    // QJsonDocument never escapes "/", so paths and addresses stay readable.
    return QJsonDocument(QJsonObject{{QStringLiteral("workspaces"), list}}).toJson(QJsonDocument::Indented);
}

std::optional<QList<SiteWorkspace>> load(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        // exists follows links and says no for a dangling one, so the link itself is tested as
        // well. Taking either case for "no file" would let update overwrite something that is
        // there.
        if (QFileInfo::exists(file) || QFileInfo(file).isSymLink())
            return std::nullopt;
        return QList<SiteWorkspace>{};
    }
    return decodeFile(f.readAll());
}

Lock::Lock(const QString& file)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    // The lock sits on a file of its own because replace renames a new file over the data file; a
    // lock on the old one would no longer keep out a writer that opens the new one.
    const QByteArray lockPath = QFile::encodeName(file + QStringLiteral(".lock"));
    m_fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0)
        return;
    int rc;
    do {
        // Waits until the other holder lets go; a signal can interrupt the wait, which is then
        // started again.
        rc = ::flock(m_fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

Lock::~Lock()
{
    // The lock file stays on disk: if it were deleted, two processes could each lock a different
    // file of that name.
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
}

bool replace(const QString& file, const QList<SiteWorkspace>& workspaces, QString* error)
{
    const QByteArray bytes = encodeFile(workspaces);
    // Same folder as the target, because rename works within one file system; the process id keeps
    // two processes from sharing a temporary file.
    const QString temp = QFileInfo(file).absolutePath() + QStringLiteral("/") + QFileInfo(file).fileName() +
                         QStringLiteral(".%1.tmp").arg(::getpid());
    const QByteArray tempPath = QFile::encodeName(temp);
    // Callers build the message before this runs, so the unlink here cannot change the errno they
    // report.
    auto fail = [&](const QString& why) {
        ::unlink(tempPath.constData());
        if (error)
            *error = why;
        return false;
    };
    const int fd = ::open(tempPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(QStringLiteral("%1: %2").arg(temp, QString::fromLocal8Bit(std::strerror(errno))));
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // close may set errno itself, so the cause of the failed write is kept first.
            const int saved = errno;
            ::close(fd);
            return fail(QStringLiteral("%1: %2").arg(temp, QString::fromLocal8Bit(std::strerror(saved))));
        }
        written += n;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        return fail(QStringLiteral("%1: %2").arg(temp, QString::fromLocal8Bit(std::strerror(errno))));
    // Comes after the data is flushed and the descriptor closed, so the final name does not point
    // at a half-written file.
    if (::rename(tempPath.constData(), QFile::encodeName(file).constData()) != 0)
        return fail(QStringLiteral("%1: %2").arg(file, QString::fromLocal8Bit(std::strerror(errno))));
    return true;
}

bool update(const QString& file, const std::function<void(QList<SiteWorkspace>&)>& change, QString* error)
{
    // Held until the function returns, so no other holder of the lock can write between load and
    // replace. The change callback must not call update for the same file: it would open the lock
    // file again and wait for itself.
    Lock lock(file);
    if (!lock.held()) {
        if (error)
            *error = QStringLiteral("could not lock %1.lock").arg(file);
        return false;
    }
    auto list = load(file);
    if (!list) {
        if (error)
            *error = QStringLiteral("%1 cannot be read; it is left as it is").arg(file);
        return false;
    }
    change(*list);
    return replace(file, *list, error);
}

} // namespace workspacefile

} // namespace zenk
