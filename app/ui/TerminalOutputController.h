#pragma once

#include "core/terminal/TerminalScreen.h"
#include "rules/TerminalColors.h"

#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QTextDocument;

namespace zenk {

// The terminal output view's text: the rendered lines (in the form of
// terminalLinesToVariant) written into the view's document as one styled text, a line
// feed before every line but the first, each run with its colours, weight, slant,
// underline and strikethrough. The view only shows the document and follows its end.
class TerminalOutputController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument* document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(QVariantList lines READ lines WRITE setLines NOTIFY linesChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(QString plainText READ plainText NOTIFY linesChanged)

public:
    explicit TerminalOutputController(QObject* parent = nullptr);

    QQuickTextDocument* document() const { return m_document; }
    void setDocument(QQuickTextDocument* document);
    QVariantList lines() const { return m_linesValue; }
    void setLines(const QVariantList& lines);
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    QString plainText() const;

    // Writes `lines` into `document`, replacing what it held.
    static void fill(QTextDocument* document, const QList<TerminalScreen::Line>& lines,
                     const terminalview::Palette& palette);

signals:
    void documentChanged();
    void linesChanged();
    void darkChanged();

private:
    void refill();

    QPointer<QQuickTextDocument> m_document;
    QVariantList m_linesValue;
    QList<TerminalScreen::Line> m_lines;
    bool m_dark = false;
};

} // namespace zenk
