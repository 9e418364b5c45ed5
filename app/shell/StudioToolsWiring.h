#pragma once

#include <memory>

namespace zenk {

class DevtoolsOrchestrator;

// Joins the tool and widget updaters to the running application: their announcements
// go to every studio page, their notices to the desktop, a page's forced update and
// widget version to them, and the sidecar service and the studio's work to their
// decisions about staged versions.
void installToolUpdates(const std::shared_ptr<DevtoolsOrchestrator>& studio);
// The Studio switch starts and stops the tool update schedule.
void switchToolUpdates(bool studioOn);

} // namespace zenk
