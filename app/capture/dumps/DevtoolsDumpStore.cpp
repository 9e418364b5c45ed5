#include "capture/dumps/DevtoolsDumpStore.h"
#include "capture/dumps/TextScan.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <pwd.h>

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <list>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string>
#include <string_view>
#include <chrono>
#include <mutex>

namespace zenk {

namespace {

QString expandTilde(const QString& path)
{
    if (!path.startsWith(u'~')) return path;
    const qsizetype slash = path.indexOf(u'/');
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (user.isEmpty()) return QDir::homePath() + rest;
    const struct passwd* pw = getpwnam(user.toLocal8Bit().constData());
    if (!pw) return path;
    return QString::fromLocal8Bit(pw->pw_dir) + rest;
}

// Resolves symbolic links of the leading part that exists; the rest stays as written.
QString resolveLinks(const QString& absolute)
{
    const QString clean = QDir::cleanPath(absolute);
    QString existing = clean;
    QStringList tail;
    while (!existing.isEmpty() && existing != QLatin1String("/") && !QFileInfo::exists(existing)) {
        tail.prepend(QFileInfo(existing).fileName());
        existing = QFileInfo(existing).path();
    }
    QString resolved = QFileInfo(existing).canonicalFilePath();
    if (resolved.isEmpty()) resolved = existing;
    for (const QString& part : std::as_const(tail)) {
        resolved = resolved.endsWith(u'/') ? resolved + part : resolved + u'/' + part;
    }
    return resolved;
}

// The member parseForFiling writes first into a text that opens on one.
constexpr std::string_view idMember = "{\"id\":\"\",";

QByteArray withIdMember(const QByteArray& utf8)
{
    QByteArray text;
    text.reserve(utf8.size() + qsizetype(idMember.size()) - 1);
    text.append(idMember.data(), qsizetype(idMember.size())).append(utf8.constData() + 1, utf8.size() - 1);
    return text;
}

} // namespace

QString normalizedSitePath(const QString& path)
{
    QString p = path.trimmed();
    if (p.isEmpty()) return {};
    p = expandTilde(p);
    if (!p.startsWith(u'/')) p = QDir::currentPath() + u'/' + p;
    p = resolveLinks(p);
    if (p.size() >= 2 && p.endsWith(u'/')) p.chop(1);
    return p;
}

QString recentNormalizedSitePath(const QString& path)
{
    // Every batch of a page names its site: resolving its links takes a file-system
    // walk, which a busy intake would repeat hundreds of times a second for the same
    // text. A resolution serves for a second; a relinked site is seen after that.
    using Clock = std::chrono::steady_clock;
    struct Resolved {
        QString normalized;
        Clock::time_point at;
    };
    static std::mutex lock;
    static QHash<QString, Resolved>* cache = new QHash<QString, Resolved>;   // never destroyed: used up to exit
    const auto now = Clock::now();
    {
        std::lock_guard guard(lock);
        const auto it = cache->constFind(path);
        if (it != cache->constEnd() && now - it->at < std::chrono::seconds(1)) return it->normalized;
    }
    const QString normalized = normalizedSitePath(path);
    std::lock_guard guard(lock);
    if (cache->size() >= 256) cache->clear();
    cache->insert(path, Resolved{normalized, now});
    return normalized;
}

QJsonObject makeDumpsStatusMessage(bool enabled, double minimumQueryDurationSeconds, bool preserveLogs)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("dumps.status")},
                       {QStringLiteral("enabled"), enabled},
                       {QStringLiteral("minQueryDuration"), minimumQueryDurationSeconds * 1000},
                       {QStringLiteral("preserveLogs"), preserveLogs}};
}

namespace {

std::optional<QString> textOf(const QJsonValue& value)
{
    if (value.isString()) return value.toString();
    return std::nullopt;
}

} // namespace

KeptQueryFacts KeptQueryFacts::of(const QJsonObject& payload)
{
    KeptQueryFacts facts;
    const QJsonValue dataValue = payload.value(QLatin1String("data"));
    const QJsonObject data = dataValue.isObject() ? dataValue.toObject() : QJsonObject();
    facts.sql = textOf(data.value(QLatin1String("sql"))).value_or(QString());
    const QJsonValue time = data.value(QLatin1String("time"));
    if (time.isDouble()) facts.time = time.toDouble();
    else if (time.isBool()) facts.timeFlag = time.toBool();
    facts.connection = textOf(data.value(QLatin1String("connection_name"))).value_or(QString());
    facts.shape = textOf(data.value(QLatin1String("shape")));
    facts.via = textOf(data.value(QLatin1String("via")));
    facts.lazy = textOf(data.value(QLatin1String("lazy")));
    facts.bindings = data.value(QLatin1String("bindings"));
    facts.location = textOf(payload.value(QLatin1String("location")));
    return facts;
}

std::optional<double> KeptQueryFacts::displayTime() const
{
    if (time) return time;
    if (timeFlag) return *timeFlag ? 1 : 0;
    return std::nullopt;
}

DevtoolsDumpStore& DevtoolsDumpStore::shared()
{
    static DevtoolsDumpStore store;
    return store;
}

QList<std::optional<QPair<QString, QJsonObject>>> DevtoolsDumpStore::record(const QList<QJsonObject>& dumps,
                                                                           bool isWebRequest, bool keepStudioFeed)
{
    QList<QJsonObject> copies = dumps;
    return recordInPlace(copies, isWebRequest, keepStudioFeed);
}

namespace {

// filingOf; with a memo, the site path is resolved once per post (readDumpText shares
// the same memo).
DevtoolsDumpStore::Filing filingWithMemo(const QJsonObject& dump, DevtoolsDumpStore::IntakeMemo* memo)
{
    const QJsonValue path = dump.value(QLatin1String("site_path"));
    const QJsonValue rid = dump.value(QLatin1String("request_id"));
    const QString rawSitePath = path.isString() ? path.toString() : QString();
    QString sitePath;
    if (memo && memo->rawSitePath && memo->rawSitePathText == rawSitePath) {
        sitePath = memo->sitePath;
    } else {
        sitePath = recentNormalizedSitePath(rawSitePath);
        if (memo) {
            memo->rawSitePath.emplace(rawSitePath.toStdString());
            memo->rawSitePathText = rawSitePath;
            memo->sitePath = sitePath;
        }
    }
    return DevtoolsDumpStore::Filing{sitePath, rid.isString() ? rid.toString() : QString()};
}

} // namespace

DevtoolsDumpStore::Filing DevtoolsDumpStore::filingOf(const QJsonObject& dump)
{
    return filingWithMemo(dump, nullptr);
}

DevtoolsDumpStore::Filing DevtoolsDumpStore::prepareFiling(QJsonObject& dump)
{
    Filing filing = filingOf(dump);
    if (filing.sitePath.isEmpty()) return filing;
    const auto member = dump.insert(QStringLiteral("id"), QString());
    filing.idIndex = member - dump.begin();
    return filing;
}

DevtoolsDumpStore::ParsedDump DevtoolsDumpStore::parseForFiling(const QByteArray& utf8, IntakeMemo* memo)
{
    ParsedDump parsed;
    // Adding "id" to an object Qt's reader has made costs a conversion of the member and a
    // move of the object's data, on every dump of every page. A dump whose text opens on a
    // member gets an empty "id" written first into its text instead, and the reader makes
    // room for it. The text is valid exactly when the original is (a member is put before
    // the first one), and a dump's own "id" comes later, so it is the one the reader keeps.
    if (utf8.size() < 2 || utf8.at(0) != '{' || utf8.at(1) != '"') {
        QJsonParseError error;
        QJsonDocument doc = QJsonDocument::fromJson(utf8, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) return parsed;
        QJsonObject dump = doc.object();
        doc = QJsonDocument();   // the object is then the only holder of its data: changed in place
        parsed.filing = prepareFiling(dump);
        parsed.object = std::move(dump);
        return parsed;
    }
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(withIdMember(utf8), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return parsed;
    QJsonObject dump = doc.object();
    doc = QJsonDocument();
    parsed.filing = filingWithMemo(dump, memo);
    const auto id = dump.find(QLatin1String("id"));
    const QJsonValue value = id.value();
    const bool empty = value.isString() && value.toString().isEmpty();
    if (!parsed.filing.sitePath.isEmpty()) {
        // Kept: its "id" is empty until the store numbers it, as prepareFiling leaves it.
        if (!empty) id.value() = QString();
        parsed.filing.idIndex = id - dump.begin();
    } else if (empty) {
        // Not kept, and the "id" is the one written in unless the dump has an empty one of
        // its own: that takes its quoted name or a \u escape spelling it. Without either the
        // member is removed; with one the text is read as it came (a leading space, which
        // the reader skips, keeps it off this path).
        const auto holds = [&utf8](std::string_view part) {
            return memmem(utf8.constData(), size_t(utf8.size()), part.data(), part.size()) != nullptr;
        };
        if (holds("\"id\"") || holds("\\u")) return parseForFiling(QByteArray(" ") + utf8, memo);
        dump.erase(id);
    }
    parsed.object = std::move(dump);
    return parsed;
}

namespace {

// Deeper texts are left to Qt's reader, which refuses more than about a thousand levels:
// whatever simdjson reads here, Qt's reader reads too.
constexpr size_t maxDumpDepth = 512;
// Larger texts too: rare, and read once anyway.
constexpr qsizetype maxDumpTextSize = 16 * 1024 * 1024;

// Where simdjson and Qt's reader could part on a number, the text goes to Qt's reader:
// Qt's reader refuses a number that is not zero but comes out as zero (1e-400, or a
// fraction with hundreds of zeros), which simdjson reads as zero. Such a number has a
// negative exponent of three digits or a long run of zeros; so has any number whose
// exponent or length could make the two round it apart. Texts with neither (all but a
// few) are told apart without reading them byte by byte.
bool numbersNeedACloserLook(const QByteArray& utf8)
{
    const char* const begin = utf8.constData();
    const char* const end = begin + utf8.size();
    for (const char* p = begin; (p = static_cast<const char*>(std::memchr(p, '-', size_t(end - p)))) != nullptr; ++p) {
        if (p - begin >= 2 && (p[-1] == 'e' || p[-1] == 'E') && p[-2] >= '0' && p[-2] <= '9') return true;
    }
    return holdsRunOf(std::string_view(begin, size_t(utf8.size())), '0', 32);
}

// The closer look: no exponent of three digits or more, and no run of 200 digits.
bool numbersReadAlike(const QByteArray& utf8)
{
    if (!numbersNeedACloserLook(utf8)) return true;
    const char* p = utf8.constData();
    const char* const end = p + utf8.size();
    int run = 0;
    for (; p < end; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            if (++run >= 200) return false;
            continue;
        }
        if ((c == 'e' || c == 'E') && run > 0) {
            const char* q = p + 1;
            if (q < end && (*q == '-' || *q == '+')) ++q;
            int digits = 0;
            while (q < end && *q >= '0' && *q <= '9' && digits < 3) {
                ++digits;
                ++q;
            }
            if (digits >= 3) return false;
        }
        run = 0;
    }
    return true;
}

QString utf8Text(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The last member of that name, as in Qt's reader.
std::optional<simdjson::dom::element> lastMember(simdjson::dom::object object, std::string_view key)
{
    std::optional<simdjson::dom::element> found;
    for (const simdjson::dom::key_value_pair field : object) {
        if (field.key == key) found = field.value;
    }
    return found;
}

// `text` as a QString: the one made for the same bytes last time when there is a memo.
QString rememberedText(std::string_view text, std::optional<std::string>* bytes, QString* made)
{
    if (!bytes) return utf8Text(text);
    if (!*bytes || **bytes != text) {
        *made = utf8Text(text);
        bytes->emplace(text);
    }
    return *made;
}

// A payload kept as its text says so in a string "dump" or "executed_query"
// ("payload_type") or "Request" (a table's "payload_name"). Without one spelled out, and
// without a \u escape that could spell it, the text is surely not one: it goes to Qt's
// reader at once rather than being read by simdjson first for nothing (logs, mails,
// other tables).
bool mayBeKeptAsText(const QByteArray& utf8)
{
    const char* const begin = utf8.constData();
    const char* const end = begin + utf8.size();
    // The extension and the loader write the type first: a statement or a dump is then
    // told by its first bytes. (Whether it is one, simdjson's reading decides.)
    const std::string_view text(begin, size_t(utf8.size()));
    static constexpr std::string_view typeFirst = "{\"payload_type\":\"";
    if (text.starts_with(typeFirst)) {
        const std::string_view type = text.substr(typeFirst.size());
        if (type.starts_with("executed_query\"") || type.starts_with("dump\"")) return true;
    }
    const auto holds = [&](std::string_view part) { return memmem(begin, size_t(end - begin), part.data(), part.size()) != nullptr; };
    // Statements first: a page sends more of them than of anything else. The escape is
    // looked for by its backslash, which memchr finds far faster than memmem finds a
    // two-byte text.
    if (holds("\"executed_query\"") || holds("\"dump\"") || holds("\"Request\"")) return true;
    for (const char* p = begin; (p = static_cast<const char*>(std::memchr(p, '\\', size_t(end - p)))) != nullptr; ++p) {
        if (p + 1 < end && p[1] == 'u') return true;
    }
    return false;
}

// Whether a text kept as text may be a statement, for the quick scan to try: by its type
// when written first (the extension and the loader write it so), else by its type's name
// anywhere (Qt's writer sorts the members). A dump read by the scan would cost more than
// the full reading: its values are many, and the scan only checks them.
bool mayBeStatement(const QByteArray& utf8)
{
    const std::string_view text(utf8.constData(), size_t(utf8.size()));
    static constexpr std::string_view typeFirst = "{\"payload_type\":\"";
    if (text.starts_with(typeFirst)) return text.substr(typeFirst.size()).starts_with("executed_query\"");
    static constexpr std::string_view name = "\"executed_query\"";
    return memmem(text.data(), text.size(), name.data(), name.size()) != nullptr;
}

// A value as Qt's reader makes it, or nothing where the two readers could make it apart
// (the text then goes to Qt's reader). Qt's reader keeps a number written without a
// fraction or an exponent as an integer when it fits and as a double otherwise; simdjson
// tells integers the same way, but a double with an integral value ("1.0", "-0.0", "1e3")
// could have been either, so it is left to Qt's reader.
std::optional<QJsonValue> qtValueOf(simdjson::dom::element value)
{
    switch (value.type()) {
    case simdjson::dom::element_type::NULL_VALUE: return QJsonValue(QJsonValue::Null);
    case simdjson::dom::element_type::BOOL: return QJsonValue(bool(value.get_bool().value_unsafe()));
    case simdjson::dom::element_type::STRING: return QJsonValue(utf8Text(value.get_string().value_unsafe()));
    case simdjson::dom::element_type::INT64: return QJsonValue(qint64(value.get_int64().value_unsafe()));
    case simdjson::dom::element_type::UINT64: return QJsonValue(double(value.get_uint64().value_unsafe()));
    case simdjson::dom::element_type::DOUBLE: {
        const double d = value.get_double().value_unsafe();
        if (!std::isfinite(d) || d == std::trunc(d)) return std::nullopt;
        return QJsonValue(d);
    }
    case simdjson::dom::element_type::ARRAY: {
        QJsonArray array;
        simdjson::dom::array items;
        if (value.get_array().get(items) != simdjson::SUCCESS) return std::nullopt;
        for (const simdjson::dom::element item : items) {
            auto converted = qtValueOf(item);
            if (!converted) return std::nullopt;
            array.append(std::move(*converted));
        }
        return QJsonValue(std::move(array));
    }
    case simdjson::dom::element_type::OBJECT: {
        QJsonObject object;
        simdjson::dom::object fields;
        if (value.get_object().get(fields) != simdjson::SUCCESS) return std::nullopt;
        for (const simdjson::dom::key_value_pair field : fields) {
            auto converted = qtValueOf(field.value);
            if (!converted) return std::nullopt;
            object.insert(utf8Text(field.key), std::move(*converted));   // the last of a name stays, as in Qt's reader
        }
        return QJsonValue(std::move(object));
    }
    }
    return std::nullopt;
}

// The value when a text; with a memo (`bytes`, `made`), the QString made for the same
// bytes last time.
std::optional<QString> textOf(const std::optional<simdjson::dom::element>& value, std::optional<std::string>* bytes = nullptr,
                              QString* made = nullptr)
{
    std::string_view text;
    if (!value || value->get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
    return rememberedText(text, bytes, made);
}

// What KeptQueryFacts::of reads, read from the text; nothing where Qt's reader could
// give a binding apart.
std::optional<KeptQueryFacts> queryFactsOf(const std::optional<simdjson::dom::element>& data,
                                           const std::optional<simdjson::dom::element>& location,
                                           DevtoolsDumpStore::IntakeMemo* memo)
{
    KeptQueryFacts facts;
    facts.location = textOf(location, memo ? &memo->location : nullptr, memo ? &memo->locationText : nullptr);
    simdjson::dom::object object;
    if (!data || data->get_object().get(object) != simdjson::SUCCESS) return facts;
    std::optional<simdjson::dom::element> sql, time, connection, shape, via, lazy, bindings;
    for (const simdjson::dom::key_value_pair field : object) {
        const std::string_view key = field.key;
        if (key == "sql") sql = field.value;
        else if (key == "time") time = field.value;
        else if (key == "connection_name") connection = field.value;
        else if (key == "shape") shape = field.value;
        else if (key == "via") via = field.value;
        else if (key == "lazy") lazy = field.value;
        else if (key == "bindings") bindings = field.value;
    }
    facts.sql = textOf(sql, memo ? &memo->sql : nullptr, memo ? &memo->sqlText : nullptr).value_or(QString());
    if (time) {
        // Any number: what Qt's reader keeps of it reads back as the same double.
        double number = 0;
        bool flag = false;
        if (time->is_number() && time->get_double().get(number) == simdjson::SUCCESS) facts.time = number;
        else if (time->get_bool().get(flag) == simdjson::SUCCESS) facts.timeFlag = flag;
    }
    facts.connection = textOf(connection, memo ? &memo->connection : nullptr, memo ? &memo->connectionText : nullptr)
                           .value_or(QString());
    facts.shape = textOf(shape);
    facts.via = textOf(via);
    facts.lazy = textOf(lazy);
    if (bindings) {
        auto value = qtValueOf(*bindings);
        if (!value) return std::nullopt;
        facts.bindings = std::move(*value);
    }
    return facts;
}

bool isAsciiDumpName(std::string_view name)
{
    if (name.size() != 4) return false;
    static constexpr std::string_view dump = "dump";
    for (size_t i = 0; i < 4; ++i) {
        if ((name[i] | 0x20) != dump[i]) return false;
    }
    return true;
}

// A statement's text read for what the intake needs without building a document of it:
// one pass over the bytes that checks the text is JSON while it picks out the members
// the filing and the insights read. It takes only the plainest form of JSON, the form the
// extension and the loader write (ASCII, the short escapes, numbers a double or an int64
// holds alike, no deep nesting); on anything else it gives up and the text is read in
// full, so what it gives is what the full reading gives.
class StatementScan {
public:
    explicit StatementScan(std::string_view text) : m_p(text.data()), m_end(text.data() + text.size()) {}

    // A member's value as far as it is read: a text, or something else.
    struct Text {
        bool isText = false;
        std::string_view text;   // into the payload, or into `unescaped`
    };
    Text type, name, sitePath, requestID, date, location;
    bool hasType = false, hasName = false, hasSitePath = false, hasRequestID = false, hasDate = false, hasLocation = false;
    bool dataIsObject = false;
    Text sql, connection, shape, via, lazy;
    bool hasSql = false, hasConnection = false, hasShape = false, hasVia = false, hasLazy = false;
    std::optional<double> time;
    std::optional<bool> timeFlag;
    bool hasTime = false;
    QJsonValue bindings = QJsonValue(QJsonValue::Undefined);

    bool run()
    {
        if (!topObject()) return false;
        space();
        return m_p == m_end;
    }

private:
    static constexpr int kMaxDepth = 32;
    const char* m_p;
    const char* const m_end;
    // Texts with escapes, unescaped: their addresses stay, and an empty list allocates
    // nothing (most statements have none).
    std::list<std::string> m_unescaped;

    void space()
    {
        // Most tokens follow one another with nothing between: one look settles that.
        if (m_p < m_end && static_cast<unsigned char>(*m_p) > ' ') return;
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t')) ++m_p;
    }
    bool take(char c)
    {
        space();
        if (m_p < m_end && *m_p == c) {
            ++m_p;
            return true;
        }
        return false;
    }

    // A string at m_p (after its opening quote was seen by the caller): ASCII only, the
    // short escapes only.
    bool string(std::string_view* out)
    {
        if (m_p >= m_end || *m_p != '"') return false;
        const char* const start = ++m_p;
#if defined(__SSE2__)
        // Sixteen bytes at a time up to the first that needs a look: a quote, a backslash,
        // a control character or a byte past ASCII (the last two read as below 0x20 when
        // taken as signed).
        const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), low = _mm_set1_epi8(0x20);
        while (m_end - m_p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_p));
            const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                              _mm_cmplt_epi8(bytes, low));
            const int mask = _mm_movemask_epi8(stop);
            if (mask != 0) {
                m_p += __builtin_ctz(unsigned(mask));
                break;
            }
            m_p += 16;
        }
#endif
        while (m_p < m_end) {
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                *out = std::string_view(start, size_t(m_p - start));
                ++m_p;
                return true;
            }
            if (c == '\\') return escapedString(start, out);
            if (c < 0x20 || c >= 0x80) return false;
            ++m_p;
        }
        return false;
    }
    bool escapedString(const char* start, std::string_view* out)
    {
        std::string text(start, size_t(m_p - start));
        while (m_p < m_end) {
            const unsigned char c = static_cast<unsigned char>(*m_p++);
            if (c == '"') {
                m_unescaped.push_back(std::move(text));
                *out = m_unescaped.back();
                return true;
            }
            if (c < 0x20 || c >= 0x80) return false;
            if (c != '\\') {
                text.push_back(char(c));
                continue;
            }
            if (m_p >= m_end) return false;
            switch (*m_p++) {
            case '"': text.push_back('"'); break;
            case '\\': text.push_back('\\'); break;
            case '/': text.push_back('/'); break;
            case 'b': text.push_back('\b'); break;
            case 'f': text.push_back('\f'); break;
            case 'n': text.push_back('\n'); break;
            case 'r': text.push_back('\r'); break;
            case 't': text.push_back('\t'); break;
            default: return false;   // \u and anything else: read in full
            }
        }
        return false;
    }

    // A number as JSON spells it; its value where `value` asks for it: an integer an
    // int64 holds, or a fraction (or exponent) read as a double.
    enum class Number { integer, fraction };
    bool number(Number* kind, qint64* integer, double* real)
    {
        const char* const start = m_p;
        if (m_p < m_end && *m_p == '-') ++m_p;
        if (m_p >= m_end) return false;
        if (*m_p == '0') {
            ++m_p;
        } else if (*m_p >= '1' && *m_p <= '9') {
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9') ++m_p;
        } else {
            return false;
        }
        bool fraction = false;
        if (m_p < m_end && *m_p == '.') {
            ++m_p;
            const char* const digits = m_p;
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9') ++m_p;
            if (m_p == digits) return false;
            fraction = true;
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-')) ++m_p;
            const char* const digits = m_p;
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9') ++m_p;
            if (m_p == digits) return false;
            fraction = true;
        }
        // Long spellings, and a negative zero, are left to the full reading.
        if (m_p - start > 24) return false;
        if (!fraction) {
            if (m_p - start == 2 && start[0] == '-') return false;
            const auto read = std::from_chars(start, m_p, *integer);
            if (read.ec != std::errc() || read.ptr != m_p) return false;
            *kind = Number::integer;
            return true;
        }
        const auto read = std::from_chars(start, m_p, *real);
        if (read.ec != std::errc() || read.ptr != m_p || !std::isfinite(*real)) return false;
        *kind = Number::fraction;
        return true;
    }

    // `key` spells `name`, whose length the caller has matched: compared with a length
    // known when compiled, which needs no call.
    template <size_t N>
    static bool is(std::string_view key, const char (&name)[N])
    {
        return key.size() == N - 1 && std::memcmp(key.data(), name, N - 1) == 0;
    }

    bool literal(std::string_view word)
    {
        if (size_t(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word) return false;
        m_p += word.size();
        return true;
    }

    // Any value, checked; built into `out` when given, as the full reading builds the
    // bindings (a double without a fraction part there makes it give up too).
    bool value(int depth, QJsonValue* out)
    {
        if (depth > kMaxDepth) return false;
        space();
        if (m_p >= m_end) return false;
        switch (*m_p) {
        case '"': {
            std::string_view text;
            if (!string(&text)) return false;
            if (out) *out = QJsonValue(QString::fromLatin1(text.data(), qsizetype(text.size())));
            return true;
        }
        case '{': {
            ++m_p;
            QJsonObject object;
            if (!take('}')) {
                do {
                    space();
                    std::string_view key;
                    if (!string(&key) || !take(':')) return false;
                    QJsonValue member;
                    if (!value(depth + 1, out ? &member : nullptr)) return false;
                    if (out) object.insert(QString::fromLatin1(key.data(), qsizetype(key.size())), std::move(member));
                } while (take(','));
                if (!take('}')) return false;
            }
            if (out) *out = QJsonValue(std::move(object));
            return true;
        }
        case '[': {
            ++m_p;
            QJsonArray array;
            if (!take(']')) {
                do {
                    QJsonValue item;
                    if (!value(depth + 1, out ? &item : nullptr)) return false;
                    if (out) array.append(std::move(item));
                } while (take(','));
                if (!take(']')) return false;
            }
            if (out) *out = QJsonValue(std::move(array));
            return true;
        }
        case 't':
            if (!literal("true")) return false;
            if (out) *out = QJsonValue(true);
            return true;
        case 'f':
            if (!literal("false")) return false;
            if (out) *out = QJsonValue(false);
            return true;
        case 'n':
            if (!literal("null")) return false;
            if (out) *out = QJsonValue(QJsonValue::Null);
            return true;
        default: {
            Number kind;
            qint64 integer = 0;
            double real = 0;
            if (!number(&kind, &integer, &real)) return false;
            if (out) {
                if (kind == Number::integer) {
                    *out = QJsonValue(integer);
                } else {
                    if (real == std::trunc(real)) return false;
                    *out = QJsonValue(real);
                }
            }
            return true;
        }
        }
    }

    // A member whose value is a text or not; the last of a name stays.
    bool textMember(Text* text, bool* has)
    {
        space();
        *has = true;
        if (m_p < m_end && *m_p == '"') {
            text->isText = true;
            return string(&text->text);
        }
        text->isText = false;
        return value(1, nullptr);
    }

    bool topObject()
    {
        if (m_p >= m_end || *m_p != '{') return false;
        ++m_p;
        return members([this](std::string_view key) {
            switch (key.size()) {
            case 12:
                if (is(key, "payload_type")) return textMember(&type, &hasType);
                if (is(key, "payload_name")) return textMember(&name, &hasName);
                break;
            case 9:
                if (is(key, "site_path")) return textMember(&sitePath, &hasSitePath);
                break;
            case 10:
                if (is(key, "request_id")) return textMember(&requestID, &hasRequestID);
                break;
            case 4:
                if (is(key, "date")) return textMember(&date, &hasDate);
                if (is(key, "data")) return data();
                break;
            case 8:
                if (is(key, "location")) return textMember(&location, &hasLocation);
                break;
            default:
                break;
            }
            return value(1, nullptr);
        });
    }

    // The members of an object whose '{' is taken, each name handed to `member`, which
    // reads its value; false at the first fault.
    template <typename Member>
    bool members(Member&& member)
    {
        if (take('}')) return true;
        do {
            space();
            std::string_view key;
            if (!string(&key) || !take(':') || !member(key)) return false;
        } while (take(','));
        return take('}');
    }

    // "data": the statement's members the insights read, when an object; a later "data"
    // replaces what an earlier one gave.
    bool data()
    {
        space();
        dataIsObject = false;
        sql = connection = shape = via = lazy = Text{};
        hasSql = hasConnection = hasShape = hasVia = hasLazy = hasTime = false;
        time.reset();
        timeFlag.reset();
        bindings = QJsonValue(QJsonValue::Undefined);
        if (m_p >= m_end || *m_p != '{') return value(1, nullptr);
        ++m_p;
        dataIsObject = true;
        return members([this](std::string_view key) {
            switch (key.size()) {
            case 3:
                if (is(key, "sql")) return textMember(&sql, &hasSql);
                if (is(key, "via")) return textMember(&via, &hasVia);
                break;
            case 15:
                if (is(key, "connection_name")) return textMember(&connection, &hasConnection);
                break;
            case 5:
                if (is(key, "shape")) return textMember(&shape, &hasShape);
                break;
            case 4:
                if (is(key, "lazy")) return textMember(&lazy, &hasLazy);
                if (is(key, "time")) return timeMember();
                break;
            default:
                break;
            }
            if (is(key, "bindings")) {
                bindings = QJsonValue(QJsonValue::Undefined);
                QJsonValue read;
                const bool ok = value(2, &read);
                bindings = std::move(read);
                return ok;
            }
            return value(2, nullptr);
        });
    }

    bool timeMember()
    {
        space();
        hasTime = true;
        time.reset();
        timeFlag.reset();
        if (m_p < m_end && (*m_p == 't' || *m_p == 'f')) {
            const bool flag = *m_p == 't';
            if (!literal(flag ? "true" : "false")) return false;
            timeFlag = flag;
            return true;
        }
        if (m_p < m_end && (*m_p == '-' || (*m_p >= '0' && *m_p <= '9'))) {
            Number kind;
            qint64 integer = 0;
            double real = 0;
            if (!number(&kind, &integer, &real)) return false;
            time = kind == Number::integer ? double(integer) : real;
            return true;
        }
        return value(2, nullptr);
    }
};

// Files a kept payload as the full reading files it: `sitePath` resolved once per post
// with a memo. False when the store does not keep it.
bool fileKept(DevtoolsDumpStore::ParsedDump& parsed, std::string_view sitePath, const std::string_view* requestID,
              DevtoolsDumpStore::IntakeMemo* memo)
{
    QString rawSitePath;
    if (memo && memo->rawSitePath && *memo->rawSitePath == sitePath) {
        // Resolved for this post already (it lasts no longer than the resolution would).
        rawSitePath = memo->rawSitePathText;
        parsed.filing.sitePath = memo->sitePath;
    } else {
        rawSitePath = utf8Text(sitePath);
        parsed.filing.sitePath = recentNormalizedSitePath(rawSitePath);
        if (memo) {
            memo->rawSitePath.emplace(sitePath);
            memo->rawSitePathText = rawSitePath;
            memo->sitePath = parsed.filing.sitePath;
        }
    }
    // A dump the store does not keep goes on as an object, as before.
    if (parsed.filing.sitePath.isEmpty()) return false;
    if (requestID)
        parsed.filing.requestID = rememberedText(*requestID, memo ? &memo->requestID : nullptr, memo ? &memo->requestIDText : nullptr);
    parsed.facts.sitePath = std::move(rawSitePath);
    return true;
}

// A statement read by StatementScan into `parsed` (as made by its default constructor);
// false where the scan gave up or the full reading would not keep it as text (which the
// full reading then decides), `parsed` then partly filled. Filled in place: a parsed
// statement is moved on once, not once per function it passes through.
bool scannedStatement(const QByteArray& utf8, DevtoolsDumpStore::IntakeMemo* memo, DevtoolsDumpStore::ParsedDump& parsed)
{
    StatementScan scan(std::string_view(utf8.constData(), size_t(utf8.size())));
    if (!scan.run()) return false;
    if (!scan.hasType || !scan.type.isText || scan.type.text != "executed_query") return false;
    if (scan.hasName && scan.name.isText && isAsciiDumpName(scan.name.text)) return false;
    if (!scan.hasSitePath || !scan.sitePath.isText) return false;
    const bool hasRequestID = scan.hasRequestID && scan.requestID.isText;
    if (!fileKept(parsed, scan.sitePath.text, hasRequestID ? &scan.requestID.text : nullptr, memo)) return false;
    parsed.facts.dump = false;
    KeptQueryFacts facts;
    const auto text = [](const StatementScan::Text& t, bool has, std::optional<std::string>* bytes = nullptr,
                         QString* made = nullptr) -> std::optional<QString> {
        if (!has || !t.isText) return std::nullopt;
        return rememberedText(t.text, bytes, made);
    };
    facts.location = text(scan.location, scan.hasLocation, memo ? &memo->location : nullptr, memo ? &memo->locationText : nullptr);
    if (scan.dataIsObject) {
        facts.sql = text(scan.sql, scan.hasSql, memo ? &memo->sql : nullptr, memo ? &memo->sqlText : nullptr).value_or(QString());
        facts.time = scan.time;
        facts.timeFlag = scan.timeFlag;
        facts.connection = text(scan.connection, scan.hasConnection, memo ? &memo->connection : nullptr,
                                memo ? &memo->connectionText : nullptr)
                               .value_or(QString());
        facts.shape = text(scan.shape, scan.hasShape, memo ? &memo->shape : nullptr, memo ? &memo->shapeText : nullptr);
        facts.via = text(scan.via, scan.hasVia);
        facts.lazy = text(scan.lazy, scan.hasLazy);
        facts.bindings = scan.bindings;
    }
    parsed.facts.query = std::move(facts);
    if (scan.hasDate && scan.date.isText)
        parsed.facts.date = rememberedText(scan.date.text, memo ? &memo->date : nullptr, memo ? &memo->dateText : nullptr);
    parsed.text = std::make_shared<DumpText>(utf8);
    return true;
}

// A payload the store keeps as its text, read by simdjson in full; nothing where it is not
// kept so.
std::optional<DevtoolsDumpStore::ParsedDump> readDumpTextInFull(const QByteArray& utf8, DevtoolsDumpStore::IntakeMemo* memo)
{
    thread_local simdjson::dom::parser parser;
    thread_local const bool depthSet = parser.allocate(4096, maxDumpDepth) == simdjson::SUCCESS;
    if (!depthSet) return std::nullopt;
    simdjson::dom::element root;
    // Refused here (invalid UTF-8, lone surrogates, lenient forms Qt's reader takes...):
    // Qt's reader decides, as before.
    if (parser.parse(utf8.constData(), size_t(utf8.size())).get(root) != simdjson::SUCCESS) return std::nullopt;
    simdjson::dom::object object;
    if (root.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
    std::optional<simdjson::dom::element> type, name, sitePath, requestID, date, data, location;
    for (const simdjson::dom::key_value_pair field : object) {
        const std::string_view key = field.key;
        if (key == "payload_type") type = field.value;
        else if (key == "payload_name") name = field.value;
        else if (key == "site_path") sitePath = field.value;
        else if (key == "request_id") requestID = field.value;
        else if (key == "date") date = field.value;
        else if (key == "data") data = field.value;
        else if (key == "location") location = field.value;
    }
    std::string_view text;
    if (!type || type->get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
    // Dumps, and the Request table the loader sends with every page: the insights read
    // nothing of its data, and the windows seldom look at it. Statements, of which a page
    // sends many: the insights read a few members, and the windows seldom look at them.
    const bool dump = text == "dump";
    const bool query = text == "executed_query";
    if (query) {
        // A statement named "dump" shows among the dumps: left to Qt's reader.
        if (name && name->get_string().get(text) == simdjson::SUCCESS && isAsciiDumpName(text)) return std::nullopt;
    } else if (!dump && (text != "table" || !name || name->get_string().get(text) != simdjson::SUCCESS || text != "Request")) {
        return std::nullopt;
    }
    if (!sitePath || sitePath->get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
    DevtoolsDumpStore::ParsedDump parsed;
    std::string_view request;
    const bool hasRequestID = requestID && requestID->get_string().get(request) == simdjson::SUCCESS;
    if (!fileKept(parsed, text, hasRequestID ? &request : nullptr, memo)) return std::nullopt;

    // Plain fields: a Qt object of even these few members costs more than reading the text.
    parsed.facts.dump = dump;
    if (query) {
        parsed.facts.query = queryFactsOf(data, location, memo);
        if (!parsed.facts.query) return std::nullopt;
    }
    if (date && date->get_string().get(text) == simdjson::SUCCESS)
        parsed.facts.date = rememberedText(text, memo ? &memo->date : nullptr, memo ? &memo->dateText : nullptr);
    simdjson::dom::object dataObject;
    if (dump && data && data->get_object().get(dataObject) == simdjson::SUCCESS) {
        bool dd = false;
        const auto ddValue = lastMember(dataObject, "dd");
        parsed.facts.dd = ddValue && ddValue->get_bool().get(dd) == simdjson::SUCCESS && dd;
    }
    parsed.text = std::make_shared<DumpText>(utf8);
    return parsed;
}

// A payload the store keeps as its text, read into `out` (as made by its default
// constructor); false where it is not kept so (`out` may then be partly filled).
bool readDumpText(const QByteArray& utf8, DevtoolsDumpStore::IntakeMemo* memo, bool scanStatements,
                  DevtoolsDumpStore::ParsedDump& out)
{
    if (utf8.size() < 2 || utf8.at(0) != '{' || utf8.at(1) != '"' || utf8.size() > maxDumpTextSize) return false;
    if (!mayBeKeptAsText(utf8)) return false;
    if (!numbersReadAlike(utf8)) return false;
    // Statements, most of a page's payloads, as the extension and the loader write them.
    if (scanStatements && mayBeStatement(utf8)) {
        if (scannedStatement(utf8, memo, out)) return true;
        out = DevtoolsDumpStore::ParsedDump();   // the reading below starts afresh
    }
    auto parsed = readDumpTextInFull(utf8, memo);
    if (!parsed) return false;
    out = std::move(*parsed);
    return true;
}

} // namespace

DevtoolsDumpStore::ParsedDump DevtoolsDumpStore::readForIntake(const QByteArray& utf8, IntakeMemo* memo)
{
    ParsedDump parsed;
    if (!readDumpText(utf8, memo, true, parsed)) parsed = parseForFiling(utf8, memo);
    return parsed;
}

bool DevtoolsDumpStore::scansAsStatement(const QByteArray& utf8)
{
    // readDumpText's first looks, then its scan.
    if (utf8.size() < 2 || utf8.at(0) != '{' || utf8.at(1) != '"' || utf8.size() > maxDumpTextSize) return false;
    if (!mayBeKeptAsText(utf8) || !numbersReadAlike(utf8) || !mayBeStatement(utf8)) return false;
    IntakeMemo memo;
    ParsedDump parsed;
    return scannedStatement(utf8, &memo, parsed);
}

DevtoolsDumpStore::ParsedDump DevtoolsDumpStore::readForIntakeInFull(const QByteArray& utf8, IntakeMemo* memo)
{
    ParsedDump parsed;
    if (!readDumpText(utf8, memo, false, parsed)) parsed = parseForFiling(utf8, memo);
    return parsed;
}

namespace {

// "d" and the number, as the store numbers dumps, made in one go.
QString dumpId(quint64 sequence)
{
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, sequence);
    const qsizetype count = qsizetype(written.ptr - digits);
    QString id(count + 1, Qt::Uninitialized);
    QChar* out = id.data();
    out[0] = u'd';
    for (qsizetype i = 0; i < count; ++i) out[i + 1] = QLatin1Char(digits[i]);
    return id;
}

} // namespace

QString DumpText::id() const
{
    // Empty until the store numbers it.
    return m_sequence ? dumpId(m_sequence) : QString();
}

QJsonObject DumpText::object() const
{
    std::call_once(m_built, [this] {
        // As parseForFiling reads a kept dump, and the store then numbers it.
        QJsonDocument doc = QJsonDocument::fromJson(withIdMember(m_text));
        QJsonObject dump = doc.object();
        doc = QJsonDocument();
        const auto id = dump.find(QLatin1String("id"));
        if (id != dump.end()) id.value() = this->id();
        m_object = std::move(dump);
        m_text = QByteArray();
    });
    return m_object;
}

QList<std::optional<QPair<QString, QJsonObject>>> DevtoolsDumpStore::recordInPlace(QList<QJsonObject>& dumps,
                                                                                  bool isWebRequest, bool keepStudioFeed)
{
    QList<Filing> filings;
    filings.reserve(dumps.size());
    for (const QJsonObject& dump : std::as_const(dumps)) filings.append(filingOf(dump));
    return recordInPlace(dumps, filings, isWebRequest, keepStudioFeed);
}

QList<std::optional<QPair<QString, QJsonObject>>> DevtoolsDumpStore::recordInPlace(QList<QJsonObject>& dumps,
                                                                                  const QList<Filing>& filings,
                                                                                  bool isWebRequest, bool keepStudioFeed,
                                                                                  QList<QJsonObject>* retired)
{
    Q_ASSERT(filings.size() == dumps.size());
    QList<IntakeDump> intake;
    intake.reserve(dumps.size());
    for (qsizetype i = 0; i < dumps.size(); ++i) {
        intake.append(IntakeDump{std::move(dumps[i]), {}, i < filings.size() ? filings.at(i) : Filing{}});
        dumps[i] = QJsonObject();
    }
    QList<StoredDump> left;
    const QList<std::optional<Recorded>> recorded = recordIntake(intake, isWebRequest, keepStudioFeed, retired ? &left : nullptr);
    QList<std::optional<QPair<QString, QJsonObject>>> results;
    results.reserve(dumps.size());
    for (qsizetype i = 0; i < dumps.size(); ++i) {
        dumps[i] = std::move(intake[i].object);
        if (recorded.at(i)) results.append(QPair<QString, QJsonObject>(recorded.at(i)->sitePath, dumps.at(i)));
        else results.append(std::nullopt);
    }
    if (retired) {
        for (StoredDump& d : left) retired->append(d.text ? d.value() : std::move(d.object));
    }
    return results;
}

QList<std::optional<DevtoolsDumpStore::Recorded>> DevtoolsDumpStore::recordIntake(QList<IntakeDump>& dumps, bool isWebRequest,
                                                                                   bool keepStudioFeed,
                                                                                   QList<StoredDump>* retired)
{
    QList<std::optional<Recorded>> results;
    results.reserve(dumps.size());
    std::lock_guard lock(m_lock);
    // A batch's dumps are mostly of one site: its buffer is looked up once. (Only a site
    // seen for the first time adds to m_buffers, after which `last` is that one.)
    LastBuffer last;
    for (IntakeDump& dump : dumps) results.append(append(dump, retired, isWebRequest, keepStudioFeed, &last));
    return results;
}


std::optional<DevtoolsDumpStore::Recorded> DevtoolsDumpStore::append(IntakeDump& intake, QList<StoredDump>* retired,
                                                                     bool isWebRequest, bool keepStudioFeed, LastBuffer* last)
{
    const Filing& filing = intake.filing;
    const QString& sitePath = filing.sitePath;
    if (sitePath.isEmpty()) return std::nullopt;
    const quint64 seq = m_sequence.fetch_add(1) + 1;
    if (intake.text) {
        intake.text->m_sequence = seq;
    } else {
        const QString id = dumpId(seq);
        QJsonObject& dump = intake.object;
        if (filing.idIndex >= 0 && filing.idIndex < dump.size()) {
            auto member = dump.begin() + filing.idIndex;
            if (member.key() == QLatin1String("id")) member.value() = id;
            else dump.insert(QStringLiteral("id"), id);
        } else {
            dump.insert(QStringLiteral("id"), id);
        }
    }
    if (!last || !last->buffer || last->sitePath != sitePath) {
        SiteBuffer* found = &m_buffers[sitePath];
        if (!last) return appendTo(*found, intake, seq, retired, isWebRequest, keepStudioFeed);
        *last = LastBuffer{sitePath, found};
    }
    return appendTo(*last->buffer, intake, seq, retired, isWebRequest, keepStudioFeed);
}

std::optional<DevtoolsDumpStore::Recorded> DevtoolsDumpStore::appendTo(SiteBuffer& buffer, IntakeDump& intake, quint64 seq,
                                                                       QList<StoredDump>* retired,
                                                                       bool isWebRequest, bool keepStudioFeed)
{
    const QString& sitePath = intake.filing.sitePath;
    const QString& requestID = intake.filing.requestID;
    // A page's dumps come one after another with the same request: compared once, and
    // the text taken over only when it changes.
    if (isWebRequest && requestID != buffer.lastRequestID) {
        if (!keepStudioFeed && !buffer.lastRequestID.isEmpty()) buffer.studioStart = seq;
        buffer.lastRequestID = requestID;
    }
    buffer.entries.push_back(Entry{seq, StoredDump{intake.text ? QJsonObject() : intake.object, intake.text}});
    while (buffer.entries.size() > size_t(maxPerSite)) {
        if (retired) retired->append(std::move(buffer.entries.front().dump));
        buffer.entries.pop_front();
    }
    return Recorded{sitePath, seq};
}

QList<QJsonObject> DevtoolsDumpStore::entries(const QString& sitePath) const
{
    return collect(sitePath, false);
}

QList<QJsonObject> DevtoolsDumpStore::studioEntries(const QString& sitePath) const
{
    return collect(sitePath, true);
}

QList<QJsonObject> DevtoolsDumpStore::collect(const QString& sitePath, bool sinceStudioStart) const
{
    const QString key = normalizedSitePath(sitePath);
    QList<QJsonObject> out;
    if (key.isEmpty()) return out;
    std::lock_guard lock(m_lock);
    auto it = m_buffers.constFind(key);
    if (it == m_buffers.constEnd()) return out;
    out.reserve(qsizetype(it->entries.size()));
    // A dump kept as text is read here, under the lock, once (see DumpText).
    for (const Entry& e : it->entries) {
        if (!sinceStudioStart || e.sequence >= it->studioStart) out.append(e.dump.value());
    }
    return out;
}

QList<QJsonObject> DevtoolsDumpStore::allEntries() const
{
    QList<Entry> all;
    {
        std::lock_guard lock(m_lock);
        for (const SiteBuffer& b : m_buffers) all.append(QList<Entry>(b.entries.begin(), b.entries.end()));
    }
    std::sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.sequence < b.sequence; });
    QList<QJsonObject> out;
    out.reserve(all.size());
    for (const Entry& e : all) out.append(e.dump.value());   // a text is read once, whichever thread comes first
    return out;
}

void DevtoolsDumpStore::clear(const QString& sitePath)
{
    const QString key = normalizedSitePath(sitePath);
    if (key.isEmpty()) return;
    std::lock_guard lock(m_lock);
    m_buffers.remove(key);
}

void DevtoolsDumpStore::clearAll()
{
    std::lock_guard lock(m_lock);
    m_buffers.clear();
}

void DevtoolsDumpStore::resetStudioFeed(const QString& sitePath)
{
    const QString key = normalizedSitePath(sitePath);
    if (key.isEmpty()) return;
    std::lock_guard lock(m_lock);
    auto it = m_buffers.find(key);
    if (it != m_buffers.end()) it->studioStart = m_sequence.load() + 1;
}

qsizetype DevtoolsDumpStore::entryCount() const
{
    std::lock_guard lock(m_lock);
    qsizetype n = 0;
    for (const SiteBuffer& b : m_buffers) n += qsizetype(b.entries.size());
    return n;
}

quint64 DevtoolsDumpStore::sequence() const
{
    std::lock_guard lock(m_lock);
    return m_sequence.load();
}

quint64 DevtoolsDumpStore::reserveSequence()
{
    return m_sequence.fetch_add(1) + 1;
}

QStringList DevtoolsDumpStore::sitePaths() const
{
    QStringList paths;
    {
        std::lock_guard lock(m_lock);
        paths = m_buffers.keys();
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

} // namespace zenk
