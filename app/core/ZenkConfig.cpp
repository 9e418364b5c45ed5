#include "core/ZenkConfig.h"

#include "core/DefaultWatchFlags.h"
#include "core/InsightsThresholdsSink.h"
#include "core/JsonFields.h"
#include "core/Paths.h"
#include "platform/SaveFile.h"
#include "platform/UnreadableFile.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

#include <cstdio>

namespace zenk {

namespace {

// Serialises every write of the file in this process: save(), update() and
// restoreDefaultWatchFlags() hold it from their read to their write.
QMutex g_saveMutex;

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

// What is in use while the file does not decode, as it really is: the mail catcher is a
// service of its own and catches mail whatever the file says.
QString defaultsInUse(bool dumps)
{
    return QStringLiteral("The configuration uses its defaults (API port 2304, SMTP port 2525) until a setting is "
                          "changed, which writes a new file. ")
           + (dumps ? QStringLiteral("Dumps are still captured, as the file says; ")
                    : QStringLiteral("Dumps are not captured: PHP shows them in the page or the terminal; "))
           + QStringLiteral("mails are still caught.");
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
    std::printf("Failed to save config: %s\n", qPrintable(error));
    std::fflush(stdout);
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
    const QJsonObject object = document.object();

    ZenkConfig config;
    if (!json::absent(object, QStringLiteral("lastSite"))) {
        QString lastSite;
        if (auto result = json::read(object, QStringLiteral("lastSite"), lastSite); !result)
            return std::unexpected(result.error());
        config.lastSite = lastSite;
    }

    using json::read;
    for (auto result : {
             read(object, QStringLiteral("dumps"), config.dumps),
             read(object, QStringLiteral("mails"), config.mails),
             read(object, QStringLiteral("apiPort"), config.apiPort),
             read(object, QStringLiteral("showNewDumpsOnTop"), config.showNewDumpsOnTop),
             read(object, QStringLiteral("showDumpsInPage"), config.showDumpsInPage),
             read(object, QStringLiteral("debug"), config.debug),
             read(object, QStringLiteral("detectBreakpoints"), config.detectBreakpoints),
             read(object, QStringLiteral("smtpPort"), config.smtpPort),
             read(object, QStringLiteral("dumpFontSize"), config.dumpFontSize),
             read(object, QStringLiteral("watchViaCLI"), config.watchViaCLI),
             read(object, QStringLiteral("watchDumps"), config.watchDumps),
             read(object, QStringLiteral("watchLogs"), config.watchLogs),
             read(object, QStringLiteral("watchQueries"), config.watchQueries),
             read(object, QStringLiteral("watchEvents"), config.watchEvents),
             read(object, QStringLiteral("watchHttpClient"), config.watchHttpClient),
             read(object, QStringLiteral("watchViews"), config.watchViews),
             read(object, QStringLiteral("watchCache"), config.watchCache),
             read(object, QStringLiteral("minimumQueryDuration"), config.minimumQueryDuration),
             read(object, QStringLiteral("dumpsColor"), config.dumpsColor),
             read(object, QStringLiteral("queriesColor"), config.queriesColor),
             read(object, QStringLiteral("jobsColor"), config.jobsColor),
             read(object, QStringLiteral("viewsColor"), config.viewsColor),
             read(object, QStringLiteral("requestsColor"), config.requestsColor),
             read(object, QStringLiteral("logsColor"), config.logsColor),
             read(object, QStringLiteral("cacheColor"), config.cacheColor),
             read(object, QStringLiteral("studio"), config.studio),
         }) {
        if (!result)
            return std::unexpected(result.error());
    }

    // A broken "insights" section costs only the thresholds, never the file.
    if (!json::absent(object, QStringLiteral("insights")))
        config.insights = InsightsConfig::fromJson(object.value(QStringLiteral("insights")));

    if (!json::absent(object, QStringLiteral("aiAssistant"))) {
        auto assistant = AiAssistantConfig::fromJson(object.value(QStringLiteral("aiAssistant")));
        if (!assistant)
            return std::unexpected(assistant.error());
        config.aiAssistant = *assistant;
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
    // Kept once however often it is read while broken; the file itself stays until a
    // setting is saved.
    ZenkConfig defaults;
    defaults.dumps = capturesDumps(*bytes);
    (void)setAsideUnreadableFile(path, KeepUnreadable::copy, decoded.error(), defaultsInUse(defaults.dumps));
    return defaults;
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
