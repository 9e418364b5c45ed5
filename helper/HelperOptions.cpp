#include "HelperOptions.h"

namespace zenk::helper {

std::optional<HelperOptions> HelperOptions::parse(const QStringList& arguments, QString* offending)
{
    HelperOptions options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        auto fail = [&]() -> std::optional<HelperOptions> {
            if (offending)
                *offending = a;
            return std::nullopt;
        };
        if (!hasValue)
            return fail();
        const QString value = arguments[++i];
        if (a == QLatin1String("--socket")) {
            options.socketPath = value;
        } else if (a == QLatin1String("--socket-uid")) {
            bool ok = false;
            const uint uid = value.toUInt(&ok);
            if (!ok)
                return fail();
            options.socketUid = uid_t(uid);
        } else if (a == QLatin1String("--nginx")) {
            options.nginxPath = value;
        } else if (a == QLatin1String("--dnsmasq")) {
            options.dnsmasqPath = value;
        } else if (a == QLatin1String("--sudoers-file")) {
            options.sudoersFile = value;
        } else if (a == QLatin1String("--shared-dir")) {
            if (!value.startsWith(u'/'))
                return fail();
            options.sharedDir = value;
        } else if (a == QLatin1String("--system-root")) {
            if (!value.startsWith(u'/'))
                return fail();
            options.systemRoot = value;
        } else {
            return fail();
        }
        if (value.isEmpty())
            return fail();
    }
    return options;
}

} // namespace zenk::helper
