/*
 * Maps Status to fixed text and back by exact, case-sensitive comparison. A value added to one
 * function must be added to the other with the same spelling, or it will not survive the round
 * trip.
 */
#include "platform/helperproto/Status.h"

namespace zenk {

QString statusRawValue(Status status)
{
    switch (status) {
    case Status::active: return QStringLiteral("active");
    case Status::inactive: return QStringLiteral("inactive");
    case Status::error: return QStringLiteral("error");
    }
    return {};
}

std::optional<Status> statusFromRawValue(const QString& raw)
{
    if (raw == QLatin1String("active"))
        return Status::active;
    if (raw == QLatin1String("inactive"))
        return Status::inactive;
    if (raw == QLatin1String("error"))
        return Status::error;
    return std::nullopt;
}

} // namespace zenk
