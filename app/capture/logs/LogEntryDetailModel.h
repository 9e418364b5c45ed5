/*
 * Declares the object through which a view reads the selected log entry and triggers actions on
 * it. Its properties are read-only and fall into two groups by signal: one for what derives from
 * the entry, the other for the labels and glyphs of the copy buttons. State changes come from the
 * view model's signals, the copy actions and their timers, so the view never sets anything
 * directly.
 */
#pragma once

#include "capture/logs/LogRecords.h"

#include <QObject>
#include <QString>
#include <QVariantList>

namespace zenk {

// Forward declarations are enough here, because the class holds both as references and uses their
// members in the source file alone.
class LogViewerViewModel;
class LogWindowModel;

// The detail pane of the selected entry: header, headline, origin, folded stack trace,
// context rows and raw entry, with the copy buttons' short confirmations.
class LogEntryDetailModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasEntry READ hasEntry NOTIFY entryChanged)
    Q_PROPERTY(QString placeholder READ placeholder CONSTANT)
    Q_PROPERTY(QString levelText READ levelText NOTIFY entryChanged)
    Q_PROPERTY(QString levelColor READ levelColor NOTIFY entryChanged)
    Q_PROPERTY(QString datetime READ datetime NOTIFY entryChanged)
    Q_PROPERTY(QString headline READ headline NOTIFY entryChanged)
    Q_PROPERTY(QString originDisplay READ originDisplay NOTIFY entryChanged)
    Q_PROPERTY(bool originCanOpen READ originCanOpen NOTIFY entryChanged)
    Q_PROPERTY(QVariantList frameGroups READ frameGroups NOTIFY entryChanged)
    Q_PROPERTY(QVariantList contextRows READ contextRows NOTIFY entryChanged)
    Q_PROPERTY(QString rawEntry READ rawEntry NOTIFY entryChanged)
    Q_PROPERTY(QString copyLabel READ copyLabel NOTIFY copyStateChanged)
    Q_PROPERTY(QString copyGlyph READ copyGlyph NOTIFY copyStateChanged)
    Q_PROPERTY(QString markdownLabel READ markdownLabel NOTIFY copyStateChanged)
    Q_PROPERTY(QString markdownGlyph READ markdownGlyph NOTIFY copyStateChanged)
    Q_PROPERTY(bool canSendToStudio READ canSendToStudio NOTIFY entryChanged)

public:
    // How long both copy buttons show their confirmation, in milliseconds.
    static constexpr int confirmationMs = 1500;

    LogEntryDetailModel(LogViewerViewModel& model, LogWindowModel& window, QObject* parent = nullptr);

    bool hasEntry() const { return m_entry.has_value(); }
    QString placeholder() const { return QStringLiteral("Select a log entry to see its details"); }
    QString levelText() const;
    QString levelColor() const;
    QString datetime() const;
    QString headline() const;
    QString originDisplay() const;  // "" for none
    // True when the entry has a target that openOrigin can pass to the editor. The origin text is
    // looked up separately.
    bool originCanOpen() const;
    // [{collapsed, countText, frames: [{number, call, location, emphasized, canOpen, path, line}]}]
    QVariantList frameGroups() const;
    // [{key, container, value, searchable, searchHelp}]
    QVariantList contextRows() const;
    QString rawEntry() const;  // the string context; "" hides the section
    QString copyLabel() const { return m_justCopied ? QStringLiteral("Copied") : QStringLiteral("Copy"); }
    QString copyGlyph() const;
    QString markdownLabel() const { return m_justCopiedMarkdown ? QStringLiteral("Copied") : QStringLiteral("Markdown"); }
    QString markdownGlyph() const;
    bool canSendToStudio() const;
    bool justCopied() const { return m_justCopied; }
    bool justCopiedMarkdown() const { return m_justCopiedMarkdown; }

    Q_INVOKABLE void copy();
    Q_INVOKABLE void copyMarkdown();
    Q_INVOKABLE void fixWithAI();
    Q_INVOKABLE void openOrigin();
    // An empty line opens the file without a line number.
    Q_INVOKABLE void openFrame(const QString& path, const QString& line);
    // The search button of an identifier's context row.
    Q_INVOKABLE void searchFor(const QString& value);

signals:
    // Also sent when the site or the list of sites changes, so a receiver must not take it as
    // proof of a new selection.
    void entryChanged();
    void copyStateChanged();

private:
    void update();
    void setJustCopied(bool value);
    void setJustCopiedMarkdown(bool value);

    // Neither object is owned, and both must outlive this one, since getters and actions reach
    // through the references at any time.
    LogViewerViewModel& m_model;
    LogWindowModel& m_window;
    // A copy of the model's selection, replaced in update alone. It is empty while nothing is
    // selected, so it has to be checked before use.
    std::optional<LogEntry> m_entry;
    // Cleared by its timer or as soon as another entry is shown. The Markdown flag below is left
    // to its timer, and both can be set at once.
    bool m_justCopied = false;
    bool m_justCopiedMarkdown = false;
};

} // namespace zenk
