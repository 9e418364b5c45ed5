#pragma once

#include "services/Service.h"

namespace zenk {

// The mail catcher's service ("Mails"). Its process belongs to the mail subsystem;
// until that lands the service launches nothing, so starting it leaves it inactive.
class Mailservice : public Service {
    Q_OBJECT
public:
    explicit Mailservice(const QString& name = QStringLiteral("Mails"), QObject* parent = nullptr)
        : Service(name, parent)
    {
    }
};

} // namespace zenk
