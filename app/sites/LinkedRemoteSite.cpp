#include "sites/LinkedRemoteSite.h"

namespace zenk {

QString RemoteSiteError::displayText() const
{
    if (service == Service::Other)
        return text;
    switch (errorCase) {
    case Case::InvalidIntegration:
    case Case::InvalidSite:
    case Case::DataParsingError:
    case Case::ApiError:
        return text;
    case Case::Unauthorized:
        return QStringLiteral("Unauthorized access. Please check your credentials.");
    case Case::ScopeRejected:
        if (service == Service::Brennock)
            return QStringLiteral("This Brennock account needs to be reconnected to grant the required permissions.");
        return QStringLiteral("An unknown error occurred."); // Plumet has no such case
    case Case::Unknown:
        return QStringLiteral("An unknown error occurred.");
    }
    return text;
}

} // namespace zenk
