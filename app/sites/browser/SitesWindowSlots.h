#pragma once

#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

namespace zenk {

// A view that another subsystem places into the sites window: a QML component (an Item)
// and the factory of the model handed to it as its `model` property. The window makes
// the model once per window and keeps the item's `siteName` and `sitePath` properties
// bound to the selected site ("" for none).
struct SitesSlotContent {
    QUrl component;
    std::function<QObject*()> makeModel;
};

// The two places of the sites window that other subsystems fill: the inspector column
// and the dashboard shown instead of the browser. Until one is registered the window
// shows a page naming what is missing.
class SitesWindowSlots {
public:
    static void registerInspector(SitesSlotContent content); // the inspector column
    static void registerDashboard(SitesSlotContent content); // shown instead of the browser
    static std::optional<SitesSlotContent> inspector();
    static std::optional<SitesSlotContent> dashboard();
    // The services popover is shown by another subsystem, which hears the toolbar's
    // toggle as the AppEvents notice "ServicesPopover" {"open": Bool} and answers
    // "ServicesPopoverClosed" when it closes; the window then draws no popover itself.
    static void registerServicesPopover();
    static bool servicesPopover();
    // Forgets both registrations (tests).
    static void reset();
};

} // namespace zenk
