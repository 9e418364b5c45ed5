#pragma once

#include "services/Service.h"

namespace zenk {

// The debug twin of a PHP version's FPM ("FPM-8.2 (Debug)"): the same binary with the
// debugger's ini file and its own pool configuration (socket zenk-debug82.sock).
class DebugFpm : public Service {
    Q_OBJECT
public:
    explicit DebugFpm(const QString& version, QObject* parent = nullptr);

    QString phpVersion() const { return m_phpVersion; }
    QString phpBinary() const { return m_phpBinary; }

    // Shown in the status menu's services list only while the Option-key equivalent is held.
    bool isEnabled() const override;
    void startProcess() override;

    static QString commandLine(const QString& version);

private:
    QString m_phpVersion;
    QString m_phpBinary;
};

} // namespace zenk
