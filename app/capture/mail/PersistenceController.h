#pragma once

#include "capture/mail/MailStore.h"

#include <memory>

namespace zenk {

// The application's one store, "ZenkCoreData" ({base}/ZenkCoreData.sqlite), created on
// first use and kept until the application ends its shared objects (SharedObjects). The internal API opens the same file through
// MailStore::open and so shares the object (and its change signal) with the windows.
class PersistenceController {
public:
    static PersistenceController& shared();

    MailStore& container() { return *m_store; }
    std::shared_ptr<MailStore> store() const { return m_store; }

    // Deletes every object of the entity; false (with the line "Error deleting all
    // entities of <name>: <error>" on standard output) when it fails.
    bool deleteAll(const QString& entityName);

private:
    PersistenceController();
    std::shared_ptr<MailStore> m_store;
};

} // namespace zenk
