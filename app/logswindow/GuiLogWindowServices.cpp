/*
 * Sends copied text to the system clipboard and links to the desktop's browser, logging a link the
 * system refuses.
 */
#include "GuiLogWindowServices.h"

#include "platform/Log.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

namespace zenk {

void GuiLogWindowServices::copyText(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        // Without a clipboard, the base class handles the text instead.
        UnpluggedLogWindowServices::copyText(text);
        return;
    }
    clipboard->clear();
    clipboard->setText(text);
}

void GuiLogWindowServices::openUrl(const QString& url)
{
    if (!QDesktopServices::openUrl(QUrl(url)))
        logLine(QStringLiteral("[Logs] The system could not open ") + url);
}

} // namespace zenk
