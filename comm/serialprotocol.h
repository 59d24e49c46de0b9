#ifndef SERIALPROTOCOL_H
#define SERIALPROTOCOL_H

#include <QElapsedTimer>
#include <QObject>

class Connection;
class ConnectionError;
class Error;
class PriorityMutex;
class ProtocolError;

// Base of the protocol objects: the request and reply buffers, the time-out and retry
// settings, the bus lock and the link, and the steps of one exchange. The object belongs to
// no thread; whichever thread makes a request drives it by blocking calls.
class SerialProtocol : public QObject
{
    Q_OBJECT

public:
    enum
    {
        BufferSize = 1024
    };

    // The link is not owned and must outlive the object; the destructor closes it.
    explicit SerialProtocol(Connection *connection);
    ~SerialProtocol() override;

    // Stored unchanged, without a lower bound.
    void setDefaultTimeout(int ms);
    int defaultTimeout() const;
    // At least 1.
    void setDefaultAttempts(int n);
    int defaultAttempts() const;

    // Opens the link unless it is open already; "Could not open port" when it will not.
    Error *open();
    void close();
    bool isOpen() const;

    static void pause(int ms);
    // Both return null, so that a pointer can be reset in the same statement.
    static Error *deleteError(Error *e);
    static Error *deleteErrorAndPause(Error *e);
    // Copy length bytes; the first returns source + length, the second destination + length.
    static const quint8 *copyBytes(const quint8 *source, quint8 *destination, int length);
    static quint8 *putBytes(const quint8 *source, quint8 *destination, int length);
    // Copies wordCount 16-bit words with their two bytes exchanged; returns the source end.
    static const quint8 *copySwapped16(const quint8 *source, quint8 *destination, int wordCount);
    static ProtocolError *makeProtocolError(int code);
    static ConnectionError *makeConnectionError(int code);

protected:
    // Sends the first requestLength bytes of request and collects and checks one reply.
    virtual Error *exchange(int requestLength, int expectedLength) = 0;
    // Derives interByteTimeout from the link; runs only when this object opened the link.
    virtual void updateTimeouts();

    void lockBus(bool priority);
    void unlockBus();
    Error *openForExchange();
    // Drops stale input, then writes the frame; true only when all of it went out.
    bool sendRequest(int length);
    // Reads into response at offset; the caller keeps offset + maxLength within the buffer.
    int receive(int offset, int maxLength);
    // A link that was open before this exchange is closed, so the next attempt reopens it.
    void closeAfterSendFailure();
    void finishExchange();
    void restartDeadline(int ms);
    // Milliseconds left until the deadline, never negative.
    int remainingTime() const;

    quint8 request[BufferSize];
    quint8 response[BufferSize];
    int m_defaultTimeout;
    int m_defaultAttempts;
    int responseTimeout = 0;
    int interByteTimeout;
    int attemptsLeft = 0;
    Connection *connection;
    // Nothing sets it; when true, the destructor deletes the link.
    bool ownsConnection;
    PriorityMutex *mutex;
    bool wasOpen = false;
    QElapsedTimer timer;
    int deadline = 0;
    int received = 0;

private:
    Error *openLink();
};

#endif // SERIALPROTOCOL_H
