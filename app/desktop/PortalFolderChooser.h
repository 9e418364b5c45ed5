#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace zenk {

// One folder chosen through the desktop portal's file chooser
// (org.freedesktop.portal.FileChooser on the session bus): the desktop's own dialog, on
// Wayland and in sandboxes alike. Asked without blocking: a portal that does not answer
// holds up nothing. Main thread.
class PortalFolderChooser : public QObject {
    Q_OBJECT
public:
    explicit PortalFolderChooser(QObject* parent = nullptr);

    // Asks the portal for a folder. `done` gets the folder's path, or an empty text when
    // the user cancelled; `unavailable` is called instead when no running portal shows a
    // file chooser (none on the bus, none with that interface, or one that refused), so
    // that the caller shows a dialog of its own. A request while one is open is dropped.
    void chooseFolder(const QString& title, std::function<void(const QString& folder)> done,
                      std::function<void()> unavailable);

private slots:
    void response(uint code, const QVariantMap& results);

private:
    void openFile(const QString& title);
    void subscribe(const QString& request);
    void unsubscribe();
    void fail(const QString& why);
    QString m_request;
    std::function<void(const QString&)> m_done;
    std::function<void()> m_unavailable;
    bool m_busy = false;
};

} // namespace zenk
