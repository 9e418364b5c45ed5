#pragma once

#include <QString>

namespace zenk {

enum class AlertStyle { Warning, Informational, Critical };

// The user-facing side of the start-up. The core links no widgets, so the application
// shell implements this with real dialogs; tests plug in a recorder.
class StartupUi {
public:
    virtual ~StartupUi() = default;

    // A modal alert with one "OK" button; returns when it is dismissed. Always called on
    // the main thread.
    virtual void showAlert(const QString& title, const QString& message, AlertStyle style) = 0;

    // After the user cancelled the password dialog of the helper installation: ask again,
    // go on without the helper, or quit. Main thread, modal.
    enum class CancelChoice { TryAgain, ContinueWithoutHelper, Quit };
    virtual CancelChoice askAfterCancelledInstall(const QString& title, const QString& message) = 0;

    // Ends the application (the user chose "Quit").
    virtual void quitApplication() = 0;
};

} // namespace zenk
