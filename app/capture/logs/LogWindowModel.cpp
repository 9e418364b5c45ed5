/*
 * Puts one face on the log window: it turns the state of the shared log model into texts, glyphs
 * and flags, and passes key presses, searches and window events back to that model. Most state is
 * read from the log model on each call rather than copied, so many of its change signals are
 * funnelled into one contentChanged. What is held here is window state, such as the search field's
 * text, font size and sidebar visibility. Scroll and focus requests are counters that go up by one
 * per request, so asking twice for the same row still registers as a change.
 */
#include "capture/logs/LogWindowModel.h"

#include "capture/logs/LogEntryDetailModel.h"
#include "capture/logs/LogFilterChipsModel.h"
#include "capture/logs/LogRowListModel.h"
#include "capture/logs/LogSidebarModel.h"
#include "capture/logs/LogViewText.h"
#include "capture/logs/LogViewerViewModel.h"

namespace zenk {

// The log model is held by reference and not owned, so it must outlive this object. Without
// services, the unplugged ones stand in, which keeps m_services non-null.
LogWindowModel::LogWindowModel(LogViewerViewModel& model, std::shared_ptr<LogWindowServices> services, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_services(services ? std::move(services) : std::make_shared<UnpluggedLogWindowServices>())
{
    m_sidebar = std::make_unique<LogSidebarModel>(m_model, *this);
    m_rows = std::make_unique<LogRowListModel>(m_model, *this);
    m_chips = std::make_unique<LogFilterChipsModel>(m_model);
    m_detail = std::make_unique<LogEntryDetailModel>(m_model, *this);
    // The loop works because these signals share one signature, so their member pointers fit in
    // one list; a signal with an argument would need its own connect.
    for (auto signal : {&LogViewerViewModel::sitesChanged, &LogViewerViewModel::fetchedLogsChanged,
                        &LogViewerViewModel::totalChanged, &LogViewerViewModel::logFilesChanged,
                        &LogViewerViewModel::searchTextChanged, &LogViewerViewModel::timelineModeChanged,
                        &LogViewerViewModel::groupDuplicatesChanged, &LogViewerViewModel::excludePatternsChanged,
                        &LogViewerViewModel::selectedLogFileChanged, &LogViewerViewModel::isLoadingEntriesChanged,
                        &LogViewerViewModel::isLoadingMoreChanged, &LogViewerViewModel::isFollowingChanged,
                        &LogViewerViewModel::selectedLevelsChanged, &LogViewerViewModel::levelCountsChanged,
                        &LogViewerViewModel::toolProblemChanged, &LogViewerViewModel::isCountingEntriesChanged})
        connect(&m_model, signal, this, &LogWindowModel::contentChanged);
    connect(&m_model, &LogViewerViewModel::pendingDeletionChanged, this, &LogWindowModel::deletionChanged);
    connect(&m_model, &LogViewerViewModel::selectedSiteChanged, this, &LogWindowModel::selectedSiteChanged);
    // The row is stored and announced before the request counter moves, so whoever reacts to the
    // counter already reads the new row.
    connect(m_sidebar.get(), &LogSidebarModel::scrollToRow, this, [this](int row) {
        m_sidebarScrollRow = row;
        emit sidebarScrollRowChanged();
        ++m_sidebarScrollRequest;
        emit sidebarScrollRequestChanged();
    });
    m_searchFieldText = m_model.searchText();
}

// Defined here because deleting the child models through unique_ptr needs their complete types,
// which the includes above bring in.
LogWindowModel::~LogWindowModel() = default;

// Null is ignored and the current services stay in place.
void LogWindowModel::setServices(std::shared_ptr<LogWindowServices> services)
{
    if (services)
        m_services = std::move(services);
}

QString LogWindowModel::contentKind() const
{
    switch (logview::contentState(logview::contentInputs(m_model)).kind) {
    case logview::ContentKind::NoFile:
        return QStringLiteral("noFile");
    case logview::ContentKind::Progress:
        return QStringLiteral("progress");
    case logview::ContentKind::Entries:
        return QStringLiteral("entries");
    case logview::ContentKind::Empty:
        return QStringLiteral("empty");
    }
    // Reached only if the kind is none of the four cases above.
    return QString();
}

bool LogWindowModel::showFilterBar() const
{
    return logview::contentState(logview::contentInputs(m_model)).showFilterBar;
}

QString LogWindowModel::emptySymbol() const
{
    return logview::contentState(logview::contentInputs(m_model)).empty.symbol;
}

QString LogWindowModel::emptyTitle() const
{
    return logview::contentState(logview::contentInputs(m_model)).empty.title;
}

QString LogWindowModel::emptyDescription() const
{
    return logview::contentState(logview::contentInputs(m_model)).empty.description;
}

QString LogWindowModel::statusText() const
{
    return logview::statusText(logview::statusCounts(m_model));
}

bool LogWindowModel::isFollowing() const
{
    return m_model.isFollowing();
}

bool LogWindowModel::isLoadingMore() const
{
    return m_model.isLoadingMore();
}

QString LogWindowModel::toolProblem() const
{
    return m_model.toolProblem();
}

bool LogWindowModel::deletionPending() const
{
    return m_model.pendingDeletion().has_value();
}

QString LogWindowModel::deletionTitle() const
{
    // The pending file is an optional; with none waiting, the title is empty.
    const auto& file = m_model.pendingDeletion();
    return file ? QStringLiteral("Delete \u201C") + file->name + QStringLiteral("\u201D?") : QString();
}

QString LogWindowModel::deletionText() const
{
    const auto& file = m_model.pendingDeletion();
    return file ? file->path + QStringLiteral(" will be deleted from disk. This cannot be undone.") : QString();
}

// Sizes from 6 to 48 are accepted; others are ignored, not clamped, so 49 leaves the current size
// as it was.
void LogWindowModel::setFontSize(int size)
{
    if (size == m_fontSize || size < 6 || size > 48)
        return;
    m_fontSize = size;
    emit fontSizeChanged();
}

QString LogWindowModel::refreshGlyph() const
{
    return logview::symbolGlyph(QStringLiteral("arrow.triangle.2.circlepath"));
}

QString LogWindowModel::sidebarGlyph() const
{
    return logview::symbolGlyph(QStringLiteral("sidebar.leading"));
}

// Changes only the text in the field and announces it; the model's search text stays untouched, so
// this alone starts no search.
void LogWindowModel::setToolbarSearchText(const QString& text)
{
    if (m_searchFieldText == text)
        return;
    m_searchFieldText = text;
    emit searchFieldTextChanged();
}

// The reverse of setToolbarSearchText: the text comes from the field, so it goes to the model
// without searchFieldTextChanged being emitted for it.
void LogWindowModel::searchEdited(const QString& text)
{
    m_searchFieldText = text;
    m_model.setSearchText(text);
}

// Returns true when the key was used up, even if the selection had nowhere to move. Focusing the
// search returns early, since it has no row to scroll to.
bool LogWindowModel::handleKey(const QString& text, int modifiers, bool textInputFocused)
{
    switch (logview::keyAction(text, Qt::KeyboardModifiers::fromInt(modifiers), textInputFocused)) {
    case logview::KeyAction::None:
        return false;
    case logview::KeyAction::NextEntry:
        m_model.moveSelection(1);
        break;
    case logview::KeyAction::PreviousEntry:
        m_model.moveSelection(-1);
        break;
    case logview::KeyAction::NextError:
        m_model.selectNextError();
        break;
    case logview::KeyAction::FocusSearch:
        ++m_searchFocusRequest;
        emit searchFocusRequestChanged();
        return true;
    }
    // Once the rows have followed the move.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Read when the queued call runs, not when the key arrives; a negative row means there
            // is nothing to scroll to.
            if (const int row = m_rows->selectedRow(); row >= 0) {
                m_scrollRow = row;
                emit scrollRowChanged();
                ++m_scrollRequest;
                emit scrollRequestChanged();
            }
        },
        Qt::QueuedConnection);
    return true;
}

bool LogWindowModel::isTextInput(QObject* focusedItem)
{
    // Compares class names at run time, which needs no private Qt Quick headers. With no focused
    // item the answer is false.
    return focusedItem && (focusedItem->inherits("QQuickTextInput") || focusedItem->inherits("QQuickTextEdit"));
}

void LogWindowModel::shown()
{
    m_model.loadSites();
}

void LogWindowModel::closed()
{
    m_model.stopWatching();
}

void LogWindowModel::refresh()
{
    m_model.refresh();
}

void LogWindowModel::toggleSidebar()
{
    m_sidebarVisible = !m_sidebarVisible;
    emit sidebarVisibleChanged();
}

void LogWindowModel::confirmDeletion()
{
    m_model.confirmDeleteLogFile();
}

void LogWindowModel::cancelDeletion()
{
    m_model.cancelDeleteLogFile();
}

QString LogWindowModel::selectedSite() const
{
    return m_model.selectedSite();
}

void LogWindowModel::setSelectedSite(const QString& site)
{
    m_model.setSelectedSite(site);
}

void LogWindowModel::refreshEntries()
{
    // Neither selects the first entry nor clears the list, so the shown entries stay while the new
    // ones are read.
    m_model.reload(false, false);
}

void LogWindowModel::startWatching()
{
    m_model.startWatching();
}

void LogWindowModel::beginSearch()
{
    // Shares its counter with the search key in handleKey, so both reach the field the same way.
    ++m_searchFocusRequest;
    emit searchFocusRequestChanged();
}

void LogWindowModel::openForSite(const QString& sitePath, bool windowAlreadyOpen)
{
    // The site comes first, because the reload and the watching below work on the model's current
    // selection.
    m_model.setSelectedSite(sitePath);
    if (windowAlreadyOpen) {
        m_model.reload(false, false);
        m_model.startWatching();
    }
}

} // namespace zenk
