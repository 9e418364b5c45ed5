#pragma once

#include "core/Debouncer.h"

#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace zenk {

class Service;

namespace servicesui {

// One log window's content: the whole text of a service's (or the internal API's) log,
// the filter field and what the toolbar and the text area show. The filter is applied
// on a worker 150 ms after the last change of the text or the filter; a result that a
// newer change overtook is dropped.
class ServiceLogModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the log windows.")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY changed)
    Q_PROPERTY(QString shownText READ shownText NOTIFY changed)
    Q_PROPERTY(QString highlight READ highlight NOTIFY changed)
    Q_PROPERTY(QString matchCountText READ matchCountText NOTIFY changed)
    Q_PROPERTY(QString emptyMessage READ emptyMessage NOTIFY changed)
    Q_PROPERTY(bool copyEnabled READ copyEnabled NOTIFY changed)
    Q_PROPERTY(bool exportEnabled READ exportEnabled NOTIFY changed)
    Q_PROPERTY(QString copyToolTip READ copyToolTip NOTIFY changed)
    Q_PROPERTY(QString exportToolTip READ exportToolTip NOTIFY changed)
    Q_PROPERTY(bool copied READ copied NOTIFY changed)
    Q_PROPERTY(bool canReload READ canReload CONSTANT)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
    Q_PROPERTY(bool wrapLines READ wrapLines WRITE setWrapLines NOTIFY changed)
    Q_PROPERTY(bool followTail READ followTail WRITE setFollowTail NOTIFY changed)
    Q_PROPERTY(QString exportError READ exportError NOTIFY changed)
public:
    static constexpr int filterDelayMs = 150;

    // `reload`, when given, fetches the text again (a service run by the helper) and
    // hands it to the callback on the main thread.
    using Reload = std::function<void(std::function<void(const QString&)> done)>;
    ServiceLogModel(QString title, QString exportName, std::unique_ptr<Debouncer> filterDelay, Reload reload = {},
                    QObject* parent = nullptr);

    // Follows a service's published log (not one run by the helper).
    void followService(Service* service);
    void setText(const QString& text);
    // Where "Copy" puts the text (the clipboard in the application).
    void setCopier(std::function<void(const QString&)> copier) { m_copier = std::move(copier); }

    QString title() const { return m_title; }
    QString text() const { return m_text; }
    QString query() const { return m_query; }
    void setQuery(const QString& query);
    QString shownText() const { return m_filtered ? *m_filtered : m_text; }
    QString highlight() const { return m_filtered ? m_appliedQuery : QString(); }
    QString matchCountText() const;
    QString emptyMessage() const;
    bool copyEnabled() const { return !shownText().isEmpty(); }
    bool exportEnabled() const { return !m_text.isEmpty(); }
    QString copyToolTip() const;
    QString exportToolTip() const;
    bool copied() const { return m_copied; }
    bool canReload() const { return bool(m_reload); }
    bool refreshing() const { return m_refreshing; }
    bool wrapLines() const { return m_wrapLines; }
    void setWrapLines(bool on);
    bool followTail() const { return m_followTail; }
    void setFollowTail(bool on);
    QString exportError() const { return m_exportError; }
    bool filterPending() const { return m_filterDelay->isPending() || m_watcher; }

    Q_INVOKABLE void copy();
    Q_INVOKABLE void reload();
    // The file name the export dialog proposes.
    Q_INVOKABLE QString proposedExportName() const;
    // The same in the home folder, where the export dialog opens.
    Q_INVOKABLE QUrl proposedExportFile() const;
    // Writes the shown text (as it is now) to a chosen file; false with exportError set
    // when it cannot.
    Q_INVOKABLE bool exportTo(const QUrl& file);

signals:
    void changed();

private:
    void restartFilter();

    QString m_title;
    QString m_exportName;
    std::unique_ptr<Debouncer> m_filterDelay;
    Reload m_reload;
    std::function<void(const QString&)> m_copier;
    QPointer<Service> m_service;
    QString m_text;
    QString m_query;
    std::optional<QString> m_filtered;
    QString m_appliedQuery;
    int m_matchCount = 0;
    quint64 m_generation = 0;
    QPointer<QFutureWatcher<void>> m_watcher;
    bool m_copied = false;
    QTimer m_copiedTimer;
    bool m_refreshing = false;
    bool m_wrapLines = true;
    bool m_followTail = true;
    QString m_exportError;
};

// Puts a log's text into a text area's document: a text that only grew gets its tail
// appended (no rewrite, no re-layout of what is there); any other change rewrites the
// document and marks every occurrence of the highlight.
class LogTextCoordinator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument* document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString highlight READ highlight WRITE setHighlight NOTIFY textChanged)
    Q_PROPERTY(int rewrites READ rewrites NOTIFY textChanged)
public:
    explicit LogTextCoordinator(QObject* parent = nullptr);
    QQuickTextDocument* document() const { return m_document; }
    void setDocument(QQuickTextDocument* document);
    QString text() const { return m_text; }
    void setText(const QString& text);
    QString highlight() const { return m_highlight; }
    void setHighlight(const QString& highlight);
    // How often the whole document was written (the view's cost, for tests).
    int rewrites() const { return m_rewrites; }

signals:
    void documentChanged();
    void textChanged();
    // The text changed and the view follows the newest output.
    void updated();

private:
    void update(const QString& text, const QString& highlight);

    QPointer<QQuickTextDocument> m_document;
    QString m_text;
    QString m_highlight;
    QString m_wantedText;
    QString m_wantedHighlight;
    int m_rewrites = 0;
};

} // namespace servicesui
} // namespace zenk
