#include "tcpipconnection.h"

#include <QStringList>
#include <QTcpSocket>

TcpIpConnection::TcpIpConnection(const QString &host)
    : Connection(TcpIp), socket(new QTcpSocket), host(host)
{
    // The socket belongs to no thread, so Qt queues its error signal when a wait
    // times out; without the type registered it warns on every such read.
    qRegisterMetaType<QAbstractSocket::SocketError>();
}

TcpIpConnection::~TcpIpConnection()
{
    delete socket;
}

QString TcpIpConnection::targetHost(const QString &text)
{
    const QStringList groups = text.split(QLatin1Char('.'));
    if (groups.size() != 4)
        return text;
    QStringList decimal;
    for (const QString &group : groups) {
        if (group.isEmpty())
            return text;
        for (const QChar c : group) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return text;
        }
        bool ok = false;
        const uint value = group.toUInt(&ok, 10);
        if (!ok || value > 255)
            return text;
        decimal << QString::number(value);
    }
    return decimal.join(QLatin1Char('.'));
}

bool TcpIpConnection::open()
{
    socket->connectToHost(targetHost(host), port, QIODevice::ReadWrite,
                          QAbstractSocket::AnyIPProtocol);
    // A host name would wait for a lookup result that only an event loop delivers.
    if (socket->state() == QAbstractSocket::ConnectingState)
        return socket->waitForConnected(connectTimeoutMs);
    return socket->state() == QAbstractSocket::ConnectedState;
}

void TcpIpConnection::close()
{
    if (socket->state() == QAbstractSocket::ConnectedState)
        socket->disconnectFromHost();
    // Without an event loop a socket between states (looking up a name, connecting, or closing
    // with bytes the device has not taken) cannot settle, and one left closing would refuse
    // the next connect, so it is ended at once.
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
}

bool TcpIpConnection::isOpen()
{
    return socket->state() == QAbstractSocket::ConnectedState;
}

bool TcpIpConnection::flush()
{
    return socket->flush();
}

bool TcpIpConnection::clear()
{
    socket->readAll();
    // Bytes the kernel holds reach the socket's buffer only during a wait; a late reply to an
    // earlier request must not be taken for the next one.
    if (socket->waitForReadyRead(0))
        socket->readAll();
    return true;
}

bool TcpIpConnection::write(const char *data, int length)
{
    if (!isOpen())
        return false;
    socket->write(data, length);
    return socket->waitForBytesWritten(writeTimeoutMs);
}

int TcpIpConnection::read(char *buffer, int maxLength)
{
    if (maxLength <= 0)
        return 0;
    if (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(readTimeoutMs))
        return 0;
    const qint64 count = socket->read(buffer, maxLength);
    return count > 0 ? int(count) : 0;
}

void TcpIpConnection::moveToThread(QThread *thread)
{
    socket->moveToThread(thread);
}
