#pragma once

#include "sites/LinkedRemoteSite.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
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

// The view of one kind of loaded remote site (a linked deployment), placed by the
// subsystem whose client loads it. The window makes the model once, when a tab of that
// kind is first shown, and hands it each loaded site before the view is made.
struct SitesRemoteSiteContent {
    QUrl component; // an Item with a `model` property
    std::function<QObject*()> makeModel;
    // Gives the model the loaded site; false when the site is not one this view shows.
    std::function<bool(QObject* model, const std::shared_ptr<RemoteSite>& site)> show;
};

// The places of the sites window that other subsystems fill: the inspector column, the
// dashboard shown instead of the browser, and the views of linked remote sites. The
// application registers all of them at start-up; a place left empty shows a page that
// names the wiring fault.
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
    // The view of the remote sites whose links give this type (AnyLinkedRemoteSite::getType).
    static void registerRemoteSiteView(const QString& type, SitesRemoteSiteContent content);
    static std::optional<SitesRemoteSiteContent> remoteSiteView(const QString& type);
    // What a place shows when nothing was registered for it: "<what> cannot be shown: no
    // view is registered for it."
    static QString unregisteredText(const QString& what);
    // Forgets every registration (tests).
    static void reset();
};

} // namespace zenk
