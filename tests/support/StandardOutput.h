#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace zenk::test {

// What this process writes to its standard output (where the log goes) from the moment
// this is made until restore() or the end of its life; the output goes to a file
// meanwhile.
class StandardOutputCapture {
public:
    StandardOutputCapture();
    ~StandardOutputCapture();
    StandardOutputCapture(const StandardOutputCapture&) = delete;
    StandardOutputCapture& operator=(const StandardOutputCapture&) = delete;

    QByteArray text();
    void restore();

private:
    QTemporaryDir m_folder;
    QString m_path;
    int m_saved = -1;
};

} // namespace zenk::test
