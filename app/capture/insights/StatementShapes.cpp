/*
 * Reduces SQL, log messages and URL paths to shapes, so that texts differing only in their values
 * compare equal, and folds statements with their bindings into FNV-1a hashes, so that the same
 * values can be recognised again. normalizeSQL chains four byte passes whose order matters;
 * makeQueryShapeInfo and isPaginationQuery then read the finished shape. The passes look for ASCII
 * bytes only, which never occur inside a multi-byte UTF-8 character, so other text passes through
 * whole. Shapes of paths and pagination answers are cached per thread, and the hash state is
 * handed in by the caller.
 */
#include "capture/insights/StatementShapes.h"
#include "capture/insights/RecentAnswers.h"

#include "capture/insights/InsightsKinds.h"

#include <QJsonArray>
#include <QHash>
#include <QStringList>

#include <charconv>
#include <cmath>

namespace zenk {

namespace {

// Bytes beyond ASCII fail these tests whether char is signed or not, so they are treated as
// ordinary text.
bool isSpace(char c) { return (c >= 9 && c <= 13) || c == ' '; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isTokenByte(char c) { return isLetter(c) || isDigit(c) || c == '_' || c == '-'; }

// Turns each closed single-quoted literal into one "?". A doubled quote and a backslash escape
// both stay inside the literal, so name = 'it''s' becomes name = ? and not two placeholders.
QByteArray maskStrings(const QByteArray& b)
{
    QByteArray out;
    out.reserve(b.size());
    const qsizetype n = b.size();
    qsizetype i = 0;
    while (i < n) {
        if (b[i] != '\'') {
            out.append(b[i++]);
            continue;
        }
        qsizetype j = i + 1;
        qsizetype close = -1;
        while (j < n) {
            if (b[j] == '\'') {
                if (j + 1 < n && b[j + 1] == '\'') {
                    j += 2;
                    continue;
                }
                close = j;
                break;
            }
            if (b[j] == '\\') {
                // This may step past the end when the backslash is the last byte; the loop then
                // stops and the literal counts as unclosed.
                j += 2;
                continue;
            }
            ++j;
        }
        if (close >= 0) {
            out.append('?');
            i = close + 1;
        } else {
            // An unclosed quote is copied alone and the scan goes on right behind it, so the rest
            // of the text is kept, as in a statement that was cut off.
            out.append('\'');
            ++i;
        }
    }
    return out;
}

// A digit after one of these belongs to something else: a name (col1), a quoted identifier, a
// numbered placeholder ($1) or a number already under way.
bool blocksNumber(char c)
{
    return isLetter(c) || isDigit(c) || c == '"' || c == '$' || c == '.' || c == '_' || c == '`';
}

QByteArray maskNumbers(const QByteArray& b)
{
    QByteArray out;
    out.reserve(b.size());
    const qsizetype n = b.size();
    qsizetype i = 0;
    while (i < n) {
        // Looks at the input, not at what was written, so the byte after a masked number still
        // sees a digit before it and is copied.
        if (i > 0 && blocksNumber(b[i - 1])) {
            out.append(b[i++]);
            continue;
        }
        qsizetype j = i;
        // A minus sign is swallowed with its number, so "= -5" becomes "= ?". In "5-3" the sign
        // follows a digit and was copied above, which gives "?-?".
        if (b[j] == '-' && j + 1 < n && isDigit(b[j + 1])) ++j;
        if (j >= n || !isDigit(b[j])) {
            out.append(b[i++]);
            continue;
        }
        qsizetype k = j;
        while (k < n && isDigit(b[k])) ++k;
        // The end is handled on its own because the tests below read b[k].
        if (k == n) {
            out.append('?');
            i = n;
            break;
        }
        // A fraction is masked together with its integer part: "1.5" gives one "?". For "1.5e3"
        // only the "1" is masked, and the rest is copied because each byte follows a blocking one:
        // "?.5e3".
        if (b[k] == '.' && k + 1 < n && isDigit(b[k + 1])) {
            qsizetype m = k + 1;
            while (m < n && isDigit(b[m])) ++m;
            if (m == n) {
                out.append('?');
                i = n;
                break;
            }
            out.append('?');
            // Followed by a letter ("1.5e3"): only the integer part was a number.
            i = (isLetter(b[m]) || b[m] == '_') ? k : m;
            continue;
        }
        // Digits that run into a word, as in 2fa, are part of it; copying the first makes
        // blocksNumber hold for the rest.
        if (isLetter(b[k]) || isDigit(b[k]) || b[k] == '_') {
            out.append(b[i++]);
            continue;
        }
        out.append('?');
        i = k;
    }
    return out;
}

// Gives IN lists of different lengths one shape: (?, ?) and (?,?,?) come out the same. A single
// (?) stays as it is, and so does a list holding anything but placeholders. It relies on the
// literals having been masked before.
QByteArray collapsePlaceholderLists(const QByteArray& b)
{
    QByteArray out;
    out.reserve(b.size());
    const qsizetype n = b.size();
    auto skipSpace = [&](qsizetype k) {
        while (k < n && isSpace(b[k])) ++k;
        return k;
    };
    qsizetype i = 0;
    while (i < n) {
        if (b[i] != '(') {
            out.append(b[i++]);
            continue;
        }
        qsizetype j = skipSpace(i + 1);
        if (j >= n || b[j] != '?') {
            out.append(b[i++]);
            continue;
        }
        ++j;
        int count = 1;
        for (;;) {
            qsizetype k = skipSpace(j);
            if (k >= n || b[k] != ',') break;
            k = skipSpace(k + 1);
            if (k >= n || b[k] != '?') break;
            ++count;
            j = k + 1;
        }
        const qsizetype k = skipSpace(j);
        if (count >= 2 && k < n && b[k] == ')') {
            out.append("(?, \xe2\x80\xa6)");
            i = k + 1;
        } else {
            // Only the bracket is copied, so a list nested further inside is still found.
            out.append(b[i++]);
        }
    }
    return out;
}

QByteArray collapseSpace(const QByteArray& b)
{
    QByteArray out;
    out.reserve(b.size());
    bool inSpace = false;
    for (const char c : b) {
        if (isSpace(c)) {
            if (!inSpace) out.append(' ');
            inSpace = true;
        } else {
            out.append(c);
            inSpace = false;
        }
    }
    // Runs are single spaces by now, but spaces and NUL bytes can alternate at either end, hence
    // the loops.
    qsizetype start = 0, end = out.size();
    while (start < end && (out[start] == ' ' || out[start] == '\0')) ++start;
    while (end > start && (out[end - 1] == ' ' || out[end - 1] == '\0')) --end;
    return out.mid(start, end - start);
}

// Every request's unit takes the shape of its path: a path without an identifier in it
// comes back as the same string, with nothing allocated.
QString shapeOfPath(const QString& path, bool keepNumbers)
{
    QString shaped;
    qsizetype copied = 0;   // of `path`, already in `shaped`
    qsizetype start = 0;
    // The bound includes path.size() so that the empty piece after a trailing slash is visited
    // too; start then passes the size and the loop ends.
    while (start <= path.size()) {
        qsizetype end = path.indexOf(u'/', start);
        if (end < 0) end = path.size();
        const QStringView piece = QStringView(path).mid(start, end - start);
        bool replace = isOpaqueIdSegment(piece);
        // With keepNumbers a purely numeric segment stays, while UUIDs and long tokens are still
        // replaced.
        if (replace && keepNumbers) {
            bool allDigits = true;
            for (const QChar c : piece) allDigits = allDigits && c >= u'0' && c <= u'9';
            replace = !allDigits;
        }
        if (replace) {
            // Copies everything since the last replacement in one go. For "/users/42/posts" the
            // segment starts at 7 and ends at 9: "/users/" and "{id}" are written, copied becomes
            // 9, and "/posts" follows after the loop.
            shaped.append(QStringView(path).mid(copied, start - copied));
            shaped.append(u"{id}");
            copied = end;
        }
        start = end + 1;
    }
    // An empty segment is never replaced, so any replacement ends beyond 0 and 0 means there was
    // none.
    if (copied == 0) return path;
    shaped.append(QStringView(path).mid(copied));
    return shaped;
}

} // namespace

QString normalizeSQL(const QString& sql)
{
    // Strings go first so that digits and brackets inside them are not taken for numbers or lists.
    // Numbers come before lists because the list pass recognises only "?". Spaces go last, over
    // the finished text.
    const QByteArray bytes = collapseSpace(collapsePlaceholderLists(maskNumbers(maskStrings(sql.toUtf8()))));
    return QString::fromUtf8(bytes);
}

QueryShapeInfo makeQueryShapeInfo(const QString& shape)
{
    const QString lower = shape.toLower();
    const qsizetype space = lower.indexOf(u' ');
    QString verb = space < 0 ? lower : lower.left(space);
    // Brackets in front of the first word are dropped, so "(select ..." still has the verb
    // "select".
    qsizetype k = 0;
    while (k < verb.size() && verb.at(k) == u'(') ++k;
    verb = verb.mid(k);
    return QueryShapeInfo{shape, verb, statementTable(lower, verb)};
}

// Takes the word after the first marker that suits the verb; both arguments must be lower case.
// From "select * from `shop`.`orders` where ..." the quotes are dropped and the part after the
// last dot is kept: "orders". A subquery after "from" stops at its bracket and gives an empty
// name, as does any other verb.
QString statementTable(const QString& lower, const QString& verb)
{
    QString marker;
    if (verb == QLatin1String("select") || verb == QLatin1String("delete")) marker = QStringLiteral(" from ");
    else if (verb == QLatin1String("insert") || verb == QLatin1String("replace")) marker = QStringLiteral("into ");
    else if (verb == QLatin1String("update")) marker = QStringLiteral("update ");
    else return {};
    const qsizetype at = lower.indexOf(marker);
    if (at < 0) return {};
    qsizetype i = at + marker.size();
    QString word;
    while (i < lower.size()) {
        const QChar c = lower.at(i);
        if (c == u' ' || c == u'(' || c == u',' || c == u';') break;
        if (c != u'"' && c != u'`' && c != u'[' && c != u']') word.append(c);
        ++i;
    }
    const qsizetype dot = word.lastIndexOf(u'.');
    return dot < 0 ? word : word.mid(dot + 1);
}

QString fingerprintHex(const QString& text)
{
    quint64 state = fnv1aOffsetBasis;
    fnv1aAppend(text, state);
    return fnv1aHex(state);
}

// The letter in front keeps types apart: the string "1" becomes "s1" and the number 1 "i1".
std::optional<QString> bindingTag(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null: return QStringLiteral("n");
    case QJsonValue::String: return QStringLiteral("s") + value.toString();
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("t") : QStringLiteral("f");
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // Whole numbers below 2^53 in magnitude are the ones a double holds exactly. Beyond that,
        // different integers could arrive as the same double and share a tag, so there is none.
        if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) >= 9007199254740992.0) return std::nullopt;
        return QStringLiteral("i") + QString::number(static_cast<qint64>(d));
    }
    default: return std::nullopt;
    }
}

bool foldStatementValues(const QString& sql, const QJsonValue& bindings, quint64& state)
{
    // Checked before anything is folded, so the state is unchanged when the answer is false.
    if (!bindingsHaveTags(bindings)) return false;
    fnv1aAppend(sql, state);
    foldBindingTags(bindings, state);
    return true;
}

// Must accept no more than foldBindingTags can write, because that function treats every value it
// does not name as an integer. Missing or null bindings pass, as there is nothing to fold.
bool bindingsHaveTags(const QJsonValue& bindings)
{
    if (bindings.isUndefined() || bindings.isNull()) return true;
    if (!bindings.isArray()) return false;
    const QJsonArray values = bindings.toArray();
    for (const QJsonValue& v : values) {
        switch (v.type()) {
        case QJsonValue::Null:
        case QJsonValue::String:
        case QJsonValue::Bool: break;
        case QJsonValue::Double: {
            const double d = v.toDouble();
            if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) >= 9007199254740992.0) return false;
            break;
        }
        default: return false;
        }
    }
    return true;
}

// Call only after bindingsHaveTags has said yes.
void foldBindingTags(const QJsonValue& bindings, quint64& state)
{
    if (!bindings.isArray()) return;
    // The zero byte parts the statement from its values. An empty array still adds it, so it
    // hashes differently from missing bindings, which add nothing.
    fnv1aAppendByte(0, state);
    const QJsonArray values = bindings.toArray();
    bool first = true;
    for (const QJsonValue& v : values) {
        // The separator keeps neighbouring values apart: ["a","b"] is folded as s, a, 0x1f, s, b.
        if (!first) fnv1aAppendByte(0x1f, state);
        first = false;
        switch (v.type()) {
        case QJsonValue::Null: fnv1aAppendByte('n', state); break;
        case QJsonValue::String:
            fnv1aAppendByte('s', state);
            fnv1aAppend(v.toString(), state);
            break;
        case QJsonValue::Bool: fnv1aAppendByte(v.toBool() ? 't' : 'f', state); break;
        default: {
            // The integer's decimal digits, as QByteArray::number writes them.
            fnv1aAppendByte('i', state);
            char digits[24];
            // A 64-bit integer takes at most 20 characters with its sign, so 24 are enough.
            // std::to_chars writes no terminating zero, so the loop runs to the end it returns.
            const auto written = std::to_chars(digits, digits + sizeof digits, static_cast<qint64>(v.toDouble()));
            for (const char* c = digits; c < written.ptr; ++c) fnv1aAppendByte(static_cast<unsigned char>(*c), state);
            break;
        }
        }
    }
}

// Checks and folds in one pass. The state is a copy, so a value without a tag, met halfway, leaves
// the caller's hash untouched. The bytes must stay the same as in foldBindingTags, or equal
// bindings would hash differently depending on the function used.
std::optional<quint64> foldedBindingTags(const QJsonValue& bindings, quint64 state)
{
    if (bindings.isUndefined() || bindings.isNull()) return state;
    if (!bindings.isArray()) return std::nullopt;
    fnv1aAppendByte(0, state);
    const QJsonArray values = bindings.toArray();
    bool first = true;
    for (const QJsonValue& v : values) {
        if (!first) fnv1aAppendByte(0x1f, state);
        first = false;
        switch (v.type()) {
        case QJsonValue::Null: fnv1aAppendByte('n', state); break;
        case QJsonValue::String:
            fnv1aAppendByte('s', state);
            fnv1aAppend(v.toString(), state);
            break;
        case QJsonValue::Bool: fnv1aAppendByte(v.toBool() ? 't' : 'f', state); break;
        case QJsonValue::Double: {
            const double d = v.toDouble();
            if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) >= 9007199254740992.0) return std::nullopt;
            // The integer's decimal digits, as QByteArray::number writes them.
            fnv1aAppendByte('i', state);
            char digits[24];
            const auto written = std::to_chars(digits, digits + sizeof digits, static_cast<qint64>(d));
            for (const char* c = digits; c < written.ptr; ++c) fnv1aAppendByte(static_cast<unsigned char>(*c), state);
            break;
        }
        default: return std::nullopt;
        }
    }
    return state;
}

namespace {

// Recognises paging by offset, and paging by key, where the first ordering column is also compared
// with a placeholder. "select * from posts where id > ? order by id limit ?" has the column "id"
// and "id > ?" before the ordering, so it counts.
bool worksOutPagination(const QString& shape)
{
    const QString lower = shape.toLower();
    if (lower.contains(QLatin1String(" offset ?"))) return true;
    if (!lower.endsWith(QLatin1String(" limit ?"))) return false;
    // The last ordering is taken, so that one in an earlier subquery does not decide.
    const qsizetype order = lower.lastIndexOf(QLatin1String(" order by "));
    if (order < 0) return false;
    // 10 is the length of " order by ".
    const qsizetype from = order + 10;
    qsizetype end = from;
    while (end < lower.size() && lower.at(end) != u' ' && lower.at(end) != u',') ++end;
    const QString column = lower.mid(from, end - from);
    if (column.isEmpty()) return false;
    const QString head = lower.left(order);
    return head.contains(column + QStringLiteral(" > ?")) || head.contains(column + QStringLiteral(" < ?"));
}

} // namespace

bool isPaginationQuery(const QString& shape)
{
    thread_local QHash<QString, bool> recent;
    return recentAnswer(recent, shape, worksOutPagination);
}

QByteArray maskLongTokens(const QByteArray& word)
{
    QByteArray out;
    const qsizetype n = word.size();
    qsizetype i = 0;
    while (i < n) {
        if (!isTokenByte(word[i])) {
            out.append(word[i++]);
            continue;
        }
        qsizetype j = i;
        bool digit = false, hex = true;
        while (j < n && isTokenByte(word[j])) {
            digit = digit || isDigit(word[j]);
            hex = hex && isHex(word[j]);
            ++j;
        }
        const qsizetype length = j - i;
        // Twenty characters need a digit among them, so long plain words survive; twelve are
        // enough when all are hex digits. "order-4711" has ten characters and stays.
        if ((length >= 20 && digit) || (length >= 12 && hex)) out.append('?');
        else out.append(word.mid(i, length));
        i = j;
    }
    return out;
}

// Drops what varies between occurrences of one message: the appended query details, words with an
// "@" and long tokens. Short numbers and the spacing stay, so "Order 42 failed" and "Order 43
// failed" remain different.
QString logMessageFingerprint(const QString& message)
{
    QString text = message;
    qsizetype cut = -1;
    for (const char* tail : {" (Connection: ", " (SQL: "}) {
        const qsizetype at = text.indexOf(QLatin1String(tail));
        // The earlier of the two tails wins, whichever order they appear in.
        if (at >= 0 && (cut < 0 || at < cut)) cut = at;
    }
    if (cut >= 0) text.truncate(cut);
    const QByteArray b = text.toUtf8();
    QByteArray out;
    const qsizetype n = b.size();
    qsizetype i = 0;
    while (i < n) {
        if (isSpace(b[i])) {
            out.append(b[i++]);
            continue;
        }
        qsizetype j = i;
        while (j < n && !isSpace(b[j])) ++j;
        const QByteArray word = b.mid(i, j - i);
        // The whole word goes, not just the long tokens in it.
        if (word.contains('@')) out.append('?');
        else out.append(maskLongTokens(word));
        i = j;
    }
    return QString::fromUtf8(out);
}

bool isOpaqueIdSegment(QStringView segment)
{
    // A segment with a character beyond ASCII is none of the forms below (each is ASCII
    // only), so its characters stand for its bytes.
    const qsizetype n = segment.size();
    if (n == 0) return false;
    bool allDigits = true, allHex = true, allToken = true, anyDigit = false;
    for (const QChar q : segment) {
        if (q.unicode() > 0x7f) return false;
        const char c = char(q.unicode());
        allDigits = allDigits && isDigit(c);
        allHex = allHex && isHex(c);
        allToken = allToken && isTokenByte(c);
        anyDigit = anyDigit || isDigit(c);
    }
    // Digits alone are enough at any length, so "7" is an identifier too.
    if (allDigits) return true;
    // Needed for a UUID made of letters only, which the last test below would refuse for want of a
    // digit.
    if (n == 36) {
        bool uuid = true;
        for (qsizetype i = 0; i < n && uuid; ++i) {
            const char c = char(segment.at(i).unicode());
            if (i == 8 || i == 13 || i == 18 || i == 23) uuid = c == '-';
            else uuid = isHex(c);
        }
        if (uuid) return true;
    }
    if (n < 12) return false;
    if (allHex) return true;
    // The digit requirement keeps long readable slugs such as "reset-password-confirmation" in the
    // shape.
    return n >= 20 && allToken && anyDigit;
}

QString routeShapeOfPath(const QString& path)
{
    // A unit's close asks for its route's shape a few times (its label, its route key,
    // whether a tool served it), and pages of a site share their paths.
    thread_local QHash<QString, QString> recent;
    return recentAnswer(recent, path, [](const QString& p) { return shapeOfPath(p, false); });
}

// "/orders/42/0f8a12bc34de" becomes "/orders/42/{id}", where routeShapeOfPath would replace both
// segments.
QString pathShapeKeepingNumbers(const QString& path) { return shapeOfPath(path, true); }

} // namespace zenk
