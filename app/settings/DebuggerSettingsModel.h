#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace zenk {

class SettingsEnvironment;

// The Debugger pane: the breakpoint switch (AppState.detectBreakpoints), clearing the
// collected profiler data and the documentation links.
class DebuggerSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The pane's model comes from SettingsPanes.")
    Q_PROPERTY(bool detectBreakpoints READ detectBreakpoints WRITE setDetectBreakpoints NOTIFY detectBreakpointsChanged)
    Q_PROPERTY(QString clearMessage READ clearMessage NOTIFY clearMessageChanged)
public:
    DebuggerSettingsModel(SettingsEnvironment& environment, QString profilerFolder, QObject* parent = nullptr);

    bool detectBreakpoints() const;
    void setDetectBreakpoints(bool on);
    // What the last Clear could not do; "" when it did all there was to do.
    QString clearMessage() const { return m_clearMessage; }
    Q_INVOKABLE void shown();
    Q_INVOKABLE void clearProfilerData();
    Q_INVOKABLE void learnAboutXdebug();
    Q_INVOKABLE void learnAboutProfiler();

signals:
    void detectBreakpointsChanged();
    void clearMessageChanged();

private:
    SettingsEnvironment& m_environment;
    QString m_folder;
    QString m_clearMessage;
};

} // namespace zenk
