/*
 * Finds PHP file references in log text and turns them into links with an editor target, and
 * computes line numbers for the same kind of text. findLogTextLinks does the scan; its list is
 * what logTextLinkAt and logTextLinkUrl search by character offset. The highlighter runs the same
 * scan on each block and only sets formats, leaving the text unchanged.
 */
#include "LogTextLinks.h"

#include <QRegularExpression>
#include <QTextCharFormat>
#include <QUrl>

namespace zenk {

namespace {

const QRegularExpression& referencePattern()
{
    // Group 1 is the path and group 2 the number with its parentheses, which digitsOnly strips
    // later. In "#0 /srv/a.php(12): run()" the link starts at 3 and is 14 long.
    static const QRegularExpression pattern(QStringLiteral(R"((\/[^\s]+\.php)(\(\d+\)))"));
    return pattern;
}

QString digitsOnly(const QString& text)
{
    QString digits;
    for (QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits += c;
    }
    return digits;
}

} // namespace

QList<LogTextLink> findLogTextLinks(const QString& text, const EditorLinkBuilder& editorLink)
{
    QList<LogTextLink> links;
    auto it = referencePattern().globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        LogTextLink link;
        link.start = int(match.capturedStart(0));
        link.length = int(match.capturedLength(0));
        link.path = match.captured(1);
        link.line = digitsOnly(match.captured(2));
        // Calling an empty std::function would throw, so without a builder the target stays empty
        // and logTextLinkUrl finds no URL in it.
        link.target = editorLink ? editorLink(link.path, link.line) : QString();
        links << link;
    }
    return links;
}

std::optional<LogTextLink> logTextLinkAt(const QList<LogTextLink>& links, int position)
{
    for (const LogTextLink& link : links) {
        // The end is exclusive: a link with start 3 and length 14 covers offsets 3 to 16.
        if (position >= link.start && position < link.start + link.length)
            return link;
    }
    return std::nullopt;
}

std::optional<QUrl> logTextLinkUrl(const QList<LogTextLink>& links, int position)
{
    const auto link = logTextLinkAt(links, position);
    if (!link)
        return std::nullopt;
    const QUrl url(link->target, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

QString lineNumbersText(const QString& text)
{
    const int lines = int(text.count(QLatin1Char('\n'))) + 1;
    QString numbers;
    // Room for three digits and a line feed per line; this is only a reservation, and longer
    // numbers still fit.
    numbers.reserve(lines * 4);
    for (int i = 1; i <= lines; ++i) {
        if (i > 1)
            numbers += QLatin1Char('\n');
        numbers += QString::number(i);
    }
    return numbers;
}

int lineOfPosition(const QString& text, int position)
{
    const int end = std::clamp(position, 0, int(text.size()));
    return int(QStringView(text).left(end).count(QLatin1Char('\n')));
}

LogLinkHighlighter::LogLinkHighlighter(QTextDocument* document, EditorLinkBuilder editorLink, QColor linkColor)
    : QSyntaxHighlighter(document), m_editorLink(std::move(editorLink)), m_linkColor(linkColor)
{
}

void LogLinkHighlighter::setLinkColor(const QColor& color)
{
    if (color == m_linkColor)
        return;
    m_linkColor = color;
    // The colour is stored in the formats already set, so existing links change only when every
    // block is highlighted again.
    rehighlight();
}

void LogLinkHighlighter::highlightBlock(const QString& text)
{
    for (const LogTextLink& link : findLogTextLinks(text, m_editorLink)) {
        QTextCharFormat format;
        format.setAnchor(true);
        format.setAnchorHref(link.target);
        format.setForeground(m_linkColor);
        format.setFontUnderline(true);
        setFormat(link.start, link.length, format);
    }
}

} // namespace zenk
