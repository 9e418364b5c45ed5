#pragma once

#include "services/Service.h"

#include <expected>
#include <functional>

namespace zenk {

// The mail catcher's service ("Mails", PID file mails.pid): runs the catcher program
// from the bin tools folder as the user, on the configured smtpPort, delivering to the
// internal API's port, with the mail folder as its attachment storage.
class Mailservice : public Service {
    Q_OBJECT
public:
    explicit Mailservice(const QString& name = QStringLiteral("Mails"), QObject* parent = nullptr);

    // "{bin tools}/mailserver" --port=<smtpPort> --attachmentStorage="<mail folder>/"
    // --websocketPort=<apiPort>, read from the configuration at each call. Every path
    // is quoted for the shell.
    static QString commandLine();
    // Installs the sendmail entry point (copied when missing or different) and the
    // catcher. The catcher comes from the installer set below (the application's tool
    // updater, which seeds it from mailserver.zip into its versioned layout); without
    // one, programs that run no tool updater copy the shipped binary. Returns the
    // catcher's path, or an error naming what is missing.
    static std::expected<QString, QString> installTools();
    using Installer = std::function<std::expected<void, QString>()>;
    static void setMailserverInstaller(Installer installer);

    void startProcess() override;
    // The configured smtpPort.
    std::optional<quint16> loopbackPort() const override;
};

} // namespace zenk
