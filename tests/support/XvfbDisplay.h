#pragma once

// A private virtual X server for one test program: Xvfb picks a free display number
// itself (-displayfd), so test programs started together never race for one, and it
// admits only clients holding a cookie from an authority file of its own. Start it in
// main() before the application object exists, since the xcb platform connects to
// $DISPLAY when that object is made.

#include <QString>

#include <expected>
#include <sys/types.h>

namespace zenk::test {

class XvfbDisplay {
public:
    XvfbDisplay() = default;
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // Starts Xvfb with one screen of `geometry` ("WIDTHxHEIGHTxDEPTH"), its cookie file in
    // `folder`, waits until it accepts clients and exports DISPLAY and XAUTHORITY for
    // this process and its children. Returns the display (":N"); the error says why not.
    std::expected<QString, QString> start(const QString& folder, const QString& geometry = QStringLiteral("1280x800x24"));

    // Ends the server and waits for it; also done by the destructor.
    void stop();

    QString display() const { return m_display; }

private:
    pid_t m_pid = 0;
    QString m_display;
};

} // namespace zenk::test
