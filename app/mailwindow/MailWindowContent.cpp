/*
 * Names the mail window's QML file and makes a new view model over the shared mail store and the
 * mail log's path.
 */
#include "MailWindowContent.h"

#include "capture/mail/MailViewModel.h"
#include "capture/mail/PersistenceController.h"
#include "core/Paths.h"

namespace zenk {

QUrl mailWindowComponent()
{
    return QUrl(QStringLiteral("qrc:/Zenk/MailWindow/MailView.qml"));
}

QObject* makeMailWindowModel()
{
    return new MailViewModel(PersistenceController::shared().store(), Paths::mailLogPath());
}

} // namespace zenk
