#include "platform/helperproto/ClientRequirement.h"

#include "platform/helperproto/EmbeddedPropertyList.h"

#include <QRegularExpression>
#include <QVariantMap>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zenk {

std::expected<ClientRequirement, QString> ClientRequirement::parse(const QString& text)
{
    static const QRegularExpression identifierClause(
        QRegularExpression::anchoredPattern(QString::fromUtf8(R"re(identifier "([^"\n]+)")re")));
    static const QRegularExpression versionClause(
        QRegularExpression::anchoredPattern(QString::fromUtf8(R"re(info \[CFBundleVersion\] >= "([^"\n]+)")re")));
    ClientRequirement requirement;
    const QStringList clauses = text.split(QStringLiteral(" and "));
    for (const QString& raw : clauses) {
        const QString clause = raw.trimmed();
        if (auto m = identifierClause.match(clause); m.hasMatch()) {
            requirement.identifier = m.captured(1);
        } else if (auto v = versionClause.match(clause); v.hasMatch()) {
            auto version = HelperVersion::parse(v.captured(1));
            if (!version)
                return std::unexpected(version.error());
            requirement.minimumVersion = *version;
        } else if (clause == QLatin1String("owner root")) {
            requirement.requireRootOwned = true;
        } else {
            return std::unexpected(QStringLiteral("unknown requirement clause: %1").arg(clause));
        }
    }
    if (requirement.identifier.isEmpty())
        return std::unexpected(QStringLiteral("requirement names no identifier: %1").arg(text));
    return requirement;
}

QString ClientRequirement::text() const
{
    QStringList clauses{QStringLiteral("identifier \"%1\"").arg(identifier)};
    if (minimumVersion)
        clauses << QStringLiteral("info [CFBundleVersion] >= \"%1\"").arg(minimumVersion->rawValue());
    if (requireRootOwned)
        clauses << QStringLiteral("owner root");
    return clauses.join(QStringLiteral(" and "));
}

std::expected<void, QString> ClientRequirement::check(int fd) const
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::unexpected(QStringLiteral("cannot inspect the executable: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(QStringLiteral("not a regular file"));
    if (requireRootOwned && (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))))
        return std::unexpected(QStringLiteral("the executable is not root-owned or is writable by group or others "
                                              "(only builds configured with -DZENK_TEST_BUILD=ON leave this check out)"));
    auto bytes = readEmbeddedPropertyList(fd, EmbeddedList::info);
    if (!bytes)
        return std::unexpected(QStringLiteral("no embedded identity: %1").arg(bytes.error()));
    auto parsed = parsePropertyList(*bytes);
    if (!parsed || parsed->typeId() != QMetaType::QVariantMap)
        return std::unexpected(QStringLiteral("the embedded identity is not a dictionary"));
    const QVariantMap info = parsed->toMap();
    const QString id = info.value(QStringLiteral("CFBundleIdentifier")).toString();
    if (id != identifier)
        return std::unexpected(QStringLiteral("identifier \"%1\" does not match \"%2\"").arg(id, identifier));
    if (minimumVersion) {
        auto version = HelperVersion::parse(info.value(QStringLiteral("CFBundleVersion")).toString());
        if (!version)
            return std::unexpected(version.error());
        if (*version < *minimumVersion)
            return std::unexpected(QStringLiteral("version %1 is lower than %2")
                                       .arg(version->rawValue(), minimumVersion->rawValue()));
    }
    return {};
}

std::expected<void, QString> ClientRequirement::checkPath(const QString& path) const
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
    auto result = check(fd);
    ::close(fd);
    return result;
}

} // namespace zenk
