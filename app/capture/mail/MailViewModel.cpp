#include "capture/mail/MailViewModel.h"

#include "capture/mail/MailFolder.h"
#include "capture/mail/MailPresentation.h"
#include "capture/mail/PersistenceController.h"
#include "core/Paths.h"
#include "core/UserDefaults.h"
#include "core/ZenkConfig.h"

#include <QVariantList>

#include <algorithm>
#include <cstdio>

namespace zenk {

namespace {

void printLine(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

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

} // namespace

int MailListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_mails.size());
}

QVariant MailListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_mails.size()) return {};
    const StoredMail& m = m_mails.at(index.row());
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

void MailListModel::setMails(const QList<StoredMail>& mails)
{
    const qsizetype previous = m_mails.size();
    beginResetModel();
    m_mails = mails;
    endResetModel();
    if (!m_mails.isEmpty() && m_mails.size() > previous) emit grew();
}

MailViewModel::MailViewModel(std::shared_ptr<MailStore> store, QString mailFolder, QObject* parent)
    : QObject(parent), m_store(std::move(store)), m_mailFolder(std::move(mailFolder))
{
    m_fetchDebounce.setSingleShot(true);
    m_fetchDebounce.setInterval(fetchDebounceMs);
    connect(&m_fetchDebounce, &QTimer::timeout, this, [this] { fetchMails(); });
    // The store signals on its own thread; the debounce runs here.
    connect(m_store.get(), &MailStore::changed, this, [this] { m_fetchDebounce.start(); }, Qt::QueuedConnection);
    connect(&m_list, &MailListModel::grew, this, [this] {
        ++m_listTopRequest;
        emit listTopRequestChanged();
    });
    fetchMails();
}

MailViewModel& MailViewModel::shared()
{
    static MailViewModel* model = new MailViewModel(PersistenceController::shared().store(), Paths::mailLogPath());
    return *model;
}

void MailViewModel::setSelectedMailbox(const QString& mailbox)
{
    const bool changed = mailbox != m_selectedMailbox;
    m_selectedMailbox = mailbox;
    if (changed) emit selectedMailboxChanged();
    filterMails();
}

bool MailViewModel::fetchMails()
{
    const auto mails = m_store->read();
    if (!mails) {
        printLine(QStringLiteral("Error fetching mails: ") + mails.error());
        return false;
    }
    m_fetchedMails = *mails;
    emit fetchedMailsChanged();
    filterMails();
    updateMailboxes();
    // The selected mail follows its stored row (or goes with it).
    if (m_selectedMail) {
        std::optional<StoredMail> current;
        for (const StoredMail& m : m_fetchedMails) {
            if (m.pk == m_selectedMail->pk) { current = m; break; }
        }
        setSelected(current);
    }
    return true;
}

void MailViewModel::filterMails()
{
    m_filteredMails.clear();
    for (const StoredMail& m : m_fetchedMails) {
        if (m.mailbox && *m.mailbox == m_selectedMailbox) m_filteredMails.append(m);
    }
    m_list.setMails(m_filteredMails);
    emit filteredMailsChanged();
    m_showMailList = false;
    emit showMailListChanged();
    QTimer::singleShot(showMailListDelayMs, this, [this] {
        m_showMailList = true;
        emit showMailListChanged();
    });
}

void MailViewModel::updateMailboxes()
{
    QStringList names;
    for (const StoredMail& m : m_fetchedMails) {
        if (m.mailbox && !names.contains(*m.mailbox)) names.append(*m.mailbox);
    }
    std::sort(names.begin(), names.end());
    if (names != m_uniqueMailboxes) {
        m_uniqueMailboxes = names;
        emit uniqueMailboxesChanged();
        emit selectedMailboxChanged();   // its index moved
    }
    if (m_uniqueMailboxes.contains(m_selectedMailbox)) return;
    setSelectedMailbox(m_uniqueMailboxes.isEmpty() ? QString() : m_uniqueMailboxes.first());
}

void MailViewModel::setSelected(const std::optional<StoredMail>& mail)
{
    m_selectedMail = mail;
    emit selectedMailChanged();
}

void MailViewModel::selectMail(const std::optional<QString>& id)
{
    m_selectedMailID = id;
    std::optional<StoredMail> found;
    if (id) {
        for (const StoredMail& m : m_fetchedMails) {
            if (m.id && *m.id == *id) { found = m; break; }
        }
    }
    setSelected(found);
}

void MailViewModel::selectRow(int row)
{
    if (row < 0 || row >= m_filteredMails.size()) return;
    setSelected(m_filteredMails.at(row));
}

int MailViewModel::selectedRow() const
{
    if (!m_selectedMail) return -1;
    for (qsizetype i = 0; i < m_filteredMails.size(); ++i) {
        if (m_filteredMails.at(i).pk == m_selectedMail->pk) return int(i);
    }
    return -1;
}

void MailViewModel::deleteMail(const StoredMail& mail)
{
    qsizetype position = -1;
    for (qsizetype i = 0; i < m_fetchedMails.size(); ++i) {
        if (m_fetchedMails.at(i).pk == mail.pk) { position = i; break; }
    }
    const auto removed = m_store->remove(MailStore::Selection::byPk, QString::number(mail.pk), [this](const StoredMail& m) {
        // Only the mail's own folder, and only when its id names one inside the folder.
        const QString folderId = externalMailId(m.id.value_or(QString()));
        if (!removeMailFolder(m_mailFolder, folderId))
            printLine(QStringLiteral("No attachment folder removed for mail ") + folderId);
    });
    if (!removed) printLine(removed.error());

    if (position > 0) {
        selectMail(m_fetchedMails.at(position - 1).id);
    } else if (m_fetchedMails.size() <= 1) {
        m_selectedMailID.reset();
        setSelected(std::nullopt);
    } else {
        selectMail(m_fetchedMails.at(1).id);
    }
}

void MailViewModel::deleteSelectedMail()
{
    if (m_selectedMail) deleteMail(*m_selectedMail);
}

bool MailViewModel::handleListKey(int key)
{
    if (key != Qt::Key_Delete && key != Qt::Key_Backspace) return false;
    deleteSelectedMail();
    return true;
}

void MailViewModel::deleteMailbox(const QString& mailbox)
{
    const auto mails = m_store->read(MailStore::Selection::exactMailbox, mailbox);
    if (!mails) printLine(QStringLiteral("Error fetching mails: ") + mails.error());
    else for (const StoredMail& m : *mails) deleteMail(m);
    fetchMails();
}

void MailViewModel::toggleInspector()
{
    m_showRightSidebar = !m_showRightSidebar;
    emit showRightSidebarChanged();
}

void MailViewModel::selectFirstIfUnselected()
{
    if (m_selectedMailID) return;
    for (const StoredMail& m : m_fetchedMails) {
        if (m.mailbox && *m.mailbox == m_selectedMailbox) {
            selectMail(m.id.value_or(QString()));
            return;
        }
    }
    selectMail(QString());
}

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

QString MailViewModel::splitViewFramesKey()
{
    return QStringLiteral("NSSplitView Subview Frames dev.zenk.Zenk:mainSplitViewController");
}

QVariantList MailViewModel::restoredPaneWidths() const
{
    QVariantList widths{-1.0, -1.0};
    const SplitViewRestore restore = restoreSplitViewFrames(UserDefaults::value(splitViewFramesKey()), true);
    for (const auto& [index, size] : restore.dividers) {
        if (index < widths.size() && size > 0) widths[index] = size;
    }
    return widths;
}

void MailViewModel::savePaneFrames(double detailWidth, double inspectorWidth, double height, bool inspectorHidden)
{
    UserDefaults::setValue(splitViewFramesKey(),
                           QStringList{splitViewFrameEntry(0, 0, detailWidth, height, false),
                                       splitViewFrameEntry(detailWidth + 1, 0, inspectorWidth, height, inspectorHidden)});
}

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
