#include "studio/runners/LspFraming.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

namespace zenk::runners {

QByteArray lspFrame(const QJsonValue& payload)
{
    QByteArray body;
    if (payload.isObject()) body = QJsonDocument(payload.toObject()).toJson(QJsonDocument::Compact);
    else if (payload.isArray()) body = QJsonDocument(payload.toArray()).toJson(QJsonDocument::Compact);
    else if (payload.isString()) body = payload.toString().toUtf8();
    else if (payload.isBool()) body = payload.toBool() ? "true" : "false";
    else if (payload.isDouble()) {
        const double v = payload.toDouble();
        body = (v == double(qint64(v))) ? QByteArray::number(qint64(v)) : QByteArray::number(v, 'g', 17);
    } else body = "null";
    return "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray lspExitFrame()
{
    return lspFrame(QJsonObject{{"jsonrpc", "2.0"}, {"method", "exit"}});
}

static QString trimSpacesTabs(QString s)
{
    qsizetype a = 0, b = s.size();
    while (a < b && (s[a] == u' ' || s[a] == u'\t')) ++a;
    while (b > a && (s[b - 1] == u' ' || s[b - 1] == u'\t')) --b;
    return s.mid(a, b - a);
}

LspFrameReader::Output LspFrameReader::feed(const QByteArray& chunk)
{
    Output out;
    m_buffer.append(chunk);
    while (true) {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_buffer.size() > maxHeaderBytes) {
                out.dropped.append(QStringLiteral("header longer than %1 bytes").arg(maxHeaderBytes));
                m_buffer.clear();
            }
            return out;
        }
        if (end > maxHeaderBytes) {
            out.dropped.append(QStringLiteral("header longer than %1 bytes").arg(maxHeaderBytes));
            m_buffer.clear();
            return out;
        }
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString header = decoder.decode(m_buffer.left(end));
        if (decoder.hasError()) {
            out.dropped.append(QStringLiteral("header is not UTF-8"));
            m_buffer.clear();
            return out;
        }
        qint64 length = 0;
        for (const QString& line : header.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
            const qsizetype colon = line.indexOf(u':');
            if (colon <= 0 || colon == line.size() - 1) continue;
            if (trimSpacesTabs(line.left(colon)).compare(QLatin1String("content-length"), Qt::CaseInsensitive) != 0) continue;
            bool ok = false;
            const qint64 value = trimSpacesTabs(line.mid(colon + 1)).toLongLong(&ok);
            length = ok ? value : 0;
        }
        if (length < 0 || length > maxBodyBytes) {
            out.dropped.append(QStringLiteral("Content-Length %1 outside 0..%2").arg(length).arg(maxBodyBytes));
            m_buffer.clear();
            return out;
        }
        const qsizetype bodyStart = end + 4;
        if (m_buffer.size() - bodyStart < length) return out;
        const QByteArray body = m_buffer.mid(bodyStart, length);
        m_buffer.remove(0, bodyStart + length);
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(body, &error);
        if (error.error != QJsonParseError::NoError) continue;
        if (document.isObject()) out.messages.append(document.object());
        else if (document.isArray()) out.messages.append(document.array());
    }
}

} // namespace zenk::runners
