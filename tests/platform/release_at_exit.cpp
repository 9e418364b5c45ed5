// Ends its application object while a queued call that never ran holds the last pointer
// to a shared main-thread object. Exits 0 when the object was deleted, 1 when it was not;
// a release that posts its deletion then waits forever on the event queue's lock.
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

namespace {
bool deleted = false;

struct Watched : QObject {
    ~Watched() override { deleted = true; }
};
} // namespace

int main(int argc, char** argv)
{
    {
        QCoreApplication app(argc, argv);
        std::shared_ptr<Watched> held = zenk::sharedOnMainThread(new Watched);
        QMetaObject::invokeMethod(&app, [held] {}, Qt::QueuedConnection);
    }
    return deleted ? 0 : 1;
}
