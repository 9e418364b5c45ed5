#pragma once

#include <QByteArray>
#include <QString>

#include <expected>
#include <optional>
#include <utility>
#include <vector>

namespace zenk {

// A YAML node as libyaml read it: a scalar with its text, tag and quoting style, a
// sequence, or a mapping whose pairs keep the file's order. Written back with the same
// styles, so an edit of one key leaves the rest of a user's file as it was (comments
// are the one thing libyaml does not report, so a rewrite drops them).
struct YamlNode
{
    enum class Kind { Scalar, Sequence, Mapping };
    // How a scalar was written; plain scalars are resolved (12 is an integer), quoted
    // and block ones are always text.
    enum class Style { Any, Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

    Kind kind = Kind::Scalar;
    QString text;               // scalar value
    QString tag;                // explicit tag ("tag:yaml.org,2002:str"), else empty
    Style style = Style::Any;   // scalar style
    bool flow = false;          // sequence or mapping written inline ([a, b], {a: 1})
    std::vector<YamlNode> items;                        // sequence
    std::vector<std::pair<YamlNode, YamlNode>> pairs;   // mapping, in order

    static YamlNode scalar(const QString &text, Style style = Style::Any);
    // A text scalar: plain when it reads back as text, else single-quoted.
    static YamlNode string(const QString &text);
    static YamlNode integer(qint64 value);
    static YamlNode mapping();

    bool isMapping() const { return kind == Kind::Mapping; }
    bool isNull() const;
    // An integer under the plain-scalar rules (decimal, "0x", "0o"); quoted text never.
    std::optional<qint64> toInteger() const;
    // A scalar that resolves to text (quoted, or plain that is no number, bool or null).
    std::optional<QString> toText() const;

    // Mapping access by a text key; null when absent or not a mapping.
    const YamlNode *find(const QString &key) const;
    YamlNode *find(const QString &key);
    // Sets the value of `key`, replacing an existing pair in place or appending one.
    void set(const QString &key, YamlNode value);
    // Removes the pair of `key`; false when there was none.
    bool remove(const QString &key);

    bool operator==(const YamlNode &other) const;
};

// One document's root (an empty stream reads as a null scalar), or the parser's error
// with its line.
std::expected<YamlNode, QString> parseYaml(const QByteArray &text);
std::expected<QByteArray, QString> emitYaml(const YamlNode &root);

} // namespace zenk
