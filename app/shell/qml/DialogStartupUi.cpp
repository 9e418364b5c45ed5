/*
 * Shows start-up messages in modal boxes that hold the caller in a nested event loop until they
 * are answered.
 */
#include "DialogStartupUi.h"

#include "platform/Log.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace zenk {

void DialogStartupUi::showAlert(const QString& title, const QString& message, AlertStyle style)
{
    // Logged before the box opens, so the text is on record while the dialog still waits.
    logLine(title + QStringLiteral(": ") + message);
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Zenk"));
    box.setText(title);
    box.setInformativeText(message);
    // A style other than critical or warning gets the information icon.
    box.setIcon(style == AlertStyle::Critical      ? QMessageBox::Critical
                : style == AlertStyle::Warning     ? QMessageBox::Warning
                                                   : QMessageBox::Information);
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.exec();
}

StartupUi::CancelChoice DialogStartupUi::askAfterCancelledInstall(const QString& title, const QString& message)
{
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Zenk"));
    box.setText(title);
    box.setInformativeText(message);
    box.setIcon(QMessageBox::Warning);
    QPushButton* retry = box.addButton(QStringLiteral("Try Again"), QMessageBox::AcceptRole);
    QPushButton* without = box.addButton(QStringLiteral("Continue Without Helper"), QMessageBox::DestructiveRole);
    box.addButton(QStringLiteral("Quit"), QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() == retry)
        return CancelChoice::TryAgain;
    if (box.clickedButton() == without)
        return CancelChoice::ContinueWithoutHelper;
    // Escape or closing the box counts as its one reject button, so dismissing the question means
    // Quit.
    return CancelChoice::Quit;
}

void DialogStartupUi::quitApplication()
{
    // This returns to the caller; the event loop ends afterwards, so code after the call still
    // runs.
    QCoreApplication::quit();
}

} // namespace zenk
