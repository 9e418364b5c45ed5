#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

namespace zenk::runners {

// One LSP base-protocol message for the server: "Content-Length: N\r\n\r\n" and the body.
// An object or array is written as compact JSON, a text as itself, a number as its decimal
// text, a Bool as true/false, null or undefined as "null".
QByteArray lspFrame(const QJsonValue& payload);
// The exit notification written before the server is terminated.
QByteArray lspExitFrame();

// Cuts the server's output into messages across chunk boundaries. Bounds: a header longer
// than 8 KiB without its end, or a Content-Length above 64 MiB or below 0, drops
// everything buffered (with a reason for the log) so a broken server cannot make the
// application hold unbounded memory; a header that is not UTF-8 drops the buffer too.
class LspFrameReader {
public:
    static constexpr qsizetype maxHeaderBytes = 8 * 1024;
    static constexpr qint64 maxBodyBytes = 64LL * 1024 * 1024;

    struct Output {
        QList<QJsonValue> messages;   // parsed bodies (objects or arrays), in order
        QStringList dropped;          // why buffered output was discarded, for the log
    };
    Output feed(const QByteArray& chunk);
    qsizetype buffered() const { return m_buffer.size(); }

private:
    QByteArray m_buffer;
};

} // namespace zenk::runners
