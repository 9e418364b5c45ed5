#include "shell/UnreadableFileNotices.h"

#include "platform/AppEvents.h"

#include <QFileInfo>

namespace zenk {

UnreadableFileNotices::UnreadableFileNotices(Post post, QObject* parent) : QObject(parent), m_post(std::move(post)) {}

void UnreadableFileNotices::follow()
{
    if (!m_following) {
        m_following = true;
        // Reports come from whichever thread read the file: they are taken here, on
        // this object's thread.
        connect(&AppEvents::shared(), &AppEvents::notified, this,
                [this](const QString& name, const QVariantMap&) {
                    if (name == unreadableFileNotification)
                        postWaiting();
                },
                Qt::QueuedConnection);
    }
    postWaiting();
}

void UnreadableFileNotices::postWaiting()
{
    for (const UnreadableFile& file : takeUnreadableFileReports())
        m_post(title(file), body(file));
}

QString UnreadableFileNotices::title(const UnreadableFile& file)
{
    return QStringLiteral("Zenk could not read %1").arg(QFileInfo(file.path).fileName());
}

QString UnreadableFileNotices::body(const UnreadableFile& file)
{
    if (file.copyPath.isEmpty())
        return QStringLiteral("%1 %2 could not be kept aside (%3) and is left as it is.")
            .arg(file.reset, file.path, file.keepError);
    return QStringLiteral("%1 The file as it was is kept in %2.").arg(file.reset, file.copyPath);
}

} // namespace zenk
