#ifndef CONNECTION_H
#define CONNECTION_H

class QThread;

enum LinkType { Serial = 0, TcpIp = 1 };

// A byte link to a device, driven by a protocol object with blocking calls.
//
// Return rules shared by every link:
// - open() is called only on a link that is not open; true when it is usable.
// - close() is harmless on a link that is not open.
// - write() is true only when every byte was sent.
// - read() returns at most maxLength bytes that have arrived, after a short wait
//   at most; 0 when none arrived and 0 on a failure, never negative.
// - clear() drops every byte received and not yet read.
class Connection
{
public:
    virtual ~Connection() = default;
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() = 0;
    virtual bool flush() = 0;
    virtual bool clear() = 0;
    virtual bool write(const char *data, int length) = 0;
    virtual int read(char *buffer, int maxLength) = 0;
    // Hands the link's Qt objects, if any, to the given thread (null: to none).
    virtual void moveToThread(QThread *thread) = 0;

    int linkType;

protected:
    explicit Connection(LinkType type) : linkType(type) {}
};

#endif // CONNECTION_H
