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

// The rows of the mail list: the filtered mails of the view model.
class MailListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { MailIdRole = Qt::UserRole + 1, SenderRole, SubjectRole, ListDateRole };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void setMails(const QList<StoredMail>& mails);

signals:
    // The list holds more mails than before (a mail arrived, or a fuller mailbox was
    // chosen): the view brings the newest into sight. Deletions do not scroll.
    void grew();

private:
    QList<StoredMail> m_mails;
};

// The observable state of the mail window: the stored mails (newest first), the
// mailboxes, the mails of the selected mailbox, the selected mail and the inspector's
// visibility. It re-fetches 200 ms after the last change of the store, so mails stored
// by the internal API appear without a call from the writer. Main thread only.
class MailViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString selectedMailbox READ selectedMailbox WRITE setSelectedMailbox NOTIFY selectedMailboxChanged)
    Q_PROPERTY(QStringList uniqueMailboxes READ uniqueMailboxes NOTIFY uniqueMailboxesChanged)
    Q_PROPERTY(bool showRightSidebar READ showRightSidebar NOTIFY showRightSidebarChanged)
    Q_PROPERTY(bool showMailList READ showMailList NOTIFY showMailListChanged)
    Q_PROPERTY(zenk::MailListModel* mails READ mails CONSTANT)
    Q_PROPERTY(int selectedMailboxIndex READ selectedMailboxIndex NOTIFY selectedMailboxChanged)
    Q_PROPERTY(QStringList headerLines READ headerLines NOTIFY selectedMailChanged)
    Q_PROPERTY(int selectedRow READ selectedRow NOTIFY selectedMailChanged)
    Q_PROPERTY(bool hasSelectedMail READ hasSelectedMail NOTIFY selectedMailChanged)
    Q_PROPERTY(QVariantMap detail READ detail NOTIFY selectedMailChanged)
    // Rises each time the mail list grew (see MailListModel::grew): the list goes back to
    // its top, where the new mails are.
    Q_PROPERTY(int listTopRequest READ listTopRequest NOTIFY listTopRequestChanged)

public:
    MailViewModel(std::shared_ptr<MailStore> store, QString mailFolder, QObject* parent = nullptr);
    // The application's instance over PersistenceController's store and Paths' mail folder.
    static MailViewModel& shared();

    static constexpr int fetchDebounceMs = 200;
    static constexpr int showMailListDelayMs = 100;

    QString selectedMailbox() const { return m_selectedMailbox; }
    void setSelectedMailbox(const QString& mailbox);
    QStringList uniqueMailboxes() const { return m_uniqueMailboxes; }
    bool showRightSidebar() const { return m_showRightSidebar; }
    bool showMailList() const { return m_showMailList; }
    MailListModel* mails() { return &m_list; }
    const QList<StoredMail>& fetchedMails() const { return m_fetchedMails; }
    const QList<StoredMail>& filteredMails() const { return m_filteredMails; }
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

    // Re-reads all mails; false (and "Error fetching mails: ..." on standard output)
    // when the store cannot be read, leaving the lists as they were.
    bool fetchMails();
    Q_INVOKABLE void filterMails();
    void updateMailboxes();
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
    void fetchedMailsChanged();
    void filteredMailsChanged();
    void listTopRequestChanged();

private:
    void setSelected(const std::optional<StoredMail>& mail);

    std::shared_ptr<MailStore> m_store;
    QString m_mailFolder;
    QString m_selectedMailbox;
    QStringList m_uniqueMailboxes;
    bool m_showRightSidebar = true;
    bool m_showMailList = false;
    QList<StoredMail> m_fetchedMails;
    QList<StoredMail> m_filteredMails;
    std::optional<StoredMail> m_selectedMail;
    std::optional<QString> m_selectedMailID;
    MailListModel m_list;
    int m_listTopRequest = 0;
    QTimer m_fetchDebounce;
};

} // namespace zenk
