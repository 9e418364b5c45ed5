#pragma once

#include "studio/sitepanel/StudioSeams.h"

#include <memory>

namespace zenk {

class SharingWiring;
class CloudWiring;

// The studio's views of the tunnel share and the cloud account, over the application's
// own share controllers and saved cloud accounts (the ones the inspector's Share and
// Deploy buttons use). Calls may come from the orchestrator's thread: each one hops to
// the wiring's (main) thread; once the wiring is gone, they answer as nothing shared and
// nothing connected.
std::shared_ptr<sitepanel::TunnelShare> makeStudioTunnelShare(SharingWiring& wiring);
std::shared_ptr<sitepanel::CloudShip> makeStudioCloudShip(CloudWiring& wiring);

} // namespace zenk
