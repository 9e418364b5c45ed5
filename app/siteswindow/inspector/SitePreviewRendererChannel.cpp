#include "siteswindow/inspector/SitePreviewRendererChannel.h"

#include <QCborValue>
#include <QDataStream>
#include <QLocalSocket>

namespace zenk {

SitePreviewRendererChannel::SitePreviewRendererChannel(QLocalSocket *socket, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
{
    m_socket->setParent(this);
    connect(m_socket, &QLocalSocket::readyRead, this, &SitePreviewRendererChannel::readFrames);
    connect(m_socket, &QLocalSocket::disconnected, this, [this] {
        if (!std::exchange(m_closed, true))
            emit closed();
    });
    // Frames that arrived before the channel was made.
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &SitePreviewRendererChannel::readFrames, Qt::QueuedConnection);
}

SitePreviewRendererChannel::~SitePreviewRendererChannel()
{
    m_closed = true;
    m_socket->disconnect(this);
}

void SitePreviewRendererChannel::send(const QCborMap &message)
{
    if (m_closed)
        return;
    QDataStream stream(m_socket);
    stream << message.toCborValue().toCbor();
}

void SitePreviewRendererChannel::close()
{
    m_socket->disconnectFromServer();
}

void SitePreviewRendererChannel::readFrames()
{
    QDataStream stream(m_socket);
    while (!m_closed) {
        stream.startTransaction();
        QByteArray frame;
        stream >> frame;
        if (!stream.commitTransaction())
            return; // the rest of the frame is still on its way
        QCborParserError error;
        const QCborValue value = QCborValue::fromCbor(frame, &error);
        if (error.error != QCborError::NoError || !value.isMap()) {
            // Only our own programs speak here: a frame that is not a message means the
            // stream is out of step, and nothing after it can be trusted.
            m_closed = true;
            m_socket->abort();
            emit closed();
            return;
        }
        emit received(value.toMap());
    }
}

} // namespace zenk
