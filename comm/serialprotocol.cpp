/*
 * Holds the shared machinery of a request/reply protocol over one Connection. It keeps a
 * PriorityMutex that serialises exchanges on the bus, request and response buffers, a deadline
 * timer, and an inter-byte time-out matched to the link. openForExchange() opens the link and
 * remembers whether it already was open. sendRequest() sends, and receive() reads chunks against
 * restartDeadline() and remainingTime(). A failed send goes through closeAfterSendFailure().
 */
#include "serialprotocol.h"

#include "connection.h"
#include "error.h"
#include "prioritymutex.h"
#include "serialport.h"
#include "serialportconnection.h"

#include <QMutex>
#include <QWaitCondition>

#include <cstring>

// Defaults are 250 ms per reply, 2 attempts and 50 ms between chunks; the connection is deleted
// here only when ownsConnection is set.
SerialProtocol::SerialProtocol(Connection *connection)
    : QObject(nullptr), m_defaultTimeout(250), m_defaultAttempts(2), interByteTimeout(50),
      connection(connection), ownsConnection(false), mutex(new PriorityMutex)
{
    // Used only by direct blocking calls, from whichever thread makes a request.
    moveToThread(nullptr);
    connection->moveToThread(nullptr);
}

// The link is closed whether or not it is owned; no thread may still wait on the bus mutex.
SerialProtocol::~SerialProtocol()
{
    connection->close();
    delete mutex;
    if (ownsConnection && connection)
        delete connection;
}

void SerialProtocol::setDefaultTimeout(int ms)
{
    m_defaultTimeout = ms;
}

int SerialProtocol::defaultTimeout() const
{
    return m_defaultTimeout;
}

void SerialProtocol::setDefaultAttempts(int n)
{
    // Zero or a negative count becomes one attempt.
    m_defaultAttempts = n > 0 ? n : 1;
}

int SerialProtocol::defaultAttempts() const
{
    return m_defaultAttempts;
}

Error *SerialProtocol::open()
{
    if (connection->isOpen())
        return nullptr;
    return openLink();
}

void SerialProtocol::close()
{
    connection->close();
}

bool SerialProtocol::isOpen() const
{
    return connection->isOpen();
}

void SerialProtocol::pause(int ms)
{
    // A timed wait that nothing signals blocks only the calling thread.
    QMutex mutex;
    QWaitCondition never;
    mutex.lock();
    never.wait(&mutex, ms);
    mutex.unlock();
}

Error *SerialProtocol::deleteError(Error *e)
{
    delete e;
    return nullptr;
}

Error *SerialProtocol::deleteErrorAndPause(Error *e)
{
    // The pause follows only a real error. The result is always null, so a caller can clear its
    // error variable with it.
    if (e) {
        delete e;
        pause(100);
    }
    return nullptr;
}

// copyBytes advances the source and putBytes the destination, so reads through a reply and writes
// into a frame can be chained.
const quint8 *SerialProtocol::copyBytes(const quint8 *source, quint8 *destination, int length)
{
    std::memcpy(destination, source, length);
    return source + length;
}

quint8 *SerialProtocol::putBytes(const quint8 *source, quint8 *destination, int length)
{
    std::memcpy(destination, source, length);
    return destination + length;
}

const quint8 *SerialProtocol::copySwapped16(const quint8 *source, quint8 *destination,
                                            int wordCount)
{
    // Each byte pair is swapped: 12 34 56 78 with wordCount 2 becomes 34 12 78 56.
    for (int i = 0; i < wordCount; ++i) {
        destination[2 * i] = source[2 * i + 1];
        destination[2 * i + 1] = source[2 * i];
    }
    return source + 2 * wordCount;
}

ProtocolError *SerialProtocol::makeProtocolError(int code)
{
    // Protocol codes are offset by two in the text table: code -2 reads entry 0.
    return new ProtocolError(code, QString::fromLatin1(communicationErrorText[code + 2]));
}

ConnectionError *SerialProtocol::makeConnectionError(int code)
{
    return new ConnectionError(code, QString::fromLatin1(communicationErrorText[code]));
}

void SerialProtocol::updateTimeouts()
{
    if (connection->linkType == TcpIp) {
        interByteTimeout = 100;
        return;
    }
    // A slow line needs the time of about 28 characters between two chunks of one reply.
    // The port opened, so its rate is one the line accepted and above 0.
    if (auto *serial = dynamic_cast<SerialPortConnection *>(connection))
        interByteTimeout = qMax(2800000 / serial->port->baudRate(), 50);
}

void SerialProtocol::lockBus(bool priority)
{
    if (priority)
        mutex->lockPriority();
    else
        mutex->lock();
}

void SerialProtocol::unlockBus()
{
    mutex->unlock();
}

Error *SerialProtocol::openForExchange()
{
    wasOpen = connection->isOpen();
    if (wasOpen)
        return nullptr;
    return openLink();
}

Error *SerialProtocol::openLink()
{
    if (!connection->open())
        return makeConnectionError(ConnectionError::CouldNotOpenPort);
    updateTimeouts();
    return nullptr;
}

bool SerialProtocol::sendRequest(int length)
{
    // Input left from an earlier exchange is dropped first, so it is not read as this reply.
    connection->clear();
    return connection->write(reinterpret_cast<const char *>(request), length);
}

int SerialProtocol::receive(int offset, int maxLength)
{
    return connection->read(reinterpret_cast<char *>(response + offset), maxLength);
}

void SerialProtocol::closeAfterSendFailure()
{
    if (wasOpen)
        connection->close();
    wasOpen = false;
}

void SerialProtocol::finishExchange() {}

void SerialProtocol::restartDeadline(int ms)
{
    timer.start();
    deadline = ms;
}

int SerialProtocol::remainingTime() const
{
    // With restartDeadline(250) and 300 ms gone, the difference is -50, reported as 0.
    const qint64 left = deadline - timer.elapsed();
    return left > 0 ? int(left) : 0;
}
