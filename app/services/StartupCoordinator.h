#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace zenk {

// The application shell's side of start-up as the services see it: the continuation
// that runs once the helper installation has ended (whatever its outcome), and the
// small bits of shell state the services read.
class StartupCoordinator : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool optionKeyPressed READ optionKeyPressed WRITE setOptionKeyPressed NOTIFY optionKeyPressedChanged)
public:
    static StartupCoordinator& shared();

    // The shell installs its continuation (command-line tools, status item, services,
    // internal API server). Without one, finishStartup() starts all services.
    void setFinishStartupHandler(std::function<void()> handler);
    // Main thread, no arguments, called once the helper installation has ended.
    void finishStartup();

    // True while the Option-key equivalent is held with the status menu open (the debug
    // FPM rows show only then).
    bool optionKeyPressed() const { return m_optionKeyPressed; }
    void setOptionKeyPressed(bool pressed);

signals:
    void optionKeyPressedChanged(bool pressed);

private:
    StartupCoordinator() = default;
    std::function<void()> m_finishStartup;
    bool m_optionKeyPressed = false;
};

// The user-defaults value "activeVersion" when it is text, else "none". Never fails.
QString storedActivePhpVersion();

} // namespace zenk
