#pragma once

#include "capture/logs/LogWindowServices.h"

namespace zenk {

// The log window's services in the running application: the system clipboard and the
// default browser. The editor and Studio go through the application shell and the studio
// orchestrator; until those are plugged in, their actions say so on standard output.
class GuiLogWindowServices : public UnpluggedLogWindowServices {
public:
    void copyText(const QString& text) override;
    void openUrl(const QString& url) override;
};

} // namespace zenk
