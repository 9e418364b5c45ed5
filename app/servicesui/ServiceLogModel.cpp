/*
 * Turns a log text and a filter into what a log window shows, copies and exports, and writes that
 * text into a text document. In ServiceLogModel, a changed text or query passes through
 * restartFilter(), which either shows the whole log at once or filters copies of both on a worker
 * thread. A generation number ties a result to the request that started it. LogTextCoordinator
 * keeps the wanted text apart from the text already in the document, so it can append or rewrite
 * as needed.
 */
#include "servicesui/ServiceLogModel.h"

#include "platform/SaveFile.h"
#include "services/Service.h"
#include "servicesui/ServicesRules.h"

#include <QDateTime>
#include <QDir>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QtConcurrent/QtConcurrentRun>

namespace zenk::servicesui {

ServiceLogModel::ServiceLogModel(QString title, QString exportName, std::unique_ptr<Debouncer> filterDelay, Reload reload,
                                 QObject* parent)
    : QObject(parent), m_title(std::move(title)), m_exportName(std::move(exportName)), m_filterDelay(std::move(filterDelay)),
      m_reload(std::move(reload))
{
    m_copiedTimer.setSingleShot(true);
    m_copiedTimer.setInterval(1500);
    connect(&m_copiedTimer, &QTimer::timeout, this, [this] {
        m_copied = false;
        emit changed();
    });
}

void ServiceLogModel::followService(Service* service)
{
    // Without this the previous service would keep overwriting the text. Passing null stops
    // following but leaves the last text on show.
    if (m_service)
        disconnect(m_service, nullptr, this, nullptr);
    m_service = service;
    if (!service)
        return;
    connect(service, &Service::logsChanged, this, [this](const QString& logs) { setText(logs); });
    setText(service->logs());
}

void ServiceLogModel::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    restartFilter();
    emit changed();
}

void ServiceLogModel::setQuery(const QString& query)
{
    if (query == m_query)
        return;
    m_query = query;
    restartFilter();
    emit changed();
}

void ServiceLogModel::restartFilter()
{
    // Raised before the empty-filter return, so a worker still running is disowned even when the
    // filter is cleared. If request 4 is filtering when a key makes it 5, the result of 4 arrives,
    // differs from 5 and is dropped.
    ++m_generation;
    m_filterDelay->cancel();
    const QString filter = trimmedFilter(m_query);
    if (filter.isEmpty()) {
        // Clearing the filter shows the whole log at once.
        m_filtered.reset();
        m_appliedQuery.clear();
        m_matchCount = 0;
        return;
    }
    // Until the new result arrives, m_filtered and m_appliedQuery keep their earlier values, so
    // the lines on show and their highlight still belong together.
    const quint64 generation = m_generation;
    const QString text = m_text;
    m_filterDelay->schedule([this, generation, text, filter] {
        auto* watcher = new QFutureWatcher<void>(this);
        // The worker writes to this shared result and never to the model; shared ownership keeps
        // it alive even if the model goes away first. The finished handler reads it on the model's
        // thread.
        auto result = std::make_shared<FilteredLog>();
        m_watcher = watcher;
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, result, generation, filter] {
            watcher->deleteLater();
            if (generation != m_generation)
                return;
            m_filtered = result->text;
            m_appliedQuery = filter;
            m_matchCount = result->count;
            emit changed();
        });
        // Set after the connection above, so the finished signal cannot be missed.
        watcher->setFuture(QtConcurrent::run([result, text, filter] { *result = filterLogLines(text, filter); }));
    });
}

QString ServiceLogModel::matchCountText() const
{
    return m_query.isEmpty() ? QString() : servicesui::matchCountText(m_matchCount);
}

QString ServiceLogModel::emptyMessage() const { return shownText().isEmpty() ? emptyLogMessage(m_query) : QString(); }

QString ServiceLogModel::copyToolTip() const
{
    return m_query.isEmpty() ? QStringLiteral("Copy logs") : QStringLiteral("Copy matching lines");
}

QString ServiceLogModel::exportToolTip() const
{
    return m_query.isEmpty() ? QStringLiteral("Export logs…") : QStringLiteral("Export matching lines…");
}

void ServiceLogModel::setWrapLines(bool on)
{
    if (on != m_wrapLines) {
        m_wrapLines = on;
        emit changed();
    }
}

void ServiceLogModel::setFollowTail(bool on)
{
    if (on != m_followTail) {
        m_followTail = on;
        emit changed();
    }
}

void ServiceLogModel::copy()
{
    if (!copyEnabled())
        return;
    if (m_copier)
        m_copier(shownText());
    m_copied = true;
    m_copiedTimer.start();
    emit changed();
}

void ServiceLogModel::reload()
{
    if (!m_reload || m_refreshing)
        return;
    m_refreshing = true;
    emit changed();
    // The answer may come after the window's model is gone, so the callback holds a guarded
    // pointer.
    QPointer<ServiceLogModel> self(this);
    m_reload([self](const QString& text) {
        if (!self)
            return;
        // Cleared before setText(), whose own signal then already reports the reload as over. The
        // signal after it is still needed, because setText() stays silent when the fetched text is
        // the same.
        self->m_refreshing = false;
        self->setText(text);
        emit self->changed();
    });
}

QString ServiceLogModel::proposedExportName() const { return exportFileName(m_exportName, QDateTime::currentDateTime()); }

QUrl ServiceLogModel::proposedExportFile() const { return QUrl::fromLocalFile(QDir::homePath() + u'/' + proposedExportName()); }

bool ServiceLogModel::exportTo(const QUrl& file)
{
    const QString content = shownText();
    if (!file.isLocalFile()) {
        m_exportError = QStringLiteral("Only a local file can be written.");
        emit changed();
        return false;
    }
    if (auto saved = saveToFile(file.toLocalFile(), content.toUtf8()); !saved) {
        m_exportError = saved.error();
        emit changed();
        return false;
    }
    m_exportError.clear();
    emit changed();
    return true;
}

// --- text coordinator ---

LogTextCoordinator::LogTextCoordinator(QObject* parent) : QObject(parent) {}

void LogTextCoordinator::setDocument(QQuickTextDocument* document)
{
    if (document == m_document)
        return;
    // The new document has received nothing from here, so the applied text and highlight are
    // forgotten and the wanted ones are written afresh.
    m_document = document;
    m_text.clear();
    m_highlight.clear();
    emit documentChanged();
    update(m_wantedText, m_wantedHighlight);
}

void LogTextCoordinator::setText(const QString& text)
{
    // Remembered even without a document: update() returns early then, and setDocument() applies
    // it later.
    m_wantedText = text;
    update(m_wantedText, m_wantedHighlight);
}

void LogTextCoordinator::setHighlight(const QString& highlight)
{
    m_wantedHighlight = highlight;
    update(m_wantedText, m_wantedHighlight);
}

void LogTextCoordinator::update(const QString& text, const QString& highlight)
{
    if (!m_document || !m_document->textDocument())
        return;
    if (text == m_text && highlight == m_highlight)
        return;
    QTextDocument* doc = m_document->textDocument();
    // A change of highlight alone takes the rewrite, which also removes the old marks. For a text
    // going from "a\n" to "a\nb\n", mid(2) yields "b\n", so m_text must match what the document
    // was last given. The default format keeps the tail from inheriting a mark.
    if (text != m_text && appendsTail(m_text, m_highlight, text, highlight)) {
        QTextCursor cursor(doc);
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text.mid(m_text.size()), QTextCharFormat());
    } else {
        ++m_rewrites;
        doc->setPlainText(text);
        if (!highlight.isEmpty()) {
            QTextCharFormat mark;
            mark.setBackground(QColor(255, 214, 0, 128));
            QTextCursor found = doc->find(highlight, 0);
            while (!found.isNull()) {
                found.mergeCharFormat(mark);
                // The search resumes after the previous match, so matches do not overlap: "aa" in
                // "aaaa" is marked at 0 and at 2. A null cursor ends the loop.
                found = doc->find(highlight, found);
            }
        }
    }
    m_text = text;
    m_highlight = highlight;
    emit textChanged();
    emit updated();
}

} // namespace zenk::servicesui
