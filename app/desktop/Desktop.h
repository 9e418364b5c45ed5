#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

namespace zenk {

// The desktop services the application hands work to: opening URLs, asking whether an
// application handles a URL scheme, revealing a folder, and starting programs. Every
// program is started with an argument list, never through a shell.
class Desktop {
public:
    virtual ~Desktop() = default;

    virtual void openUrl(const QUrl& url) = 0;
    // Whether the desktop knows an application for "<scheme>://" URLs.
    virtual bool hasHandler(const QString& scheme) = 0;
    virtual void revealFolder(const QString& path) = 0;
    // Starts the program detached; false when it could not be started.
    virtual bool startDetached(const QString& program, const QStringList& arguments,
                               const QString& workingDirectory = {}) = 0;
    // The full path of a program on PATH, "" when there is none.
    virtual QString findExecutable(const QString& name) = 0;

    // Asks hasHandler() of the shared desktop on a worker and hands the answer to `then`
    // on the main thread: the question runs a program, which must not hold the windows up.
    static void whenHandlerKnown(const QString& scheme, std::function<void(bool)> then);

    static Desktop& shared();
    static void setShared(std::shared_ptr<Desktop> desktop);
};

// The freedesktop implementation: xdg-open and xdg-mime, the file manager's D-Bus
// interface, QProcess. The interface layer may replace the URL opener with its own.
class SystemDesktop : public Desktop {
public:
    void openUrl(const QUrl& url) override;
    bool hasHandler(const QString& scheme) override;
    void revealFolder(const QString& path) override;
    bool startDetached(const QString& program, const QStringList& arguments, const QString& workingDirectory) override;
    QString findExecutable(const QString& name) override;

    void setUrlOpener(std::function<bool(const QUrl&)> opener) { m_urlOpener = std::move(opener); }

private:
    std::function<bool(const QUrl&)> m_urlOpener;
};

} // namespace zenk
