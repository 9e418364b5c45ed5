#pragma once

#include "rules/LogTextLinks.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QtQml/qqmlregistration.h>

namespace zenk {

// The read-only log text view: its document shows `text` in a monospaced font with
// every "path.php(line)" reference marked as a link to the user's editor; a double click
// on one opens it. Setting the same text again leaves the document (and so the scroll
// position and selection) alone. The selection flows from the view to `selectionStart`
// and `selectionEnd`, never back.
class LogTextController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument* document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(int options READ options WRITE setOptions NOTIFY optionsChanged)
    Q_PROPERTY(bool wrapLines READ wrapLines NOTIFY optionsChanged)
    Q_PROPERTY(bool showLineNumbers READ showLineNumbers NOTIFY optionsChanged)
    Q_PROPERTY(QString lineNumbers READ lineNumbers NOTIFY textChanged)
    Q_PROPERTY(int linkCount READ linkCount NOTIFY textChanged)
    Q_PROPERTY(int selectionStart READ selectionStart NOTIFY selectionChanged)
    Q_PROPERTY(int selectionEnd READ selectionEnd NOTIFY selectionChanged)
    Q_PROPERTY(int currentLine READ currentLine NOTIFY selectionChanged)
    Q_PROPERTY(QColor linkColor READ linkColor WRITE setLinkColor NOTIFY linkColorChanged)
    Q_PROPERTY(int fontPixelSize READ fontPixelSize CONSTANT)

public:
    enum Option { WrapLines = 1, ShowLineNumbers = 2 };
    Q_ENUM(Option)

    explicit LogTextController(QObject* parent = nullptr);

    QQuickTextDocument* document() const { return m_document; }
    void setDocument(QQuickTextDocument* document);
    QString text() const { return m_text; }
    void setText(const QString& text);
    int options() const { return m_options; }
    void setOptions(int options);
    bool wrapLines() const { return m_options & WrapLines; }
    bool showLineNumbers() const { return m_options & ShowLineNumbers; }
    QString lineNumbers() const;
    int linkCount() const { return int(m_links.size()); }
    int selectionStart() const { return m_selectionStart; }
    int selectionEnd() const { return m_selectionEnd; }
    int currentLine() const;
    QColor linkColor() const { return m_linkColor; }
    void setLinkColor(const QColor& color);
    int fontPixelSize() const { return 14; }

    // The editor link under a character, "" when there is none.
    Q_INVOKABLE QString linkAt(int position) const;
    // A double click: opens the link under the character through the desktop; false
    // when there is none or its text is not a valid URL.
    Q_INVOKABLE bool openLinkAt(int position);
    Q_INVOKABLE void setSelection(int start, int end);

    // C++ only: how editor links are built (the user's chosen editor by default).
    void setEditorLinkBuilder(EditorLinkBuilder builder);

signals:
    void documentChanged();
    void textChanged();
    void optionsChanged();
    void selectionChanged();
    void linkColorChanged();

private:
    void fillDocument();

    QPointer<QQuickTextDocument> m_document;
    QPointer<LogLinkHighlighter> m_highlighter;
    EditorLinkBuilder m_editorLink;
    QString m_text;
    QList<LogTextLink> m_links;
    int m_options = 0;
    int m_selectionStart = 0;
    int m_selectionEnd = 0;
    QColor m_linkColor = QColor(QStringLiteral("#0a64d8"));
};

} // namespace zenk
