#pragma once

#include <QCborMap>
#include <QLatin1String>
#include <QObject>

class QLocalSocket;

namespace zenk {

// One end of the link between the application and its page-renderer program: messages
// are CBOR maps, each written as one length-prefixed frame on a local socket. Takes
// ownership of the socket. Main thread.
//
// The application sends {type: "load", seq, url[, html]} (html: load this text with url
// as its base) and {type: "snapshot", seq}. The renderer answers a load with
// {type: "navigation", seq, ok, url} (url: where the page ended up) and a snapshot with
// {type: "snapshot", seq[, png]} (no png: no picture could be taken).
class SitePreviewRendererChannel : public QObject
{
    Q_OBJECT
public:
    static constexpr QLatin1String typeKey{"type"};
    static constexpr QLatin1String seqKey{"seq"};
    static constexpr QLatin1String urlKey{"url"};
    static constexpr QLatin1String htmlKey{"html"};
    static constexpr QLatin1String okKey{"ok"};
    static constexpr QLatin1String pngKey{"png"};
    static constexpr QLatin1String load{"load"};
    static constexpr QLatin1String navigation{"navigation"};
    static constexpr QLatin1String snapshot{"snapshot"};

    explicit SitePreviewRendererChannel(QLocalSocket *socket, QObject *parent = nullptr);
    ~SitePreviewRendererChannel() override;

    void send(const QCborMap &message);
    QLocalSocket *socket() const { return m_socket; }
    // Drops the connection; closed() follows.
    void close();

signals:
    void received(const QCborMap &message);
    // The other end went away (or the stream broke); nothing more is received.
    void closed();

private:
    void readFrames();

    QLocalSocket *m_socket;
    bool m_closed = false;
};

} // namespace zenk
