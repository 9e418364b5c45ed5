#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace zenk {

bool isMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void reportBlockingWait(const char* what)
{
#ifdef ZENK_TEST_BUILD
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread() && app->inherits("QGuiApplication")
        && !QCoreApplication::closingDown())
        qWarning("%s %s", kGuiThreadWaitPrefix, what);
#else
    (void)what;
#endif
}

void moveToMainThread(QObject* object)
{
    if (QCoreApplication* app = QCoreApplication::instance(); app && object->thread() != app->thread())
        object->moveToThread(app->thread());
}

void releaseOnMainThread(QObject* object)
{
    if ((QCoreApplication::closingDown() || !QCoreApplication::instance()) && object->thread() == QThread::currentThread())
        delete object;
    else
        object->deleteLater();
}

void runOnMain(std::function<void()> job)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(job), Qt::QueuedConnection);
    else
        job();
}

void runOnMainBlocking(const std::function<void()>& job)
{
    if (isMainThread()) {
        job();
        return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), job, Qt::BlockingQueuedConnection);
}

} // namespace zenk
