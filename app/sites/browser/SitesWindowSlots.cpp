/*
 * Keeps what other subsystems register for the sites window in one process-wide record, which the
 * static methods write and read without locking.
 */
#include "SitesWindowSlots.h"

namespace zenk {

namespace {

struct Registry {
    std::optional<SitesSlotContent> inspector;
    std::optional<SitesSlotContent> dashboard;
    bool servicesPopover = false;
};

Registry& registry()
{
    static Registry r;
    return r;
}

} // namespace

// A later registration replaces the earlier one.
void SitesWindowSlots::registerInspector(SitesSlotContent content) { registry().inspector = std::move(content); }
void SitesWindowSlots::registerDashboard(SitesSlotContent content) { registry().dashboard = std::move(content); }
// Returns a copy, empty until something is registered.
std::optional<SitesSlotContent> SitesWindowSlots::inspector() { return registry().inspector; }
std::optional<SitesSlotContent> SitesWindowSlots::dashboard() { return registry().dashboard; }
void SitesWindowSlots::registerServicesPopover() { registry().servicesPopover = true; }
bool SitesWindowSlots::servicesPopover() { return registry().servicesPopover; }
// Assigning a fresh Registry clears the popover flag as well as both contents.
void SitesWindowSlots::reset() { registry() = {}; }

} // namespace zenk
