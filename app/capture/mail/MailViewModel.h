#pragma once

#include "capture/mail/MailStore.h"

#include <QAbstractListModel>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace zenk {

// The rows of the mail list: the selected mailbox's mails in the store's order, without
// their bodies, read a page at a time as the list scrolls (canFetchMore/fetchMore). A
// change of the store arrives as rows inserted and removed; only a change of mailbox
// resets the list.
class MailListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { MailIdRole = Qt::UserRole + 1, SenderRole, SubjectRole, ListDateRole };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    const QList<StoredMail>& rows() const { return m_rows; }
    // The number of mails the mailbox holds, loaded or not.
    qint64 total() const { return m_total; }
    // Replaces every row (another mailbox).
    void reset(const QList<StoredMail>& rows, qint64 total);
    // The first rows of the mailbox read again: rows that went are removed, rows that
    // came are inserted where the order puts them. `whole` says the read reached the
    // mailbox's end; otherwise the loaded rows that sort after the last row read are past
    // what was read and stay (mails arriving above push them down, they are not gone), so
    // the mail being read keeps its row however many arrive. True when rows were inserted.
    bool merge(const QList<StoredMail>& rows, qint64 total, bool whole);
    // The page after the loaded rows; rows loaded already are skipped.
    void append(const QList<StoredMail>& rows, qint64 total);

signals:
    // The list holds more mails than before (a mail arrived, or a fuller mailbox was
    // chosen): the view brings the newest into sight. Deletions and further pages do not
    // scroll.
    void grew();
    // The view reached the loaded rows' end while the mailbox holds more.
    void moreWanted();

private:
    QList<StoredMail> m_rows;
    qint64 m_total = 0;
};

// The observable state of the mail window: the mailboxes, the selected mailbox's mails
// (the list), the selected mail with its bodies and the inspector's visibility. It reads
// only while a window shows it (`shown`), and every read runs on the store's queue: the
// result comes back here, so this thread never waits for SQLite. Store changes are read
// again at most every 200 ms. Main thread only.
class MailViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString selectedMailbox READ selectedMailbox WRITE setSelectedMailbox NOTIFY selectedMailboxChanged)
    Q_PROPERTY(QStringList uniqueMailboxes READ uniqueMailboxes NOTIFY uniqueMailboxesChanged)
    Q_PROPERTY(bool showRightSidebar READ showRightSidebar NOTIFY showRightSidebarChanged)
    Q_PROPERTY(bool showMailList READ showMailList NOTIFY showMailListChanged)
    Q_PROPERTY(zenk::MailListModel* mails READ mails CONSTANT)
    Q_PROPERTY(int selectedMailboxIndex READ selectedMailboxIndex NOTIFY selectedMailboxChanged)
    Q_PROPERTY(QStringList headerLines READ headerLines NOTIFY selectedMailChanged)
    Q_PROPERTY(int selectedRow READ selectedRow NOTIFY selectedRowChanged)
    Q_PROPERTY(bool hasSelectedMail READ hasSelectedMail NOTIFY selectedMailChanged)
    Q_PROPERTY(QVariantMap detail READ detail NOTIFY selectedMailChanged)
    // Rises each time the mail list grew (see MailListModel::grew): the list goes back to
    // its top, where the new mails are.
    Q_PROPERTY(int listTopRequest READ listTopRequest NOTIFY listTopRequestChanged)
    // Whether a window shows the mails: the view binds it to its window's visibility.
    // Nothing is read while it is false; turning true reads what changed meanwhile.
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)

public:
    MailViewModel(std::shared_ptr<MailStore> store, QString mailFolder, QObject* parent = nullptr);
    // The application's instance over PersistenceController's store and Paths' mail folder.
    static MailViewModel& shared();

    ~MailViewModel() override;

    static constexpr int fetchDebounceMs = 200;
    static constexpr int showMailListDelayMs = 100;
    // Rows read at once: about two screens of the list.
    static constexpr int pageSize = 100;

    QString selectedMailbox() const { return m_selectedMailbox; }
    void setSelectedMailbox(const QString& mailbox);
    QStringList uniqueMailboxes() const { return m_uniqueMailboxes; }
    bool showRightSidebar() const { return m_showRightSidebar; }
    bool showMailList() const { return m_showMailList; }
    MailListModel* mails() { return &m_list; }
    bool shown() const { return m_shown; }
    void setShown(bool shown);
    // True while a read of this model is queued or running.
    bool reading() const { return m_refreshing || m_pageLoading || m_selectionPending; }
    const std::optional<StoredMail>& selectedMail() const { return m_selectedMail; }
    bool hasSelectedMail() const { return m_selectedMail.has_value(); }
    const std::optional<QString>& selectedMailID() const { return m_selectedMailID; }
    int selectedRow() const;
    int listTopRequest() const { return m_listTopRequest; }
    // The selected mail as the detail pane shows it (texts, orders, lists). "bodyHtml" is
    // what the body view shows (mailBodyHtml), "html" and "raw" what its source windows
    // show; "inlineParts" lists the parts the body may show by Content-ID ({contentId,
    // contentType, path}), each a file that exists inside the mail folder.
    QVariantMap detail() const;
    // The selected mail's header lines, sorted by name (the inspector).
    QStringList headerLines() const;
    int selectedMailboxIndex() const { return int(m_uniqueMailboxes.indexOf(m_selectedMailbox)); }

    // Reads the mailboxes and the list's loaded rows again (when shown); "Error
    // fetching mails: ..." on standard output when the store cannot be read, leaving the
    // lists as they were.
    void fetchMails();
    // The list of the selected mailbox from its top: turns `showMailList` off and on.
    Q_INVOKABLE void filterMails();
    void selectMail(const std::optional<QString>& id);
    // The same with an id (also from a notification click, through the meta-object).
    Q_INVOKABLE void selectMail(const QString& id) { selectMail(std::optional<QString>(id)); }
    // The list's click: selects the row's mail without touching selectedMailID.
    Q_INVOKABLE void selectRow(int row);
    void deleteMail(const StoredMail& mail);
    Q_INVOKABLE void deleteSelectedMail();
    // A key pressed in the mail list: Delete and Backspace delete the selected mail.
    // True when the key was taken.
    Q_INVOKABLE bool handleListKey(int key);
    Q_INVOKABLE void deleteMailbox(const QString& mailbox);
    Q_INVOKABLE void toggleInspector();
    // The window coming on screen: selects the first mail of the mailbox (or "") when
    // nothing was selected yet.
    Q_INVOKABLE void selectFirstIfUnselected();
    // The stored file of the selected mail's attachment (sorted order) when it exists
    // inside the mail folder; empty otherwise.
    Q_INVOKABLE QString attachmentPathToOpen(int index) const;
    Q_INVOKABLE QString mailEnvSettings(bool trailingNewline) const;

    // The detail and inspector panes' saved widths (-1 where none was saved), from the
    // user default "NSSplitView Subview Frames <bundle id>:mainSplitViewController";
    // savePaneFrames writes it in the same form after the user resized the panes.
    static QString splitViewFramesKey();
    Q_INVOKABLE QVariantList restoredPaneWidths() const;
    Q_INVOKABLE void savePaneFrames(double detailWidth, double inspectorWidth, double height, bool inspectorHidden);

signals:
    void selectedMailboxChanged();
    void uniqueMailboxesChanged();
    void showRightSidebarChanged();
    void showMailListChanged();
    void selectedMailChanged();
    void selectedRowChanged();
    void listTopRequestChanged();
    void shownChanged();
    // A read of this model was applied (or failed); `reading` tells whether more follow.
    void readFinished();

private:
    struct Snapshot;
    void setSelected(const std::optional<StoredMail>& mail);
    // No mail selected, and none asked for.
    void clearSelection();
    void apply(const Snapshot& snapshot);
    void loadMore();
    // Reads the mail with its bodies; it becomes the selected one (none when it is gone),
    // unless another selection came meanwhile.
    void readSelection(MailStore::Selection selection, const QString& value);
    // Deletes the selected mails with their folders on the store's queue.
    void removeLater(MailStore::Selection selection, const QString& value);
    // Runs `work` on the store's queue and `done` back here with its result.
    template <typename Result>
    void later(std::function<Result(MailStore&)> work, std::function<void(Result)> done);

    std::shared_ptr<MailStore> m_store;
    QString m_mailFolder;
    QString m_selectedMailbox;
    QStringList m_uniqueMailboxes;
    bool m_showRightSidebar = true;
    bool m_showMailList = false;
    bool m_shown = false;
    // The mailbox the list's rows are of; none before the first read.
    std::optional<QString> m_listMailbox;
    bool m_refreshing = false;
    bool m_refreshAgain = false;
    bool m_pageLoading = false;
    bool m_selectionPending = false;
    bool m_selectFirstPending = false;
    quint64 m_selectionRequest = 0;
    int m_lastSelectedRow = -1;
    std::optional<StoredMail> m_selectedMail;
    std::optional<QString> m_selectedMailID;
    MailListModel m_list;
    int m_listTopRequest = 0;
    QTimer m_fetchDebounce;
};

} // namespace zenk
