#include "core/ZenkConfig.h"

#include "core/DefaultWatchFlags.h"
#include "core/InsightsThresholdsSink.h"
#include "core/JsonFields.h"
#include "core/Paths.h"
#include "platform/Log.h"
#include "platform/SaveFile.h"
#include "platform/UnreadableFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRecursiveMutex>

#include <cstdio>
#include <functional>
#include <optional>
#include <utility>

namespace zenk {

namespace {

// Serialises every write of the file in this process: save(), update(),
// restoreDefaultWatchFlags() and the repair of a damaged file hold it from their read to
// their write. update() loads under it, and a load may repair: it is taken again there.
QRecursiveMutex g_saveMutex;

QMutex g_sinkMutex;
InsightsThresholdsSinkProvider g_sinkProvider;

const QStringList kColorNames{
    QStringLiteral("red"),    QStringLiteral("orange"), QStringLiteral("yellow"), QStringLiteral("green"),
    QStringLiteral("purple"), QStringLiteral("blue"),   QStringLiteral("gray"),
};

QString* colorField(ZenkConfig& config, const QString& dumpType)
{
    const QString type = dumpType.toLower();
    if (type == QStringLiteral("dumps"))
        return &config.dumpsColor;
    if (type == QStringLiteral("queries"))
        return &config.queriesColor;
    if (type == QStringLiteral("jobs"))
        return &config.jobsColor;
    if (type == QStringLiteral("views"))
        return &config.viewsColor;
    if (type == QStringLiteral("requests"))
        return &config.requestsColor;
    if (type == QStringLiteral("logs"))
        return &config.logsColor;
    return nullptr;
}

bool* watchFlagField(ZenkConfig& config, const QString& key)
{
    if (key == QStringLiteral("watchDumps"))
        return &config.watchDumps;
    if (key == QStringLiteral("watchQueries"))
        return &config.watchQueries;
    if (key == QStringLiteral("watchEvents"))
        return &config.watchEvents;
    if (key == QStringLiteral("watchHttpClient"))
        return &config.watchHttpClient;
    if (key == QStringLiteral("watchLogs"))
        return &config.watchLogs;
    if (key == QStringLiteral("watchCache"))
        return &config.watchCache;
    if (key == QStringLiteral("watchViews"))
        return &config.watchViews;
    return nullptr;
}

void handToInsightsStore(const InsightsConfig& thresholds)
{
    InsightsThresholdsSinkProvider provider;
    {
        QMutexLocker lock(&g_sinkMutex);
        provider = g_sinkProvider;
    }
    if (!provider)
        return;
    if (InsightsThresholdsSink* sink = provider())
        sink->replaceThresholds(thresholds);
}

// The file's bytes as a record: they must be UTF-8 text, then decode.
std::expected<ZenkConfig, QString> decodeFile(const QByteArray& bytes)
{
    const auto text = utf8Text(bytes);
    return text ? ZenkConfig::decode(*text) : std::unexpected(text.error());
}

// The capture switch of a file that does not decode as a record, read as the dump loader
// reads it in PHP: on when the file is a JSON object whose "dumps" is true. So the
// application and PHP agree on whether dumps are captured whatever the damage.
bool capturesDumps(const QByteArray& bytes)
{
    const auto text = utf8Text(bytes);
    if (!text)
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(*text);
    return document.isObject() && document.object().value(QStringLiteral("dumps")) == QJsonValue(true);
}

// The members of a JSON object's text that can still be read up to where it is damaged
// (cut short, a stray character, a value that is not JSON): each member whose value is
// complete, i.e. followed by "," or the closing brace, in the order written. `cut` says
// whether the text went on past the last member read.
QJsonObject readableMembers(const QByteArray& text, bool* cut)
{
    QJsonObject members;
    const qsizetype n = text.size();
    qsizetype i = 0;
    *cut = true;
    auto skipSpace = [&] {
        while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
            ++i;
    };
    // One JSON value from `i` on, read on its own; none when it is not whole.
    auto value = [&]() -> std::optional<QJsonValue> {
        const qsizetype start = i;
        int depth = 0;
        bool inString = false;
        for (; i < n; ++i) {
            const char c = text[i];
            if (inString) {
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    inString = false;
                if (inString || depth > 0)
                    continue;
                ++i;
                break;
            }
            if (c == '"') {
                inString = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (depth == 0)
                    break;
                if (--depth == 0) {
                    ++i;
                    break;
                }
            } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
                break;
            }
        }
        // A scalar that runs into the end of the text may have been cut (3304 read as 33).
        if (i >= n || inString || depth > 0)
            return std::nullopt;
        const QJsonDocument wrapped = QJsonDocument::fromJson("[" + text.mid(start, i - start) + "]");
        if (!wrapped.isArray() || wrapped.array().size() != 1)
            return std::nullopt;
        return wrapped.array().first();
    };
    skipSpace();
    if (i >= n || text[i] != '{')
        return members;
    ++i;
    for (;;) {
        skipSpace();
        if (i < n && text[i] == '}') {
            *cut = false;
            return members;
        }
        const auto key = value();
        if (!key || !key->isString())
            return members;
        skipSpace();
        if (i >= n || text[i] != ':')
            return members;
        ++i;
        skipSpace();
        const auto member = value();
        if (!member)
            return members;
        skipSpace();
        if (i >= n || (text[i] != ',' && text[i] != '}'))
            return members;
        members.insert(key->toString(), *member);
        if (text[i] == '}') {
            ++i;
            skipSpace();
            *cut = i < n;
            return members;
        }
        ++i;
    }
}

// What could be kept of a file that does not decode as a record.
struct Salvaged {
    ZenkConfig config;
    QStringList kept;      // the record's keys read from the file
    QStringList dropped;   // its keys present in the file that did not read
    bool cut = false;      // the file is damaged before its end: later keys are unknown
};

// `lossy`: the file was not UTF-8 and `bytes` holds it with its bad sequences replaced, so
// a text that holds a replacement character is not what the file meant.
Salvaged salvage(const QByteArray& bytes, bool lossy)
{
    Salvaged s;
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    QJsonObject members;
    if (parseError.error == QJsonParseError::NoError)
        members = document.object();   // empty when the top level is not an object
    else
        members = readableMembers(bytes, &s.cut);
    QStringList garbled;
    if (lossy) {
        for (const QString& key : members.keys()) {
            const QJsonValue v = members.value(key);
            if (key.contains(QChar::ReplacementCharacter)) {
                members.remove(key);
            } else if (v.isString() && v.toString().contains(QChar::ReplacementCharacter)) {
                members.remove(key);
                garbled.append(key);
            } else if ((v.isObject() || v.isArray())
                       && (v.isObject() ? QJsonDocument(v.toObject()) : QJsonDocument(v.toArray()))
                              .toJson(QJsonDocument::Compact)
                              .contains("\xEF\xBF\xBD")) {
                members.remove(key);
                garbled.append(key);
            }
        }
    }
    s.config = *ZenkConfig::decodeMembers(members, &s.dropped);
    const QJsonObject known = QJsonDocument::fromJson(ZenkConfig().encode()).object();
    for (const QString& key : garbled) {
        if (known.contains(key) || key == QLatin1String("lastSite"))
            s.dropped.append(key);
    }
    for (auto it = members.constBegin(); it != members.constEnd(); ++it) {
        if ((known.contains(it.key()) || it.key() == QLatin1String("lastSite")) && !it.value().isNull()
            && !s.dropped.contains(it.key()))
            s.kept.append(it.key());
    }
    return s;
}

QString capturedAndCaught(bool dumps)
{
    return (dumps ? QStringLiteral("Dumps are still captured, as the file says; ")
                  : QStringLiteral("Dumps are not captured: PHP shows them in the page or the terminal; "))
           + QStringLiteral("mails are still caught.");
}

// What a repaired file holds, as the report says it.
QString keptInUse(const Salvaged& s)
{
    QString text = s.kept.isEmpty()
                       ? QStringLiteral("No setting could be read from it: a new file with the defaults (API port 2304, "
                                        "SMTP port 2525) was written")
                       : QStringLiteral("A new file was written with the settings that could still be read (%1)")
                             .arg(s.kept.join(QStringLiteral(", ")));
    if (!s.dropped.isEmpty())
        text += QStringLiteral("; %1 %2 the default").arg(s.dropped.join(QStringLiteral(", ")),
                                                            s.dropped.size() == 1 ? QStringLiteral("takes")
                                                                                  : QStringLiteral("take"));
    if (s.cut && !s.kept.isEmpty())
        text += QStringLiteral("; what came after the damage takes its defaults");
    return text + QStringLiteral(". ") + capturedAndCaught(s.config.dumps);
}

// What is in use while the file does not decode, as it really is: the mail catcher is a
// service of its own and catches mail whatever the file says.
QString defaultsInUse(bool dumps)
{
    return QStringLiteral("The configuration uses its defaults (API port 2304, SMTP port 2525) until a setting is "
                          "changed, which writes a new file. ")
           + capturedAndCaught(dumps);
}

std::expected<void, QString> saveLocked(const ZenkConfig& config)
{
    // A file that does not decode holds the user's settings as they last were: it is kept
    // before the new record replaces it.
    const auto kept = keepUnparsedBeforeReplacing(
        ZenkConfig::filePath(),
        [](const QByteArray& bytes) {
            const auto decoded = decodeFile(bytes);
            return decoded ? QString() : decoded.error();
        },
        defaultsInUse(capturesDumps(readFile(ZenkConfig::filePath()).value_or(QByteArray()))));
    if (!kept)
        return kept;
    if (auto written = saveToFile(ZenkConfig::filePath(), config.encode()); !written)
        return written;
    handToInsightsStore(config.insights);
    return {};
}

void printSaveError(const QString& error)
{
    logLine(QStringLiteral("Failed to save config: ") + error);
}

// A file that does not decode: its bytes are kept beside it, and what can still be read
// of it is written in its place, so that the application and PHP's dump loader (which
// reads the file itself) go on with the same settings. Left alone when its bytes cannot
// be kept; the record then holds the defaults with the capture switch as PHP reads it.
ZenkConfig repairLocked(const QString& path)
{
    // Read again under the lock: another thread may have repaired it meanwhile.
    const auto bytes = readFile(path);
    if (!bytes)
        return {};
    auto decoded = decodeFile(*bytes);
    if (decoded)
        return *decoded;
    UnreadableFile report{path, {}, decoded.error(), {}, {}};
    const auto kept = keepUnreadableFile(path, KeepUnreadable::copy);
    if (!kept) {
        ZenkConfig defaults;
        defaults.dumps = capturesDumps(*bytes);
        report.keepError = kept.error();
        report.reset = defaultsInUse(defaults.dumps);
        reportUnreadableFile(report);
        return defaults;
    }
    report.copyPath = kept->copyPath;
    const auto text = utf8Text(*bytes);
    const Salvaged salvaged = text ? salvage(*text, false) : salvage(QString::fromUtf8(*bytes).toUtf8(), true);
    if (auto written = saveToFile(path, salvaged.config.encode()); !written) {
        ZenkConfig defaults;
        defaults.dumps = capturesDumps(*bytes);
        report.reset = QStringLiteral("No new file could be written (%1). ").arg(written.error()) + defaultsInUse(defaults.dumps);
        reportUnreadableFile(report, kept->reused);
        return defaults;
    }
    handToInsightsStore(salvaged.config.insights);
    report.reset = keptInUse(salvaged);
    reportUnreadableFile(report, kept->reused);
    return salvaged.config;
}

} // namespace

void setInsightsThresholdsSinkProvider(InsightsThresholdsSinkProvider provider)
{
    QMutexLocker lock(&g_sinkMutex);
    g_sinkProvider = std::move(provider);
}

QString ZenkConfig::filePath()
{
    return Paths::configRootPath() + QStringLiteral("zenk.json");
}

std::expected<ZenkConfig, QString> ZenkConfig::decode(const QByteArray& bytes)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return std::unexpected(parseError.errorString());
    if (!document.isObject())
        return std::unexpected(QStringLiteral("the top level is not an object"));
    return decodeMembers(document.object(), nullptr);
}

std::expected<ZenkConfig, QString> ZenkConfig::decodeMembers(const QJsonObject& object, QStringList* dropped)
{
    ZenkConfig config;
    QString error;
    // Strict (no `dropped`): the first member that does not read refuses the record.
    // Lenient: that member keeps its default and is named.
    auto take = [&](const std::expected<void, QString>& result, const QString& key) {
        if (result)
            return true;
        if (!dropped) {
            error = result.error();
            return false;
        }
        dropped->append(key);
        return true;
    };

    if (!json::absent(object, QStringLiteral("lastSite"))) {
        QString lastSite;
        const auto result = json::read(object, QStringLiteral("lastSite"), lastSite);
        if (result)
            config.lastSite = lastSite;
        else if (!take(result, QStringLiteral("lastSite")))
            return std::unexpected(error);
    }

    const std::pair<const char*, std::function<std::expected<void, QString>(const QString&)>> members[] = {
        {"dumps", [&](const QString& k) { return json::read(object, k, config.dumps); }},
        {"mails", [&](const QString& k) { return json::read(object, k, config.mails); }},
        {"apiPort", [&](const QString& k) { return json::read(object, k, config.apiPort); }},
        {"showNewDumpsOnTop", [&](const QString& k) { return json::read(object, k, config.showNewDumpsOnTop); }},
        {"showDumpsInPage", [&](const QString& k) { return json::read(object, k, config.showDumpsInPage); }},
        {"debug", [&](const QString& k) { return json::read(object, k, config.debug); }},
        {"detectBreakpoints", [&](const QString& k) { return json::read(object, k, config.detectBreakpoints); }},
        {"smtpPort", [&](const QString& k) { return json::read(object, k, config.smtpPort); }},
        {"dumpFontSize", [&](const QString& k) { return json::read(object, k, config.dumpFontSize); }},
        {"watchViaCLI", [&](const QString& k) { return json::read(object, k, config.watchViaCLI); }},
        {"watchDumps", [&](const QString& k) { return json::read(object, k, config.watchDumps); }},
        {"watchLogs", [&](const QString& k) { return json::read(object, k, config.watchLogs); }},
        {"watchQueries", [&](const QString& k) { return json::read(object, k, config.watchQueries); }},
        {"watchEvents", [&](const QString& k) { return json::read(object, k, config.watchEvents); }},
        {"watchHttpClient", [&](const QString& k) { return json::read(object, k, config.watchHttpClient); }},
        {"watchViews", [&](const QString& k) { return json::read(object, k, config.watchViews); }},
        {"watchCache", [&](const QString& k) { return json::read(object, k, config.watchCache); }},
        {"minimumQueryDuration", [&](const QString& k) { return json::read(object, k, config.minimumQueryDuration); }},
        {"dumpsColor", [&](const QString& k) { return json::read(object, k, config.dumpsColor); }},
        {"queriesColor", [&](const QString& k) { return json::read(object, k, config.queriesColor); }},
        {"jobsColor", [&](const QString& k) { return json::read(object, k, config.jobsColor); }},
        {"viewsColor", [&](const QString& k) { return json::read(object, k, config.viewsColor); }},
        {"requestsColor", [&](const QString& k) { return json::read(object, k, config.requestsColor); }},
        {"logsColor", [&](const QString& k) { return json::read(object, k, config.logsColor); }},
        {"cacheColor", [&](const QString& k) { return json::read(object, k, config.cacheColor); }},
        {"studio", [&](const QString& k) { return json::read(object, k, config.studio); }},
    };
    for (const auto& [name, read] : members) {
        const QString key = QString::fromLatin1(name);
        if (!take(read(key), key))
            return std::unexpected(error);
    }

    // A broken "insights" section costs only the thresholds, never the file.
    if (!json::absent(object, QStringLiteral("insights")))
        config.insights = InsightsConfig::fromJson(object.value(QStringLiteral("insights")));

    if (!json::absent(object, QStringLiteral("aiAssistant"))) {
        auto assistant = AiAssistantConfig::fromJson(object.value(QStringLiteral("aiAssistant")));
        if (assistant)
            config.aiAssistant = *assistant;
        else if (!take(std::unexpected(assistant.error()), QStringLiteral("aiAssistant")))
            return std::unexpected(error);
    }
    return config;
}

QByteArray ZenkConfig::encode() const
{
    QJsonObject object{
        {QStringLiteral("dumps"), dumps},
        {QStringLiteral("mails"), mails},
        {QStringLiteral("apiPort"), apiPort},
        {QStringLiteral("showNewDumpsOnTop"), showNewDumpsOnTop},
        {QStringLiteral("showDumpsInPage"), showDumpsInPage},
        {QStringLiteral("debug"), debug},
        {QStringLiteral("detectBreakpoints"), detectBreakpoints},
        {QStringLiteral("smtpPort"), smtpPort},
        {QStringLiteral("dumpFontSize"), dumpFontSize},
        {QStringLiteral("watchViaCLI"), watchViaCLI},
        {QStringLiteral("watchDumps"), watchDumps},
        {QStringLiteral("watchLogs"), watchLogs},
        {QStringLiteral("watchQueries"), watchQueries},
        {QStringLiteral("watchEvents"), watchEvents},
        {QStringLiteral("watchHttpClient"), watchHttpClient},
        {QStringLiteral("watchViews"), watchViews},
        {QStringLiteral("watchCache"), watchCache},
        {QStringLiteral("minimumQueryDuration"), minimumQueryDuration},
        {QStringLiteral("insights"), insights.toJson()},
        {QStringLiteral("dumpsColor"), dumpsColor},
        {QStringLiteral("queriesColor"), queriesColor},
        {QStringLiteral("jobsColor"), jobsColor},
        {QStringLiteral("viewsColor"), viewsColor},
        {QStringLiteral("requestsColor"), requestsColor},
        {QStringLiteral("logsColor"), logsColor},
        {QStringLiteral("cacheColor"), cacheColor},
        {QStringLiteral("studio"), studio},
        {QStringLiteral("aiAssistant"), aiAssistant.toJson()},
    };
    if (lastSite)
        object.insert(QStringLiteral("lastSite"), *lastSite);
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

ZenkConfig ZenkConfig::load()
{
    const QString path = filePath();
    const auto bytes = readFile(path);
    if (!bytes)
        return {};
    auto decoded = decodeFile(*bytes);
    if (decoded)
        return *decoded;
    QMutexLocker lock(&g_saveMutex);
    return repairLocked(path);
}

std::expected<void, QString> ZenkConfig::trySave() const
{
    QMutexLocker lock(&g_saveMutex);
    return saveLocked(*this);
}

void ZenkConfig::save() const
{
    if (auto saved = trySave(); !saved)
        printSaveError(saved.error());
}

void ZenkConfig::update(const std::function<void(ZenkConfig&)>& change)
{
    QMutexLocker lock(&g_saveMutex);
    ZenkConfig config = load();
    change(config);
    if (auto saved = saveLocked(config); !saved)
        printSaveError(saved.error());
}

void ZenkConfig::applyDefaultWatchFlags()
{
    static const QStringList keys{
        QStringLiteral("watchDumps"),  QStringLiteral("watchQueries"), QStringLiteral("watchEvents"),
        QStringLiteral("watchHttpClient"), QStringLiteral("watchLogs"), QStringLiteral("watchCache"),
        QStringLiteral("watchViews"),
    };
    const QMap<QString, bool>& defaults = defaultWatchFlags();
    for (const QString& key : keys)
        *watchFlagField(*this, key) = defaults.value(key, false);
}

void ZenkConfig::restoreDefaultWatchFlags()
{
    QMutexLocker lock(&g_saveMutex);
    auto bytes = readFile(filePath());
    if (!bytes)
        return;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes);
    if (!document.isObject())
        return;
    const QJsonObject object = document.object();

    bool inOrder = true;
    const QMap<QString, bool>& defaults = defaultWatchFlags();
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
        const QJsonValue value = object.value(it.key());
        if (!value.isBool() || value.toBool() != it.value()) {
            inOrder = false;
            break;
        }
    }
    if (inOrder)
        return;

    auto config = decode(*bytes);
    if (!config)
        return;
    config->applyDefaultWatchFlags();
    if (auto saved = saveLocked(*config); !saved)
        printSaveError(saved.error());
}

QString ZenkConfig::color(const QString& dumpType) const
{
    QString* field = colorField(const_cast<ZenkConfig&>(*this), dumpType);
    if (!field)
        return {};
    return kColorNames.contains(*field) ? *field : QString();
}

void ZenkConfig::setColor(const QString& colorName, const QString& dumpType)
{
    if (QString* field = colorField(*this, dumpType))
        *field = colorName;
    std::printf("Setting color for %s to %s\n", qPrintable(dumpType), qPrintable(colorName));
    std::fflush(stdout);
}

} // namespace zenk
