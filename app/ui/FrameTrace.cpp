#include "FrameTrace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickWindow>

#include <fcntl.h>
#include <unistd.h>

namespace zenk {

namespace {

class FrameTracer : public QObject {
public:
    FrameTracer(int fd, QObject* parent) : QObject(parent), m_fd(fd) { m_clock.start(); }
    ~FrameTracer() override { ::close(m_fd); }

    void trace(QQuickWindow* window)
    {
        if (window->property(tracedKey).toBool())
            return;
        window->setProperty(tracedKey, true);
        // The native id is fixed once the window is shown; frames are swapped on the
        // render thread, which must not ask the window for it.
        const quintptr id = window->winId();
        const int fd = m_fd;
        const QElapsedTimer clock = m_clock;
        connect(window, &QQuickWindow::frameSwapped, this, [fd, id, clock] {
            // One write per line on a descriptor opened for appending: lines of windows
            // rendered on different threads never mix.
            const QByteArray line = QByteArray::number(quint64(id), 16) + ' ' + QByteArray::number(clock.elapsed()) + '\n';
            [[maybe_unused]] const auto written = ::write(fd, line.constData(), size_t(line.size()));
        }, Qt::DirectConnection);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose || event->type() == QEvent::Show)
            if (auto* window = qobject_cast<QQuickWindow*>(watched))
                trace(window);
        return false;
    }

private:
    static constexpr const char* tracedKey = "_zenk_frame_traced";
    int m_fd;
    QElapsedTimer m_clock;
};

} // namespace

bool installFrameTrace(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    auto* tracer = new FrameTracer(fd, QCoreApplication::instance());
    for (QWindow* window : QGuiApplication::allWindows())
        if (auto* quick = qobject_cast<QQuickWindow*>(window); quick && quick->isVisible())
            tracer->trace(quick);
    QCoreApplication::instance()->installEventFilter(tracer);
    return true;
}

} // namespace zenk
