#pragma once

#include <QList>
#include <QString>
#include <QSyntaxHighlighter>

#include <functional>
#include <optional>

namespace zenk {

// A PHP file reference in log text, "path.php(line)" as stack-trace frames print it,
// with the editor link it opens. Offsets count UTF-16 code units of the whole text.
struct LogTextLink {
    int start = 0;
    int length = 0;
    QString path;
    QString line;
    QString target;
    bool operator==(const LogTextLink&) const = default;
};

// Builds the editor link of a file and a line (the user's chosen editor by default).
using EditorLinkBuilder = std::function<QString(const QString& path, const QString& line)>;

// Every match of "(/[^\s]+\.php)(\(\d+\))" in order; the link covers path and line
// reference together. Only this one syntax is recognised ("file.php:12", "on line 12",
// a blank before the parenthesis or a path without a leading slash get no link).
QList<LogTextLink> findLogTextLinks(const QString& text, const EditorLinkBuilder& editorLink);
// The link over the character at `position`, none beyond the text or off any link.
std::optional<LogTextLink> logTextLinkAt(const QList<LogTextLink>& links, int position);
// The URL a double click opens: none when there is no link there or its text is not a
// valid URL with a scheme.
std::optional<QUrl> logTextLinkUrl(const QList<LogTextLink>& links, int position);

// "1\n2\n…\nN" for a text of N lines (an empty text has one line).
QString lineNumbersText(const QString& text);
// The 0-based line of a character offset.
int lineOfPosition(const QString& text, int position);

// Marks the links of a document: each block is scanned on its own, which matches the
// whole-text scan because a reference cannot span a line break.
class LogLinkHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    LogLinkHighlighter(QTextDocument* document, EditorLinkBuilder editorLink, QColor linkColor);
    void setLinkColor(const QColor& color);

protected:
    void highlightBlock(const QString& text) override;

private:
    EditorLinkBuilder m_editorLink;
    QColor m_linkColor;
};

} // namespace zenk
