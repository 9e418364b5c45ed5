#pragma once

// Looking at the descriptors a child process holds: a bash script that lists them, and
// an inheritable descriptor for the parent to hold while it starts the child.

#include <QByteArray>
#include <QList>
#include <QString>

namespace zenk::test {

// A bash script (for `bash -c`) that prints the numbers of the descriptors its shell
// holds, separated by blanks; the descriptor of its own folder listing is left out.
QString listDescriptorsScript();

class InheritableDescriptor;

// Whether a listing by that script holds descriptors 0, 1 and 2 only; otherwise `why`
// says what the child held and what the parent's `careless` descriptor is.
bool listsOnlyStandardStreams(const QByteArray& listing, const InheritableDescriptor& careless, QString* why);

// What one of this process's descriptors is ("socket:[1234]", a path), for messages.
QString describeDescriptor(int fd);

// The descriptors of process `pid` (0: this process) that are TCP sockets, IPv4 or
// IPv6, with `port` as their local port: listening sockets and, unless
// `listeningOnly`, the connections accepted on that port.
QList<int> tcpPortDescriptors(quint16 port, qint64 pid = 0, bool listeningOnly = false);

// /dev/null opened at `fd` without close-on-exec, as a careless library would leave a
// descriptor; closed when this ends.
class InheritableDescriptor {
public:
    explicit InheritableDescriptor(int fd = 200);
    ~InheritableDescriptor();
    InheritableDescriptor(const InheritableDescriptor&) = delete;
    InheritableDescriptor& operator=(const InheritableDescriptor&) = delete;

    int fd() const { return m_fd; }
    // Open, and really without close-on-exec.
    bool isInheritable() const;

private:
    int m_fd = -1;
};

} // namespace zenk::test
