#pragma once

#include "services/Service.h"

#include <expected>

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
    // Copies the shipped catcher and sendmail entry point into the bin tools folder
    // when they are missing there or differ. Returns the catcher's path, or an error
    // naming what is missing.
    static std::expected<QString, QString> installTools();

    void startProcess() override;
};

} // namespace zenk
