#pragma once

#include "core/AiAssistantConfig.h"
#include "core/InsightsConfig.h"

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>
#include <QString>

#include <expected>
#include <functional>
#include <optional>

namespace zenk {

// The product's configuration record, kept as pretty-printed JSON in
// {base}/config/zenk.json. JSON keys are the field names. There is no long-lived
// instance: readers call load() (always a complete record: the defaults when the file
// is missing or unusable), writers change what they own and save.
//
// Writers should prefer update(): it loads, applies the change and saves under one
// process-wide lock, so two threads changing different fields never lose either change.
// save() and restoreDefaultWatchFlags() take the same lock; the file is always replaced
// atomically, so no reader ever sees half a file.
struct ZenkConfig {
    std::optional<QString> lastSite;  // omitted from the file when absent
    bool dumps = false;
    bool mails = false;
    qint64 apiPort = 2304;
    bool showNewDumpsOnTop = false;
    bool showDumpsInPage = false;
    bool debug = false;
    bool detectBreakpoints = false;
    qint64 smtpPort = 2525;
    qint64 dumpFontSize = 14;
    bool watchViaCLI = false;
    bool watchDumps = true;
    bool watchLogs = true;
    bool watchQueries = true;
    bool watchEvents = true;
    bool watchHttpClient = true;
    bool watchViews = false;
    bool watchCache = true;
    double minimumQueryDuration = 0;
    InsightsConfig insights;
    QString dumpsColor;
    QString queriesColor;
    QString jobsColor;
    QString viewsColor;
    QString requestsColor;
    QString logsColor;
    QString cacheColor;
    bool studio = true;
    AiAssistantConfig aiAssistant;

    // Path of the file: Paths::configRootPath() + "zenk.json".
    static QString filePath();

    // Never fails. A missing or unreadable file gives the default record. A file that
    // does not decode is kept as "zenk.json.unreadable-<date>", and what can still be
    // read of it (every member that decodes, up to where the text is damaged) is written
    // in its place and returned, the others at their defaults: the application and PHP's
    // dump loader, which reads the file itself, go on with the same settings, the capture
    // switch among them. The repair is reported (platform/UnreadableFile), saying what
    // was kept and what is on and off. When the bytes cannot be kept the file is left
    // alone and the record holds the defaults with "dumps" as the loader reads it.
    static ZenkConfig load();

    // Writes the record atomically (pretty JSON), then hands `insights` to the
    // registered thresholds sink. A failure is printed; file and sink stay unchanged.
    // A file there that does not decode is kept aside first, and left in place when it
    // cannot be.
    void save() const;
    // The same, returning the failure instead of printing it.
    std::expected<void, QString> trySave() const;

    // Load, change, save as one step under the save lock.
    static void update(const std::function<void(ZenkConfig&)>& change);

    // Copies the seven default watch flags into the record.
    void applyDefaultWatchFlags();

    // Forces the seven watch flags in the file back to their defaults when any of them
    // is missing, not a JSON boolean or different; writes nothing otherwise. Stops
    // silently when the file cannot be read, parsed or decoded.
    static void restoreDefaultWatchFlags();

    // Colour name of a dump type ("dumps", "queries", "jobs", "views", "requests",
    // "logs"): one of "red", "orange", "yellow", "green", "purple", "blue", "gray", or
    // "" for no colour (unknown type, unknown or empty name). Views turn the name into
    // their colour. "cache" and other types give "".
    QString color(const QString& dumpType) const;
    // Stores `colorName` for one of the six dump types above (other types store nothing)
    // and prints "Setting color for <type> to <colorName>". Saving is the caller's job.
    void setColor(const QString& colorName, const QString& dumpType);

    // The JSON codec used by load/save/restore: strict key types, except "insights"
    // and the two "aiAssistant" site lists, which are lenient; unknown keys ignored.
    static std::expected<ZenkConfig, QString> decode(const QByteArray& json);
    // The same over an object's members. With `dropped`, a member that does not read
    // keeps its default and its key is appended there, and the record always comes back.
    static std::expected<ZenkConfig, QString> decodeMembers(const QJsonObject& object, QStringList* dropped);
    QByteArray encode() const;

    bool operator==(const ZenkConfig&) const = default;
};

} // namespace zenk
