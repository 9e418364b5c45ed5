/*
 * Turns YAML bytes into a tree of YamlNode values and back, through libyaml's event interface.
 * parseYaml runs a Reader, which pulls parser events and recurses for nested nodes; emitYaml runs
 * a Writer, which walks the tree and feeds the matching events to an emitter that appends to a
 * byte array. Tag, scalar style and flow flag are stored with the node, so both directions agree
 * on how a value was written. Whether a scalar means null, an integer or text is worked out from
 * those fields on demand, and key lookup rests on that answer. Aliases are replaced by copies
 * while reading, so the writer emits no anchors.
 */
#include "integrations/brennock/YamlDocument.h"

#include <QHash>
#include <QRegularExpression>

#include <yaml.h>

namespace zenk {

namespace {

YamlNode::Style fromLibyaml(yaml_scalar_style_t style)
{
    switch (style) {
    case YAML_PLAIN_SCALAR_STYLE: return YamlNode::Style::Plain;
    case YAML_SINGLE_QUOTED_SCALAR_STYLE: return YamlNode::Style::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return YamlNode::Style::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE: return YamlNode::Style::Literal;
    case YAML_FOLDED_SCALAR_STYLE: return YamlNode::Style::Folded;
    default: return YamlNode::Style::Any;
    }
}

yaml_scalar_style_t toLibyaml(YamlNode::Style style)
{
    switch (style) {
    case YamlNode::Style::Plain: return YAML_PLAIN_SCALAR_STYLE;
    case YamlNode::Style::SingleQuoted: return YAML_SINGLE_QUOTED_SCALAR_STYLE;
    case YamlNode::Style::DoubleQuoted: return YAML_DOUBLE_QUOTED_SCALAR_STYLE;
    case YamlNode::Style::Literal: return YAML_LITERAL_SCALAR_STYLE;
    case YamlNode::Style::Folded: return YAML_FOLDED_SCALAR_STYLE;
    // Any leaves the choice to the emitter. There is no default label, so a compiler can warn when
    // a new Style is not handled here.
    case YamlNode::Style::Any: break;
    }
    return YAML_ANY_SCALAR_STYLE;
}

// True when a scalar's meaning has to be worked out from its spelling: it has no tag and no
// quotes. Any counts as plain because a node built without a style has nothing that marks it as
// text. So 12 passes, while '12' and !!str 12 do not.
bool plainResolves(const YamlNode &node)
{
    return node.kind == YamlNode::Kind::Scalar && node.tag.isEmpty()
        && (node.style == YamlNode::Style::Plain || node.style == YamlNode::Style::Any);
}

QString describe(const yaml_parser_t &parser)
{
    return QStringLiteral("%1 at line %2, column %3")
        .arg(QString::fromUtf8(parser.problem ? parser.problem : "YAML error"))
        .arg(parser.problem_mark.line + 1)
        .arg(parser.problem_mark.column + 1);
}

// Takes the length from libyaml instead of looking for a terminator, because a double-quoted
// scalar may contain a NUL character through the escape \0 and would be cut short there.
QString text(const yaml_char_t *value, size_t length)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(value), static_cast<qsizetype>(length));
}

// Serves one parse. libyaml keeps a pointer into `bytes` without copying them, so the array must
// stay alive and unchanged as long as the Reader, and document() uses up the event stream.
class Reader
{
public:
    explicit Reader(const QByteArray &bytes)
    {
        yaml_parser_initialize(&m_parser);
        yaml_parser_set_input_string(&m_parser, reinterpret_cast<const unsigned char *>(bytes.constData()),
                                     static_cast<size_t>(bytes.size()));
    }
    ~Reader() { yaml_parser_delete(&m_parser); }

    std::expected<YamlNode, QString> document()
    {
        yaml_event_t event;
        // Stream start, then the first document (or the stream's end).
        for (;;) {
            if (!yaml_parser_parse(&m_parser, &event))
                return std::unexpected(describe(m_parser));
            // The type is taken out first because yaml_event_delete clears the event.
            const yaml_event_type_t type = event.type;
            yaml_event_delete(&event);
            // Input without a document, such as one holding only comments, ends here. The plain
            // empty scalar it yields is one that isNull() accepts.
            if (type == YAML_STREAM_END_EVENT)
                return YamlNode::scalar(QString(), YamlNode::Style::Plain);
            if (type == YAML_DOCUMENT_START_EVENT)
                break;
        }
        // node() reads up to and including the root's last event, so the next one is the
        // document's end.
        auto root = node();
        if (!root)
            return root;
        // The document's end, and the rest of the stream must still be well formed.
        for (;;) {
            if (!yaml_parser_parse(&m_parser, &event))
                return std::unexpected(describe(m_parser));
            const yaml_event_type_t type = event.type;
            yaml_event_delete(&event);
            // Events of further documents are read and dropped on the way here, so only the first
            // document is returned, but a syntax error after it still fails the whole read.
            if (type == YAML_STREAM_END_EVENT)
                break;
        }
        return root;
    }

private:
    // Fetches the event itself, for the two places where a node has to follow: the document's root
    // and a mapping's value.
    std::expected<YamlNode, QString> node()
    {
        yaml_event_t event;
        if (!yaml_parser_parse(&m_parser, &event))
            return std::unexpected(describe(m_parser));
        return node(event);
    }

    // Takes ownership of `event`.
    std::expected<YamlNode, QString> node(yaml_event_t &event)
    {
        YamlNode result;
        QString anchor;
        switch (event.type) {
        case YAML_ALIAS_EVENT: {
            // The event owns the anchor string, so the name is copied before the event is deleted.
            const QString name = QString::fromUtf8(reinterpret_cast<const char *>(event.data.alias.anchor));
            yaml_event_delete(&event);
            auto it = m_anchors.find(name);
            // A node enters m_anchors only once it is complete. An alias inside its own anchored
            // node, as in &a [*a], therefore fails here instead of recursing, unless an earlier
            // node used the same name.
            if (it == m_anchors.end())
                return std::unexpected(QStringLiteral("unknown alias *%1").arg(name));
            // Returns a copy of the whole subtree, so a later edit at one place leaves the
            // anchored node and other aliases of it alone.
            return it.value();
        }
        case YAML_SCALAR_EVENT:
            result.kind = YamlNode::Kind::Scalar;
            result.text = text(event.data.scalar.value, event.data.scalar.length);
            result.style = fromLibyaml(event.data.scalar.style);
            // libyaml leaves the tag null when none was written; result.tag then stays empty,
            // which plainResolves() takes as untagged.
            if (event.data.scalar.tag)
                result.tag = QString::fromUtf8(reinterpret_cast<const char *>(event.data.scalar.tag));
            if (event.data.scalar.anchor)
                anchor = QString::fromUtf8(reinterpret_cast<const char *>(event.data.scalar.anchor));
            yaml_event_delete(&event);
            break;
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
            const bool sequence = event.type == YAML_SEQUENCE_START_EVENT;
            result.kind = sequence ? YamlNode::Kind::Sequence : YamlNode::Kind::Mapping;
            // event.data is a union, so every field is read through the member that matches the
            // event's type, and before the event is deleted below.
            result.flow = sequence ? event.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE
                                   : event.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
            const yaml_char_t *tag = sequence ? event.data.sequence_start.tag : event.data.mapping_start.tag;
            const yaml_char_t *name = sequence ? event.data.sequence_start.anchor : event.data.mapping_start.anchor;
            if (tag)
                result.tag = QString::fromUtf8(reinterpret_cast<const char *>(tag));
            if (name)
                anchor = QString::fromUtf8(reinterpret_cast<const char *>(name));
            yaml_event_delete(&event);
            const yaml_event_type_t endType = sequence ? YAML_SEQUENCE_END_EVENT : YAML_MAPPING_END_EVENT;
            for (;;) {
                yaml_event_t next;
                if (!yaml_parser_parse(&m_parser, &next))
                    return std::unexpected(describe(m_parser));
                // The end event has to be caught before node() sees it, since node() reports it as
                // unexpected. Nested collections consume their own end events, so an end seen in
                // this loop closes this collection.
                if (next.type == endType) {
                    yaml_event_delete(&next);
                    break;
                }
                // node(next) frees the event on every path, so it is not deleted again here.
                auto child = node(next);
                if (!child)
                    return child;
                if (sequence) {
                    result.items.push_back(std::move(*child));
                    continue;
                }
                // A mapping's children come in pairs: the key just read, then its value.
                auto value = node();
                if (!value)
                    return value;
                // A key without a value still makes a full pair, because libyaml reports an empty
                // scalar for it. Duplicate keys are kept as separate pairs.
                result.pairs.emplace_back(std::move(*child), std::move(*value));
            }
            break;
        }
        default:
            yaml_event_delete(&event);
            return std::unexpected(QStringLiteral("unexpected YAML event"));
        }
        // insert() replaces an earlier node of the same name, so an alias gets the latest
        // definition before it.
        if (!anchor.isEmpty())
            m_anchors.insert(anchor, result);
        return result;
    }

    yaml_parser_t m_parser;
    // Finished nodes by anchor name, shared by all recursion levels of node().
    QHash<QString, YamlNode> m_anchors;
};

// Serves one document. The emitter holds the `this` pointer given to it in the constructor, so a
// Writer must stay at the same address for its whole life.
class Writer
{
public:
    Writer()
    {
        yaml_emitter_initialize(&m_emitter);
        yaml_emitter_set_output(&m_emitter, &Writer::write, this);
        // Characters outside ASCII are written as they are, not as escapes.
        yaml_emitter_set_unicode(&m_emitter, 1);
        // A negative width means no limit, so long scalars are not folded over several lines.
        yaml_emitter_set_width(&m_emitter, -1);
    }
    ~Writer() { yaml_emitter_delete(&m_emitter); }

    // The emitter accepts events only in this order: stream start, document start, one root node,
    // document end, stream end. It buffers its output, so m_out is read only after the last of
    // them.
    std::expected<QByteArray, QString> document(const YamlNode &root)
    {
        yaml_event_t event;
        yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
        if (!emitEvent(event))
            return std::unexpected(error());
        // The final 1 marks the start as implicit, which asks for no --- line; the same flag on
        // the document's end asks for no ... line.
        yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
        if (!emitEvent(event) || !node(root))
            return std::unexpected(error());
        yaml_document_end_event_initialize(&event, 1);
        if (!emitEvent(event))
            return std::unexpected(error());
        yaml_stream_end_event_initialize(&event);
        if (!emitEvent(event))
            return std::unexpected(error());
        return m_out;
    }

private:
    static int write(void *data, unsigned char *buffer, size_t size)
    {
        static_cast<Writer *>(data)->m_out.append(reinterpret_cast<const char *>(buffer), static_cast<qsizetype>(size));
        // Nonzero tells libyaml that the bytes were taken; zero would make the emitter fail.
        return 1;
    }

    // The emitter takes over the event and destroys it even when it fails, so callers never delete
    // it and may reuse the same variable.
    bool emitEvent(yaml_event_t &event) { return yaml_emitter_emit(&m_emitter, &event) != 0; }

    QString error() const
    {
        // The fixed text covers a failure while building an event, which leaves the emitter's own
        // problem unset.
        return QString::fromUtf8(m_emitter.problem ? m_emitter.problem : "YAML emitter error");
    }

    // Emits a node and then its children, depth first. A false from any level stops the whole
    // walk, and document() turns it into the error text.
    bool node(const YamlNode &n)
    {
        yaml_event_t event;
        const QByteArray tag = n.tag.toUtf8();
        // The casts only satisfy libyaml's non-const parameters: the event initialisers copy the
        // strings. A null pointer means that no tag is given.
        yaml_char_t *tagPtr = tag.isEmpty() ? nullptr : reinterpret_cast<yaml_char_t *>(const_cast<char *>(tag.constData()));
        switch (n.kind) {
        case YamlNode::Kind::Scalar: {
            const QByteArray value = n.text.toUtf8();
            // With a tag both flags are false, which makes the emitter write the tag out. Without
            // one they must be true, as the emitter rejects a scalar that has neither a tag nor an
            // implicit flag.
            const bool implicitPlain = n.tag.isEmpty();
            // A quoted scalar keeps its quotes; without a tag the quoting is what makes it text.
            const bool implicitQuoted = n.tag.isEmpty();
            // The style is a request: the emitter switches to quotes when the text cannot stand as
            // asked, such as a plain scalar containing a colon and a space.
            if (!yaml_scalar_event_initialize(&event, nullptr, tagPtr,
                                              reinterpret_cast<yaml_char_t *>(const_cast<char *>(value.constData())),
                                              static_cast<int>(value.size()), implicitPlain, implicitQuoted,
                                              toLibyaml(n.style)))
                return false;
            return emitEvent(event);
        }
        case YamlNode::Kind::Sequence:
            if (!yaml_sequence_start_event_initialize(&event, nullptr, tagPtr, n.tag.isEmpty(),
                                                      n.flow ? YAML_FLOW_SEQUENCE_STYLE : YAML_BLOCK_SEQUENCE_STYLE)
                || !emitEvent(event))
                return false;
            for (const YamlNode &item : n.items)
                if (!node(item))
                    return false;
            yaml_sequence_end_event_initialize(&event);
            return emitEvent(event);
        case YamlNode::Kind::Mapping:
            if (!yaml_mapping_start_event_initialize(&event, nullptr, tagPtr, n.tag.isEmpty(),
                                                     n.flow ? YAML_FLOW_MAPPING_STYLE : YAML_BLOCK_MAPPING_STYLE)
                || !emitEvent(event))
                return false;
            // The emitter tells keys from values only by their alternation, so both must be
            // emitted, key first, for every pair.
            for (const auto &[key, value] : n.pairs)
                if (!node(key) || !node(value))
                    return false;
            yaml_mapping_end_event_initialize(&event);
            return emitEvent(event);
        }
        return false;
    }

    yaml_emitter_t m_emitter;
    QByteArray m_out;
};

} // namespace

YamlNode YamlNode::scalar(const QString &text, Style style)
{
    YamlNode node;
    node.kind = Kind::Scalar;
    node.text = text;
    node.style = style;
    return node;
}

// Builds the scalar plain and lets toText() judge how it would read back. So web stays plain,
// while true, 12 and the empty string get single quotes.
YamlNode YamlNode::string(const QString &text)
{
    YamlNode node = scalar(text, Style::Plain);
    if (!node.toText())
        node.style = Style::SingleQuoted;
    return node;
}

YamlNode YamlNode::integer(qint64 value)
{
    return scalar(QString::number(value), Style::Plain);
}

YamlNode YamlNode::mapping()
{
    YamlNode node;
    node.kind = Kind::Mapping;
    return node;
}

bool YamlNode::isNull() const
{
    // A quoted or tagged scalar is null only through an explicit null tag, whatever its text says;
    // sequences and mappings never are.
    if (!plainResolves(*this))
        return kind == Kind::Scalar && tag == QLatin1String("tag:yaml.org,2002:null");
    // The empty last alternative covers a key written without a value.
    static const QRegularExpression null(QStringLiteral("^(~|null|Null|NULL|)$"));
    return null.match(text).hasMatch();
}

std::optional<qint64> YamlNode::toInteger() const
{
    if (kind != Kind::Scalar)
        return std::nullopt;
    // An explicit int tag lets even quoted text through, so !!int "12" gives 12; any other tag
    // ends here.
    if (!plainResolves(*this) && tag != QLatin1String("tag:yaml.org,2002:int"))
        return std::nullopt;
    static const QRegularExpression decimal(QStringLiteral("^[-+]?[0-9]+$"));
    static const QRegularExpression hex(QStringLiteral("^0x[0-9a-fA-F]+$"));
    static const QRegularExpression octal(QStringLiteral("^0o[0-7]+$"));
    bool ok = false;
    qint64 value = 0;
    // A leading zero has no meaning in the decimal form, so 010 gives 10. The other two forms drop
    // their two-character prefix first: 0x1F gives 31 and 0o17 gives 15.
    if (decimal.match(text).hasMatch())
        value = text.toLongLong(&ok, 10);
    else if (hex.match(text).hasMatch())
        value = text.mid(2).toLongLong(&ok, 16);
    else if (octal.match(text).hasMatch())
        value = text.mid(2).toLongLong(&ok, 8);
    // ok is still false when no pattern matched, and toLongLong clears it on overflow, so
    // 9223372036854775808 gives nullopt and not a wrapped number.
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<QString> YamlNode::toText() const
{
    if (kind != Kind::Scalar)
        return std::nullopt;
    // A tag decides alone: !!str 12 is text, while a scalar with another tag is not, even when
    // quoted.
    if (!tag.isEmpty())
        return tag == QLatin1String("tag:yaml.org,2002:str") ? std::optional<QString>(text) : std::nullopt;
    if (!plainResolves(*this))
        return text;
    // Spellings that a plain scalar resolves to null, a boolean or a number. Floats are included,
    // so 1.5 is neither text nor an integer; yes and on are not listed and stay text.
    static const QRegularExpression other(QStringLiteral(
        "^(~|null|Null|NULL|true|True|TRUE|false|False|FALSE|[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?"
        "|[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)|0x[0-9a-fA-F]+|0o[0-7]+|)$"));
    if (other.match(text).hasMatch())
        return std::nullopt;
    return text;
}

// Scans in order, so the first of several equal keys wins. A plain key 80 is not found by "80",
// because toText() gives nullopt for it, but a quoted '80' is. The pointer leads into `pairs` and
// is void once pairs are added or removed.
const YamlNode *YamlNode::find(const QString &key) const
{
    if (kind != Kind::Mapping)
        return nullptr;
    for (const auto &[k, v] : pairs)
        if (k.kind == Kind::Scalar && k.toText() == key)
            return &v;
    return nullptr;
}

YamlNode *YamlNode::find(const QString &key)
{
    // as_const selects the const overload; without it this function would call itself without end.
    return const_cast<YamlNode *>(std::as_const(*this).find(key));
}

// Meant for a mapping: the kind is not changed here, and the writer looks at `pairs` only for
// mappings. Replacing a value keeps the key node, and so its quoting and its place.
void YamlNode::set(const QString &key, YamlNode value)
{
    if (YamlNode *existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    // string() quotes a key such as 80, so that find() sees it as text the next time.
    pairs.emplace_back(string(key), std::move(value));
}

bool YamlNode::remove(const QString &key)
{
    for (auto it = pairs.begin(); it != pairs.end(); ++it) {
        if (it->first.kind == Kind::Scalar && it->first.toText() == key) {
            // erase() invalidates the iterator, so the loop ends here. With duplicate keys only
            // the first pair goes, and find() then returns the next one.
            pairs.erase(it);
            return true;
        }
    }
    return false;
}

// Compares how nodes are written, not what they mean: 12 and '12' differ in style, 0x10 and 16 in
// text, and the same pairs in another order are unequal.
bool YamlNode::operator==(const YamlNode &other) const
{
    return kind == other.kind && text == other.text && tag == other.tag && style == other.style && flow == other.flow
        && items == other.items && pairs == other.pairs;
}

std::expected<YamlNode, QString> parseYaml(const QByteArray &text)
{
    // A new Reader for each call keeps the anchors of one text from being seen in another.
    Reader reader(text);
    return reader.document();
}

std::expected<QByteArray, QString> emitYaml(const YamlNode &root)
{
    Writer writer;
    return writer.document(root);
}

} // namespace zenk
