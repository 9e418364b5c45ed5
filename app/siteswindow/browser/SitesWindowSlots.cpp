/*
 * Keeps what other subsystems register for the sites window in one process-wide registry, and
 * hands out copies of it on request. Registering the same place or type again replaces the earlier
 * entry, and an empty optional means that nothing was registered. No lock guards the registry, so
 * calls must not overlap across threads.
 */
#include "SitesWindowSlots.h"

#include <QHash>

namespace zenk {

namespace {

struct Registry {
    std::optional<SitesSlotContent> inspector;
    std::optional<SitesSlotContent> dashboard;
    bool servicesPopover = false;
    QHash<QString, SitesRemoteSiteContent> remoteSites;
};

Registry& registry()
{
    // Made on first use, so it is ready even for a registration that runs during static
    // initialisation.
    static Registry r;
    return r;
}

} // namespace

void SitesWindowSlots::registerInspector(SitesSlotContent content) { registry().inspector = std::move(content); }
void SitesWindowSlots::registerDashboard(SitesSlotContent content) { registry().dashboard = std::move(content); }
std::optional<SitesSlotContent> SitesWindowSlots::inspector() { return registry().inspector; }
std::optional<SitesSlotContent> SitesWindowSlots::dashboard() { return registry().dashboard; }
void SitesWindowSlots::registerServicesPopover() { registry().servicesPopover = true; }
bool SitesWindowSlots::servicesPopover() { return registry().servicesPopover; }
void SitesWindowSlots::registerRemoteSiteView(const QString& type, SitesRemoteSiteContent content)
{
    registry().remoteSites.insert(type, std::move(content));
}

std::optional<SitesRemoteSiteContent> SitesWindowSlots::remoteSiteView(const QString& type)
{
    const auto it = registry().remoteSites.constFind(type);
    // The end iterator must not be dereferenced, so an unknown type returns here.
    if (it == registry().remoteSites.constEnd())
        return std::nullopt;
    return *it;
}

QString SitesWindowSlots::unregisteredText(const QString& what)
{
    return what + QStringLiteral(" cannot be shown: no view is registered for it.");
}

void SitesWindowSlots::reset() { registry() = {}; }

} // namespace zenk
