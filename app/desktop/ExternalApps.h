#pragma once

#include "sites/Kestro.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace zenk {

// An application outside Zenk that screens hand work to (a database client, ...).
class ExternalApp {
public:
    ExternalApp(QString name, QString action, QString url)
        : m_name(std::move(name)), m_action(std::move(action)), m_url(std::move(url))
    {
    }
    virtual ~ExternalApp() = default;

    QString name() const { return m_name; }
    QString action() const { return m_action; }
    QString url() const { return m_url; }

    // Default: the desktop knows an application for the URL's scheme.
    virtual bool isInstalled() const;
    // An optional service by its connection URL; default does nothing.
    virtual void open(const QString& connectionUrl);
    virtual void openConnection(const DatabaseCredentials& credentials);

private:
    QString m_name;
    QString m_action;
    QString m_url;
};

// The database client TablePlus: found at its usual install locations, handed a
// connection URL or a database file.
class TablePlus : public ExternalApp {
public:
    TablePlus() : ExternalApp(QStringLiteral("TablePlus"), QStringLiteral("Open"), QStringLiteral("tableplus://")) {}

    // Where the client may be installed, in the order tried ("~" is the home folder).
    static const QStringList& installLocations();
    static std::optional<QString> installedExecutable();
    bool isInstalled() const override;

    // What the client is handed for a site's database: a connection URL, or the file
    // of an SQLite database; none for other drivers. User, password and database are
    // percent-encoded, so no value can change the URL's shape.
    struct Target {
        enum class Kind { url, file };
        Kind kind = Kind::url;
        QString value;
        bool operator==(const Target&) const = default;
    };
    static std::optional<Target> connectionTarget(const DatabaseCredentials& credentials);

    void open(const QString& connectionUrl) override;
    void openConnection(const DatabaseCredentials& credentials) override;
};

// The editor link of a PHP file at a line, by the preference "default_ide".
class IDEHelper {
public:
    IDEHelper() = delete;
    static QString url(const QString& file, const std::optional<QString>& line = std::nullopt);
    // The preference "default_ide"; without one, the first editor of the settings' list
    // whose program is on the PATH ("phpstorm" when none is).
    static QString defaultIde();
};

// The PHP scratchpad application.
class Wrenlow {
public:
    Wrenlow() = delete;
    // Asks the desktop (a program runs: worker threads only).
    static bool isInstalled();
    // The same answer, asked on a worker and handed to `then` on the main thread.
    static void whenInstalledKnown(std::function<void(bool)> then);
    // "wrenlow://?cwd=" followed by the folder's UTF-8 bytes in standard Base64.
    static QString url(const QString& path);
    // Hands the folder to the scratchpad, or runs the framework REPL in a terminal; which
    // one is known once the desktop answered (the call returns at once).
    static void open(const QString& path);
};

} // namespace zenk
