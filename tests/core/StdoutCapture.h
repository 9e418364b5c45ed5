#pragma once

// Captures what the code under test prints to stdout (fd 1) while the object lives.
// On restore everything captured is written to the real stdout, so nothing is lost from
// the log (QtTest's own FAIL lines included, when an assertion fails while capturing).

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

class StdoutCapture {
public:
    StdoutCapture()
    {
        m_file.open();
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(m_file.handle(), STDOUT_FILENO);
    }
    ~StdoutCapture() { restore(); }

    // Everything printed so far (stdout stays captured).
    QString text()
    {
        std::fflush(stdout);
        QFile reader(m_file.fileName());
        reader.open(QIODevice::ReadOnly);
        return QString::fromUtf8(reader.readAll());
    }

    void restore()
    {
        if (m_saved < 0)
            return;
        const QByteArray captured = text().toUtf8();
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        m_saved = -1;
        std::fwrite(captured.constData(), 1, size_t(captured.size()), stdout);
        std::fflush(stdout);
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};
