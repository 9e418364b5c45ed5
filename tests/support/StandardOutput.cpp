#include "tests/support/StandardOutput.h"

#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace zenk::test {

StandardOutputCapture::StandardOutputCapture() : m_path(m_folder.filePath(QStringLiteral("stdout")))
{
    std::fflush(stdout);
    const int file = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0)
        return;
    m_saved = ::dup(STDOUT_FILENO);
    ::dup2(file, STDOUT_FILENO);
    ::close(file);
}

StandardOutputCapture::~StandardOutputCapture()
{
    restore();
}

QByteArray StandardOutputCapture::text()
{
    std::fflush(stdout);
    QFile file(m_path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void StandardOutputCapture::restore()
{
    if (m_saved < 0)
        return;
    std::fflush(stdout);
    ::dup2(m_saved, STDOUT_FILENO);
    ::close(m_saved);
    m_saved = -1;
}

} // namespace zenk::test
