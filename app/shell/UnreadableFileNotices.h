#pragma once

#include "platform/UnreadableFile.h"

#include <QObject>
#include <QString>

#include <functional>

namespace zenk {

// Tells the user of each state file that did not parse: which file, what the
// application uses instead and where the file's bytes are kept. The core queues its
// reports (platform/UnreadableFile) from the first moment on, before any window or
// notification can be shown; the shell follows them once it can post notices: what
// waits is posted then, later reports as they come. Main thread.
class UnreadableFileNotices : public QObject {
    Q_OBJECT
public:
    using Post = std::function<void(const QString& title, const QString& body)>;

    explicit UnreadableFileNotices(Post post, QObject* parent = nullptr);

    // Posts every report that waits, and from now on each new one.
    void follow();

    // "Zenk could not read <file name>".
    static QString title(const UnreadableFile& file);
    // What is used instead, then where the copy is (or why there is none).
    static QString body(const UnreadableFile& file);

private:
    void postWaiting();

    Post m_post;
    bool m_following = false;
};

} // namespace zenk
