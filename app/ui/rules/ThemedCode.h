#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QSyntaxHighlighter>

namespace zenk {

// The colouring of the code view of a site's files (its .env above all): the syntax
// modes it knows, their tokens, and one fixed light and one fixed dark theme.
namespace themedcode {

// "dotenv": KEY=value lines, "#" comments, quoted values and ${NAME} references.
// Any other mode shows the text without colouring.
inline constexpr auto dotenvMode = "dotenv";

enum class Role { comment, key, assignment, string, value, reference };

struct Token {
    int start = 0;
    int length = 0;
    Role role = Role::value;
    bool operator==(const Token&) const = default;
};

// The tokens of one line in a mode, in order and without overlaps; none for a mode
// without colouring.
QList<Token> tokens(const QString& mode, const QString& line);

struct Theme {
    QString name;
    QColor background;
    QColor text;
    QColor comment;
    QColor key;
    QColor assignment;
    QColor string;
    QColor value;
    QColor reference;
    QColor colour(Role role) const;
};

// The light theme for a light appearance, the dark one otherwise.
Theme theme(bool dark);

} // namespace themedcode

// Colours a document line by line with the tokens of a mode in a theme's colours.
class ThemedCodeHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    ThemedCodeHighlighter(QTextDocument* document, QString mode, bool dark);
    void setMode(const QString& mode);
    void setDark(bool dark);

protected:
    void highlightBlock(const QString& text) override;

private:
    QString m_mode;
    themedcode::Theme m_theme;
};

} // namespace zenk
