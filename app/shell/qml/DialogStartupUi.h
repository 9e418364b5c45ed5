#pragma once

#include "startup/StartupUi.h"

namespace zenk {

// The start-up's questions and alerts as desktop dialogs.
class DialogStartupUi : public StartupUi {
public:
    void showAlert(const QString& title, const QString& message, AlertStyle style) override;
    CancelChoice askAfterCancelledInstall(const QString& title, const QString& message) override;
    void quitApplication() override;
};

} // namespace zenk
