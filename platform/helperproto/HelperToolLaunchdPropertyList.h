#pragma once

#include "platform/helperproto/Coding.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <utility>
#include <vector>

namespace zenk {

// The helper's embedded service list ("launchd" list). Both keys are required.
struct HelperToolLaunchdPropertyList {
    std::vector<std::pair<QString, bool>> machServices; // "MachServices", in file order
    QString label;                                      // "Label"

    static Decoded<HelperToolLaunchdPropertyList> decode(const QByteArray& plistBytes);
    static std::expected<HelperToolLaunchdPropertyList, QString> fromExecutable(const QString& path);
    static std::expected<HelperToolLaunchdPropertyList, QString> fromRunningExecutable();
};

} // namespace zenk
