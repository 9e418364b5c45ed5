/*
 * Keeps a mail window's state in step with a store that does its work on its own queue. A store
 * change, a newly shown window or a chosen mailbox leads to fetchMails, which fills a Snapshot on
 * that queue and hands it to apply on the model's thread, where the list is reset or merged and
 * the signals go out. Scrolling and selecting take the same route through later, with their own
 * results. The flags and the request counter keep one refresh and one page read under way at a
 * time and drop selections that were overtaken. Deletions only queue work; the list loses its rows
 * at a following refresh.
 */
#include "capture/mail/MailViewModel.h"

#include "capture/mail/MailFolder.h"
#include "capture/mail/MailPresentation.h"
#include "capture/mail/PersistenceController.h"
#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"

#include <QSet>
#include <QVariantList>

#include <algorithm>
#include <cstdio>

namespace zenk {

namespace {

// Called from the main thread and from the store's queue, so the line and its newline go out in a
// single fwrite. The flush makes it appear at once even when standard output is a pipe.
void printLine(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// The comma is part of "text" for each entry but the last: a, b and c give "a,", "b," and "c", so
// a view can lay the entries out one by one.
QVariantList addressList(const QList<StoredMail::Address>& list)
{
    QVariantList out;
    for (qsizetype i = 0; i < list.size(); ++i) {
        out.append(QVariantMap{{QStringLiteral("address"), list.at(i).address},
                               {QStringLiteral("name"), list.at(i).name},
                               {QStringLiteral("text"), list.at(i).address + (i + 1 < list.size() ? QStringLiteral(",") : QString())}});
    }
    return out;
}

// Only the mail's own folder, and only when its id names one inside the folder.
void removeFolderOf(const QString& folder, const StoredMail& mail)
{
    // A mail without an id goes on as an empty string. A folder that was not removed is only
    // reported, since the callback returns nothing to the store.
    const QString folderId = externalMailId(mail.id.value_or(QString()));
    if (!removeMailFolder(folder, folderId))
        printLine(QStringLiteral("No attachment folder removed for mail ") + folderId);
}

} // namespace

// The list is flat: a valid parent is a row, and rows have no children.
int MailListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant MailListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    const StoredMail& m = m_rows.at(index.row());
    switch (role) {
    case MailIdRole: return m.id.value_or(QString());
    case SenderRole: return rowSender(m);
    case SubjectRole: return rowSubject(m);
    case ListDateRole: return listDate(m.date);
    default: return {};
    }
}

QHash<int, QByteArray> MailListModel::roleNames() const
{
    return {{MailIdRole, "mailId"}, {SenderRole, "sender"}, {SubjectRole, "subject"}, {ListDateRole, "listDate"}};
}

// Compares the loaded rows with the mailbox's count: 100 rows of 250 can fetch more, 250 of 250
// cannot.
bool MailListModel::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && m_rows.size() < m_total;
}

// Only asks for the page. The rows come later through loadMore and append, so the row count is
// unchanged when this returns.
void MailListModel::fetchMore(const QModelIndex& parent)
{
    if (canFetchMore(parent)) emit moreWanted();
}

void MailListModel::reset(const QList<StoredMail>& rows, qint64 total)
{
    const qsizetype previous = m_rows.size();
    beginResetModel();
    m_rows = rows;
    m_total = total;
    endResetModel();
    // Compares the loaded rows before and after: going from 3 rows to 5 emits grew, going from 5
    // to 3 or staying at 5 does not.
    if (!m_rows.isEmpty() && m_rows.size() > previous) emit grew();
}

bool MailListModel::merge(const QList<StoredMail>& rows, qint64 total, bool whole)
{
    QSet<qint64> present;
    for (const StoredMail& m : rows) present.insert(m.pk);
    // A loaded row that the read did not bring went, unless the read stopped before it.
    auto stays = [&](const StoredMail& m) {
        // The check for an empty read comes before rows.last(), which needs at least one row.
        return present.contains(m.pk) || (!whole && !rows.isEmpty() && MailStore::comesBefore(rows.last(), m));
    };
    // The rows that went, in runs from the end so that the indexes before them hold.
    for (qsizetype i = m_rows.size() - 1; i >= 0;) {
        if (stays(m_rows.at(i))) {
            --i;
            continue;
        }
        // With five rows of which rows 2 and 3 went, last is 3 and the inner loop stops at i = 1,
        // so rows 2 to 3 are removed in one step and the scan goes on at row 1.
        const qsizetype last = i;
        while (i >= 0 && !stays(m_rows.at(i))) --i;
        beginRemoveRows({}, int(i + 1), int(last));
        m_rows.remove(i + 1, last - i);
        endRemoveRows();
    }
    // Both lists follow the store's order, so the rows kept come in `rows` in the order
    // they have here, followed by those past the read: the new ones go in runs between
    // them.
    bool inserted = false;
    // `at` walks the rows kept and `i` the rows read. With A, B loaded and X, Y, A, Z, B read, X
    // and Y go in at 0 to 1, A is matched at 2, Z goes in at 3 and B is matched at 4.
    qsizetype at = 0;
    for (qsizetype i = 0; i < rows.size();) {
        if (at < m_rows.size() && m_rows.at(at).pk == rows.at(i).pk) {
            ++at;
            ++i;
            continue;
        }
        // The run ends at the read row that is next in the list, or at the end of the read when no
        // loaded row is left to match.
        qsizetype end = i;
        while (end < rows.size() && !(at < m_rows.size() && m_rows.at(at).pk == rows.at(end).pk)) ++end;
        beginInsertRows({}, int(at), int(at + (end - i) - 1));
        // Makes room with empty mails and then copies the run over them. Both steps stay between
        // beginInsertRows and endInsertRows, so a view is not told of the rows before they are
        // filled.
        m_rows.insert(at, end - i, StoredMail());
        std::copy(rows.begin() + i, rows.begin() + end, m_rows.begin() + at);
        endInsertRows();
        at += end - i;
        i = end;
        inserted = true;
    }
    m_total = total;
    if (inserted) emit grew();
    return inserted;
}

void MailListModel::append(const QList<StoredMail>& rows, qint64 total)
{
    // A page's offset counts from the top, so mails that arrived above since the last read push
    // loaded rows into it. With 100 rows loaded and 2 newer mails, offset 100 brings the last two
    // loaded rows again.
    QSet<qint64> loaded;
    for (const StoredMail& m : m_rows) loaded.insert(m.pk);
    QList<StoredMail> added;
    for (const StoredMail& m : rows) {
        if (!loaded.contains(m.pk)) added.append(m);
    }
    // Set before the early return, so that canFetchMore works with the new count even when the
    // page brought no new row.
    m_total = total;
    if (added.isEmpty()) return;
    beginInsertRows({}, int(m_rows.size()), int(m_rows.size() + added.size() - 1));
    m_rows.append(added);
    endInsertRows();
}

// The result of one refresh. It is filled entirely on the store's queue and then handed over, so
// the two threads share none of the model's members.
struct MailViewModel::Snapshot {
    QString wanted;                // the mailbox asked for
    std::optional<QString> error;
    QStringList mailboxes;
    QString mailbox;               // the mailbox read: the one asked for, or the first
    QList<StoredMail> rows;
    qint64 total = 0;
    // The mail selected when the read was queued. apply compares it with the current selection, so
    // a mail chosen meanwhile is not cleared by mistake.
    std::optional<qint64> selectedPk;
    bool selectedGone = false;
    // True by default for the empty mailbox, for which no rows are read: merge then removes every
    // loaded row.
    bool whole = true;             // the rows read reach the mailbox's end
};

MailViewModel::MailViewModel(std::shared_ptr<MailStore> store, QString mailFolder, QObject* parent)
    : QObject(parent), m_store(std::move(store)), m_mailFolder(std::move(mailFolder))
{
    m_fetchDebounce.setSingleShot(true);
    m_fetchDebounce.setInterval(fetchDebounceMs);
    connect(&m_fetchDebounce, &QTimer::timeout, this, [this] { fetchMails(); });
    // The store signals on its own thread. A burst of changes is read once per interval,
    // from the first change on, so that a steady stream still shows.
    connect(m_store.get(), &MailStore::changed, this, [this] {
        // Changes at 0, 50 and 190 ms lead to one fetch at 200 ms. Changes while hidden are
        // dropped here, because setShown fetches when the window is shown again.
        if (m_shown && !m_fetchDebounce.isActive()) m_fetchDebounce.start();
    }, Qt::QueuedConnection);
    // A counter and not a flag, so that each growth is a new value and a binding on it reacts
    // every time.
    connect(&m_list, &MailListModel::grew, this, [this] {
        ++m_listTopRequest;
        emit listTopRequestChanged();
    });
    connect(&m_list, &MailListModel::moreWanted, this, &MailViewModel::loadMore);
}

MailViewModel::~MailViewModel()
{
    // The reads queued for this model post their results to it: let them end first.
    m_store->waitForQueued();
}

// Created at the first call and never deleted, so its destructor does not run at exit. The first
// call decides which thread the model and its timer belong to, so it has to come from the main
// thread.
MailViewModel& MailViewModel::shared()
{
    static MailViewModel* model = new MailViewModel(PersistenceController::shared().store(), Paths::mailLogPath());
    return *model;
}

// `work` runs on the store's queue and must use only what it captured, not the model's members;
// `done` runs on the model's thread and may use them. The captured shared_ptr keeps the store
// alive while the job waits. `this` is used from the queue, which is why the destructor has to
// wait for the queued jobs.
template <typename Result>
void MailViewModel::later(std::function<Result(MailStore&)> work, std::function<void(Result)> done)
{
    m_store->async([this, store = m_store, work = std::move(work), done = std::move(done)] {
        // Held through a shared_ptr because the posted lambda's captures are const: the result can
        // still be moved out through the pointer, without another copy of the mails.
        auto result = std::make_shared<Result>(work(*store));
        QMetaObject::invokeMethod(this, [result, done] { done(std::move(*result)); }, Qt::QueuedConnection);
    });
}

// Hiding stops only the waiting timer. A refresh already queued still ends in apply, which also
// clears m_refreshing.
void MailViewModel::setShown(bool shown)
{
    if (shown == m_shown) return;
    m_shown = shown;
    emit shownChanged();
    if (m_shown) fetchMails();
    else m_fetchDebounce.stop();
}

// The member is set before the signal, so that a listener reads the new name. filterMails also
// runs for an unchanged name: choosing the same mailbox again reads it again.
void MailViewModel::setSelectedMailbox(const QString& mailbox)
{
    const bool changed = mailbox != m_selectedMailbox;
    m_selectedMailbox = mailbox;
    if (changed) emit selectedMailboxChanged();
    filterMails();
}

void MailViewModel::fetchMails()
{
    if (!m_shown) return;
    // Calls during a refresh are folded into one: three of them set the same flag, and apply
    // starts a single further read. That read is needed because the running one may have passed
    // the changed rows already.
    if (m_refreshing) {
        m_refreshAgain = true;
        return;
    }
    m_refreshing = true;
    // This read covers what the timer was waiting for.
    m_fetchDebounce.stop();
    const QString wanted = m_selectedMailbox;
    // The rows loaded so far are read again, so that a change anywhere in them shows;
    // another mailbox starts with one page.
    const bool sameList = m_listMailbox == wanted;
    // With 250 rows loaded 250 are read, with 40 loaded the limit is 100. Reading fewer than are
    // loaded would make merge miss deletions in the lower rows.
    const int limit = sameList ? std::max(pageSize, int(m_list.rows().size())) : pageSize;
    std::optional<qint64> selectedPk;
    if (m_selectedMail) selectedPk = m_selectedMail->pk;
    later<Snapshot>(
        [wanted, limit, selectedPk](MailStore& store) {
            Snapshot s;
            s.wanted = wanted;
            s.selectedPk = selectedPk;
            const auto boxes = store.mailboxes();
            if (!boxes) {
                s.error = boxes.error();
                return s;
            }
            for (const MailStore::Mailbox& box : *boxes) {
                // A mailbox without a name is left out of the choices.
                if (box.name) s.mailboxes.append(*box.name);
            }
            std::sort(s.mailboxes.begin(), s.mailboxes.end());
            // The names are sorted by now, so the fallback is the first in that order. Without any
            // mailbox value(0) gives an empty string, where indexing would fail.
            s.mailbox = s.mailboxes.contains(wanted) ? wanted : s.mailboxes.value(0);
            for (const MailStore::Mailbox& box : *boxes) {
                if (box.name == s.mailbox) s.total = box.count;
            }
            if (s.total > 0) {
                const auto rows = store.read(MailStore::Selection::exactMailbox, s.mailbox, limit, 0,
                                             MailStore::Bodies::without);
                if (!rows) {
                    s.error = rows.error();
                    return s;
                }
                s.rows = *rows;
                // 40 rows for a limit of 100 prove that the end was reached. Exactly 100 do not,
                // so merge then keeps loaded rows that sort after the last one read.
                s.whole = s.rows.size() < limit;
            }
            // A count that failed does not compare equal to 0, so an error leaves the selection
            // alone.
            if (selectedPk) s.selectedGone = store.count(MailStore::Selection::byPk, QString::number(*selectedPk)) == 0;
            return s;
        },
        [this](Snapshot s) { apply(s); });
}

void MailViewModel::apply(const Snapshot& s)
{
    // Cleared first and on errors too: while it is set, fetchMails only notes the request and
    // selectFirstIfUnselected only waits.
    m_refreshing = false;
    if (s.error) {
        printLine(QStringLiteral("Error fetching mails: ") + *s.error);
    } else if (s.wanted == m_selectedMailbox) {
        // (Another mailbox chosen meanwhile has its own read queued.)
        if (s.mailboxes != m_uniqueMailboxes) {
            m_uniqueMailboxes = s.mailboxes;
            emit uniqueMailboxesChanged();
            emit selectedMailboxChanged();   // its index moved
        }
        if (s.mailbox != m_selectedMailbox) {
            // The selected mailbox is gone: the first name takes over.
            m_selectedMailbox = s.mailbox;
            emit selectedMailboxChanged();
        }
        // Before the first read m_listMailbox holds nothing and differs from every name, so the
        // first result takes the reset branch.
        if (m_listMailbox != s.mailbox) {
            m_list.reset(s.rows, s.total);
            m_listMailbox = s.mailbox;
        } else {
            m_list.merge(s.rows, s.total, s.whole);
        }
        // The selected mail follows its stored row (or goes with it).
        if (s.selectedGone && m_selectedMail && m_selectedMail->pk == s.selectedPk) setSelected(std::nullopt);
        if (m_selectFirstPending) {
            // Cleared before the call, which may set it again when a new refresh has started
            // meanwhile.
            m_selectFirstPending = false;
            selectFirstIfUnselected();
        }
    }
    if (m_refreshAgain) {
        m_refreshAgain = false;
        fetchMails();
    }
    // The selected mail can change its row without a new selection: at row 4 with two mails
    // inserted above, it is now at row 6.
    const int row = selectedRow();
    if (row != m_lastSelectedRow) {
        m_lastSelectedRow = row;
        emit selectedRowChanged();
    }
    // Comes after the possible fetchMails above, so a listener that asks `reading` already sees
    // the refresh that follows.
    emit readFinished();
}

void MailViewModel::loadMore()
{
    // Scrolling can ask repeatedly before a page arrives; a second read would start at the same
    // offset. Before the first refresh there is no list to extend.
    if (!m_shown || m_pageLoading || !m_listMailbox) return;
    m_pageLoading = true;
    // The mailbox the loaded rows belong to, not the selected one: after a switch the two differ
    // until apply has run, and the offset fits only the former.
    const QString mailbox = *m_listMailbox;
    const int offset = int(m_list.rows().size());
    using Page = std::expected<std::pair<QList<StoredMail>, qint64>, QString>;
    later<Page>(
        [mailbox, offset](MailStore& store) -> Page {
            const auto rows = store.read(MailStore::Selection::exactMailbox, mailbox, pageSize, offset,
                                         MailStore::Bodies::without);
            if (!rows) return std::unexpected(rows.error());
            // Counted again in the same job, so that the list gets an up-to-date total along with
            // its page.
            const auto total = store.count(MailStore::Selection::exactMailbox, mailbox);
            if (!total) return std::unexpected(total.error());
            return std::pair{*rows, *total};
        },
        [this, mailbox](Page page) {
            // Cleared on failure as well, so that further scrolling can try again. A page whose
            // mailbox is no longer the list's is dropped below.
            m_pageLoading = false;
            if (!page) printLine(QStringLiteral("Error fetching mails: ") + page.error());
            else if (m_listMailbox == mailbox) m_list.append(page->first, page->second);
            emit readFinished();
        });
}

// The delayed switch back on and the read are independent: the list is shown after the delay
// whether or not the result has come. The timer is bound to this model and does not fire once it
// is destroyed.
void MailViewModel::filterMails()
{
    m_showMailList = false;
    emit showMailListChanged();
    QTimer::singleShot(showMailListDelayMs, this, [this] {
        m_showMailList = true;
        emit showMailListChanged();
    });
    fetchMails();
}

void MailViewModel::setSelected(const std::optional<StoredMail>& mail)
{
    m_selectedMail = mail;
    emit selectedMailChanged();
    const int row = selectedRow();
    if (row != m_lastSelectedRow) {
        m_lastSelectedRow = row;
        emit selectedRowChanged();
    }
}

// The former mail stays selected until the result arrives. Each call takes a new number: if A gets
// 1 and B gets 2 before A's result is back, that result carries 1, no longer matches and is
// dropped, leaving m_selectionPending set for B. A read that failed counts as no mail.
void MailViewModel::readSelection(MailStore::Selection selection, const QString& value)
{
    const quint64 request = ++m_selectionRequest;
    m_selectionPending = true;
    later<std::optional<StoredMail>>(
        [selection, value](MailStore& store) -> std::optional<StoredMail> {
            const auto mails = store.read(selection, value, 1);
            if (!mails || mails->isEmpty()) return std::nullopt;
            return mails->first();
        },
        [this, request](std::optional<StoredMail> mail) {
            if (request != m_selectionRequest) return;   // another mail was chosen meanwhile
            m_selectionPending = false;
            setSelected(mail);
            emit readFinished();
        });
}

void MailViewModel::clearSelection()
{
    m_selectedMailID.reset();
    // Makes the result of a read under way outdated. That result returns before it resets
    // m_selectionPending, so the flag has to be cleared here.
    ++m_selectionRequest;
    m_selectionPending = false;
    setSelected(std::nullopt);
}

void MailViewModel::selectMail(const std::optional<QString>& id)
{
    // Kept even when it is empty: an empty id counts as a choice already made in
    // selectFirstIfUnselected, whereas no id at all, as clearSelection leaves it, does not.
    m_selectedMailID = id;
    if (!id || id->isEmpty()) {
        ++m_selectionRequest;
        m_selectionPending = false;
        setSelected(std::nullopt);
        return;
    }
    readSelection(MailStore::Selection::byId, *id);
}

void MailViewModel::selectRow(int row)
{
    if (row < 0 || row >= m_list.rows().size()) return;
    // Goes by pk, which also finds a mail that has no id.
    readSelection(MailStore::Selection::byPk, QString::number(m_list.rows().at(row).pk));
}

int MailViewModel::selectedRow() const
{
    if (!m_selectedMail) return -1;
    const QList<StoredMail>& rows = m_list.rows();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows.at(i).pk == m_selectedMail->pk) return int(i);
    }
    return -1;
}

// The neighbour is chosen first, while the list still holds the mail: deleting row 3 selects row
// 2, deleting row 0 of several selects row 1, and deleting the only row clears the selection. A
// neighbour without an id leaves nothing selected.
void MailViewModel::deleteMail(const StoredMail& mail)
{
    const QList<StoredMail>& rows = m_list.rows();
    qsizetype position = -1;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows.at(i).pk == mail.pk) { position = i; break; }
    }
    if (position > 0) {
        selectMail(rows.at(position - 1).id);
    } else if (rows.size() <= 1) {
        clearSelection();
    } else {
        selectMail(rows.at(1).id);
    }
    removeLater(MailStore::Selection::byPk, QString::number(mail.pk));
}

void MailViewModel::removeLater(MailStore::Selection selection, const QString& value)
{
    // Captures copies of the store pointer and the folder instead of `this`, so the job uses
    // nothing of the model.
    m_store->async([store = m_store, folder = m_mailFolder, selection, value] {
        const auto removed = store->remove(selection, value, [&folder](const StoredMail& m) { removeFolderOf(folder, m); });
        if (!removed) printLine(removed.error());
    });
}

void MailViewModel::deleteSelectedMail()
{
    if (m_selectedMail) deleteMail(*m_selectedMail);
}

// The two keys count as taken even when no mail is selected and nothing is deleted.
bool MailViewModel::handleListKey(int key)
{
    if (key != Qt::Key_Delete && key != Qt::Key_Backspace) return false;
    deleteSelectedMail();
    return true;
}

// A selected mail of another mailbox stays. m_selectedMailbox is not touched here: once a refresh
// no longer finds the name, apply moves to the first one left.
void MailViewModel::deleteMailbox(const QString& mailbox)
{
    if (m_selectedMail && m_selectedMail->mailbox == mailbox) {
        clearSelection();
    }
    removeLater(MailStore::Selection::exactMailbox, mailbox);
}

void MailViewModel::toggleInspector()
{
    m_showRightSidebar = !m_showRightSidebar;
    emit showRightSidebarChanged();
}

void MailViewModel::selectFirstIfUnselected()
{
    if (m_selectedMailID) return;
    // Before the list of the selected mailbox is read, its first mail is not known yet.
    if (!m_listMailbox || *m_listMailbox != m_selectedMailbox || m_refreshing) {
        // apply picks this up after its read. While the window is hidden fetchMails does nothing,
        // so the request waits until it is shown.
        m_selectFirstPending = true;
        if (!m_refreshing) fetchMails();
        return;
    }
    const QList<StoredMail>& rows = m_list.rows();
    // An empty mailbox selects "", which marks the choice as made: a later call does not select a
    // mail that has arrived since.
    selectMail(rows.isEmpty() ? QString() : rows.first().id.value_or(QString()));
}

// The index counts in the order of sortedAttachments, the one detail() lists them in, not in the
// stored order.
QString MailViewModel::attachmentPathToOpen(int index) const
{
    if (!m_selectedMail) return {};
    const auto attachments = sortedAttachments(*m_selectedMail);
    if (index < 0 || index >= attachments.size()) return {};
    return attachmentPathInside(m_mailFolder, attachments.at(index).storedFilename);
}

QString MailViewModel::mailEnvSettings(bool trailingNewline) const
{
    return mailEnvSettingsText(ZenkConfig::load().smtpPort, trailingNewline);
}

QStringList MailViewModel::headerLines() const
{
    QStringList lines;
    if (m_selectedMail) {
        for (const auto& h : sortedHeaders(*m_selectedMail)) lines.append(h.line);
    }
    return lines;
}

// Reading and writing the widths both go through this key; with another text the widths saved so
// far would not be found.
QString MailViewModel::splitViewFramesKey()
{
    return QStringLiteral("NSSplitView Subview Frames dev.zenk.Zenk:mainSplitViewController");
}

QVariantList MailViewModel::restoredPaneWidths() const
{
    QVariantList widths{-1.0, -1.0};
    const SplitViewRestore restore = restoreSplitViewFrames(UserDefaults::value(splitViewFramesKey()), true);
    for (const auto& [index, size] : restore.dividers) {
        // Entries beyond the two panes and sizes of zero or less are ignored: sizes 620 and 0 give
        // 620 and -1.
        if (index < widths.size() && size > 0) widths[index] = size;
    }
    return widths;
}

void MailViewModel::savePaneFrames(double detailWidth, double inspectorWidth, double height, bool inspectorHidden)
{
    // The inspector's frame starts one unit after the detail pane: a detail width of 600 puts it
    // at 601. Only the inspector can be saved as hidden.
    UserDefaults::setValue(splitViewFramesKey(),
                           QStringList{splitViewFrameEntry(0, 0, detailWidth, height, false),
                                       splitViewFrameEntry(detailWidth + 1, 0, inspectorWidth, height, inspectorHidden)});
}

// Built anew at each call from the selected mail, with missing values turned into empty strings or
// "-", so that the view needs no checks of its own. Without a selection the map is empty.
QVariantMap MailViewModel::detail() const
{
    if (!m_selectedMail) return {};
    const StoredMail& m = *m_selectedMail;
    const auto sender = mailSender(m);
    const auto to = addressesOfType(m, QStringLiteral("to"));
    const auto cc = addressesOfType(m, QStringLiteral("toCC"));
    QVariantList attachments;
    // The parts the body's HTML may show by their Content-ID: only files of this mail's
    // own folder.
    QVariantList inlineParts;
    for (const auto& a : m.attachments) {
        if (a.contentId.isEmpty()) continue;
        const QString path = attachmentPathInside(m_mailFolder, a.storedFilename);
        if (path.isEmpty()) continue;
        inlineParts.append(QVariantMap{{QStringLiteral("contentId"), a.contentId},
                                       {QStringLiteral("contentType"), a.contentType},
                                       {QStringLiteral("path"), path}});
    }
    // Unlike the inline parts, these include attachments whose file is missing, so that a position
    // here is the index attachmentPathToOpen expects.
    for (const auto& a : sortedAttachments(m)) {
        const QString name = a.filename.isEmpty() ? QStringLiteral("-") : a.filename;
        attachments.append(QVariantMap{{QStringLiteral("filename"), name},
                                       {QStringLiteral("size"), QStringLiteral("Size: ") + formattedSize(a.size)},
                                       {QStringLiteral("contentType"), a.contentType.isEmpty() ? QStringLiteral("-") : a.contentType},
                                       {QStringLiteral("icon"), attachmentIconName(a.contentType).value_or(QStringLiteral("doc"))}});
    }
    return QVariantMap{{QStringLiteral("id"), m.id.value_or(QString())},
                       {QStringLiteral("subject"), m.subject.value_or(QString())},
                       {QStringLiteral("date"), formattedDate(m.date)},
                       {QStringLiteral("dateTooltip"), m.dateFormatted.value_or(QString())},
                       {QStringLiteral("fromName"), sender ? sender->name : QString()},
                       {QStringLiteral("fromAddress"), sender ? sender->address : QString()},
                       {QStringLiteral("to"), addressList(to)},
                       {QStringLiteral("cc"), addressList(cc)},
                       {QStringLiteral("hasDisclosure"), !cc.isEmpty() || !m.attachments.isEmpty()},
                       {QStringLiteral("attachments"), attachments},
                       {QStringLiteral("html"), m.html.value_or(QString())},
                       {QStringLiteral("bodyHtml"), mailBodyHtml(m)},
                       {QStringLiteral("inlineParts"), inlineParts},
                       {QStringLiteral("raw"), m.raw.value_or(QString())}};
}

} // namespace zenk
