#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <expected>
#include <memory>

namespace zenk {

class SitesViewModel;

// The application's own record about one local site (the favourite flag),
// keyed by the site folder path exactly as the loader writes it (ending "/").
class SiteConfiguration : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool favorite READ favorite WRITE setFavorite NOTIFY favoriteChanged)
    Q_PROPERTY(QString id READ id CONSTANT)

public:
    SiteConfiguration(const QString &id, bool favorite);

    QString id() const { return m_id; }
    bool favorite() const { return m_favorite; }
    // Stores the flag, announces it, then runs favoriteDidChange() (every
    // assignment, also one that keeps the value).
    void setFavorite(bool favorite);
    void favoriteDidChange();

    // Always the shared sites view model; reached on first need, so that readers
    // of the records (the command-line tool) never start one.
    SitesViewModel *sitesViewModel() const;

    // sites.plist: an array of dictionaries, each with "id" (string) and
    // "favorite" (boolean); one bad element fails the whole list.
    static std::expected<QList<std::shared_ptr<SiteConfiguration>>, QString> decodeList(const QByteArray &plist);
    static QByteArray encodeList(const QList<std::shared_ptr<SiteConfiguration>> &records);

signals:
    void favoriteChanged();

private:
    void persist() const;

    bool m_favorite = false;
    QString m_id;
};

} // namespace zenk
