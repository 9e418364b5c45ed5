#pragma once

#include "platform/helperproto/Coding.h"
#include "platform/helperproto/HelperVersion.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace zenk {

// The helper's embedded info list. All three keys are required; others are ignored.
struct HelperToolInfoPropertyList {
    QStringList authorizedClients; // "SMAuthorizedClients": client requirement texts
    HelperVersion version;         // "CFBundleVersion"
    QString bundleIdentifier;      // "CFBundleIdentifier"

    static Decoded<HelperToolInfoPropertyList> decode(const QByteArray& plistBytes);
    // Reads the ".info_plist" section of the executable and decodes it.
    static std::expected<HelperToolInfoPropertyList, QString> fromExecutable(const QString& path);
    static std::expected<HelperToolInfoPropertyList, QString> fromExecutable(int fd); // fd stays open
    static std::expected<HelperToolInfoPropertyList, QString> fromRunningExecutable();
};

} // namespace zenk
