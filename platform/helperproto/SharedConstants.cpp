#include "platform/helperproto/SharedConstants.h"

#include "platform/helperproto/EmbeddedPropertyList.h"
#include "platform/helperproto/HelperToolInfoPropertyList.h"
#include "platform/helperproto/HelperToolLaunchdPropertyList.h"

#include <QDir>
#include <QFileInfo>
#include <QVariantMap>

namespace zenk {

using Error = SharedConstants::Error;

static Error readError(const QString& description)
{
    return Error{Error::Kind::readOrDecode, description};
}

static QString blessedUnit(const QString& label)
{
    return QStringLiteral("/etc/systemd/system/") + label + QStringLiteral(".service");
}

static QString blessedExecutable(const QString& label)
{
    return QStringLiteral("/usr/local/libexec/zenk/") + label;
}

static std::expected<QString, Error> firstServiceName(const HelperToolLaunchdPropertyList& list)
{
    if (list.machServices.empty())
        return std::unexpected(Error{Error::Kind::missingMachServiceName,
                                     QStringLiteral("the service list names no service")});
    return list.machServices.front().first;
}

// What both sides take from the helper's own lists once the label is set: the helper's
// version, where its installed unit and executable go, and its service name.
static std::expected<SharedConstants, Error> completeFromHelperLists(SharedConstants constants,
                                                                    const HelperToolLaunchdPropertyList& launchd,
                                                                    const HelperToolInfoPropertyList& info)
{
    constants.helperToolVersion = info.version;
    constants.blessedPropertyListLocation = blessedUnit(constants.helperToolLabel);
    constants.blessedLocation = blessedExecutable(constants.helperToolLabel);
    auto service = firstServiceName(launchd);
    if (!service)
        return std::unexpected(service.error());
    constants.machServiceName = *service;
    return constants;
}

std::expected<SharedConstants, Error> SharedConstants::forApplication(const QString& applicationExecutable,
                                                                      const QString& bundledHelper)
{
    const QString app = applicationExecutable.isEmpty()
        ? QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()
        : applicationExecutable;
    auto bytes = readEmbeddedPropertyList(app, EmbeddedList::info);
    if (!bytes)
        return std::unexpected(Error{Error::Kind::missingSMPrivilegedExecutables, bytes.error()});
    const auto parsed = parsePropertyListDictionary(*bytes);
    if (!parsed)
        return std::unexpected(Error{Error::Kind::missingSMPrivilegedExecutables,
                                     QStringLiteral("the application's info list is not a dictionary")});
    const QVariant executables = parsed->value(QStringLiteral("SMPrivilegedExecutables"));
    if (executables.typeId() != QMetaType::QVariantMap || executables.toMap().isEmpty())
        return std::unexpected(Error{Error::Kind::missingSMPrivilegedExecutables,
                                     QStringLiteral("no usable \"SMPrivilegedExecutables\" entry")});
    auto keys = propertyListDictKeys(*bytes, QStringLiteral("SMPrivilegedExecutables"));
    if (!keys || keys->isEmpty())
        return std::unexpected(Error{Error::Kind::missingSMPrivilegedExecutables,
                                     QStringLiteral("no usable \"SMPrivilegedExecutables\" entry")});

    SharedConstants constants;
    constants.helperToolLabel = keys->first();
    constants.bundledLocation = bundledHelper.isEmpty()
        ? QFileInfo(app).absolutePath() + QStringLiteral("/ZenkHelper")
        : QFileInfo(bundledHelper).absoluteFilePath();

    auto launchd = HelperToolLaunchdPropertyList::fromExecutable(*constants.bundledLocation);
    if (!launchd)
        return std::unexpected(readError(launchd.error()));
    auto info = HelperToolInfoPropertyList::fromExecutable(*constants.bundledLocation);
    if (!info)
        return std::unexpected(readError(info.error()));
    return completeFromHelperLists(std::move(constants), *launchd, *info);
}

std::expected<SharedConstants, Error> SharedConstants::forHelper(const QString& helperExecutable)
{
    auto launchd = helperExecutable.isEmpty() ? HelperToolLaunchdPropertyList::fromRunningExecutable()
                                              : HelperToolLaunchdPropertyList::fromExecutable(helperExecutable);
    if (!launchd)
        return std::unexpected(readError(launchd.error()));
    auto info = helperExecutable.isEmpty() ? HelperToolInfoPropertyList::fromRunningExecutable()
                                           : HelperToolInfoPropertyList::fromExecutable(helperExecutable);
    if (!info)
        return std::unexpected(readError(info.error()));
    SharedConstants constants;
    constants.helperToolLabel = launchd->label;
    return completeFromHelperLists(std::move(constants), *launchd, *info);
}

QString SharedConstants::socketPath() const
{
    return QStringLiteral("/run/zenk/") + machServiceName + QStringLiteral(".sock");
}

bool SharedConstants::isInstalledHelperSocket(const QString& clientSocket) const
{
    const auto resolved = [](const QString& path) {
        const QString canonical = QFileInfo(path).canonicalFilePath();
        return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : canonical;
    };
    return !clientSocket.isEmpty() && resolved(clientSocket) == resolved(socketPath());
}

QString SharedConstants::socketUnitLocation() const
{
    return QStringLiteral("/etc/systemd/system/") + helperToolLabel + QStringLiteral(".socket");
}

} // namespace zenk
