#ifndef SCRIPTEDCONNECTION_H
#define SCRIPTEDCONNECTION_H

#include "connection.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>

#include <atomic>

// A link that plays a script instead of talking to a device. It records every write and
// answers each successful write with the next scripted reply, whose chunks become readable
// one after another on the link's own clock. Bytes that arrive after a clear() stay, as on
// a real line, so a late reply can meet the next request. Not thread-safe: one thread at a
// time drives it, except that any thread may hold and release the replies.
class ScriptedConnection : public Connection
{
public:
    struct Chunk
    {
        QByteArray bytes;
        // After the write for the first chunk, after the chunk before for the others.
        int delayMs = 0;
    };

    explicit ScriptedConnection(LinkType type = TcpIp);

    // Queues the reply to the next write that has none yet; an empty list is no reply.
    void addReply(const QList<Chunk> &chunks);
    void addReply(const QByteArray &bytes, int delayMs = 0);
    // The next count calls of open() or write() fail.
    void failOpens(int count);
    void failWrites(int count);
    // While held, no reply becomes readable; on release every chunk whose time has come
    // arrives at once. Lets a test keep a request waiting on the bus for as long as it needs.
    void holdReplies();
    void releaseReplies();

    bool open() override;
    void close() override;
    bool isOpen() override;
    bool flush() override;
    bool clear() override;
    bool write(const char *data, int length) override;
    int read(char *buffer, int maxLength) override;
    void moveToThread(QThread *thread) override;

    // Every write, failed ones included.
    QList<QByteArray> writes;
    int openCalls = 0;
    int closeCalls = 0;
    int clearCalls = 0;
    int moveToThreadCalls = 0;
    QThread *movedTo = nullptr;

private:
    struct Arrival
    {
        qint64 dueMs;
        QByteArray bytes;
    };

    // Moves every chunk whose time has come into the input.
    void collect();

    QElapsedTimer m_clock;
    QList<QList<Chunk>> m_replies;
    QList<Arrival> m_onTheWay;
    QByteArray m_input;
    int m_openFailures = 0;
    int m_writeFailures = 0;
    bool m_open = false;
    std::atomic<bool> m_held{false};
};

#endif // SCRIPTEDCONNECTION_H
