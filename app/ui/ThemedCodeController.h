/*
 * Holds the syntax mode and the light or dark choice for a code view and exposes the matching
 * theme colours to it. The document gets its colouring from a highlighter that is replaced when
 * the document changes and updated in place when the mode or theme does. The view's own colours
 * are read from the same dark flag, so both follow one setting.
 */
#pragma once

#include "rules/ThemedCode.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QtQml/qqmlregistration.h>

namespace zenk {

// The code view's document: coloured in the syntax mode with the light or the dark
// theme, the theme's background and text colours for the view around it.
class ThemedCodeController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument* document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY themeChanged)
    Q_PROPERTY(QString themeName READ themeName NOTIFY themeChanged)
    Q_PROPERTY(QColor background READ background NOTIFY themeChanged)
    Q_PROPERTY(QColor textColour READ textColour NOTIFY themeChanged)

public:
    explicit ThemedCodeController(QObject* parent = nullptr);

    QQuickTextDocument* document() const { return m_document; }
    void setDocument(QQuickTextDocument* document);
    QString mode() const { return m_mode; }
    void setMode(const QString& mode);
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    // Looked up from m_dark on each read, as are the two colours below; there is no cached copy to
    // keep in step.
    QString themeName() const { return themedcode::theme(m_dark).name; }
    QColor background() const { return themedcode::theme(m_dark).background; }
    QColor textColour() const { return themedcode::theme(m_dark).text; }

signals:
    void documentChanged();
    void modeChanged();
    void themeChanged();

private:
    QPointer<QQuickTextDocument> m_document;
    // Null until a document is set, and again once the highlighter is destroyed, so the setters
    // check it before use.
    QPointer<ThemedCodeHighlighter> m_highlighter;
    QString m_mode = QString::fromLatin1(themedcode::dotenvMode);
    bool m_dark = false;
};

} // namespace zenk
