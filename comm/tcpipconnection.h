#ifndef TCPIPCONNECTION_H
#define TCPIPCONNECTION_H

#include "connection.h"

#include <QString>

class QTcpSocket;

// The TCP link to a device's port 502, used without an event loop: every wait is one of the
// socket's own blocking waits with a fixed limit.
//
// - open() waits at most 1000 ms for the connection; only IP addresses connect, a host name
//   fails at once. In a dotted address of four groups each group is decimal, so the zeros
//   that the address field pads with ("192.168.001.010") do not turn it octal.
// - write() waits at most 30000 ms for the bytes to go out.
// - read() returns bytes that have arrived at once and waits at most 10 ms when none have.
// - clear() drops every byte that has arrived, also those the system still holds for us.
// - close() never waits: a socket that cannot close at once is aborted.
class TcpIpConnection : public Connection
{
public:
    explicit TcpIpConnection(const QString &host);
    ~TcpIpConnection() override;
    TcpIpConnection(const TcpIpConnection &) = delete;
    TcpIpConnection &operator=(const TcpIpConnection &) = delete;

    bool open() override;
    void close() override;
    bool isOpen() override;
    bool flush() override;
    bool clear() override;
    bool write(const char *data, int length) override;
    int read(char *buffer, int maxLength) override;
    void moveToThread(QThread *thread) override;

    // Takes effect at the next open().
    void setHost(const QString &host) { this->host = host; }

    static constexpr quint16 port = 502;
    static constexpr int connectTimeoutMs = 1000;
    static constexpr int writeTimeoutMs = 30000;
    static constexpr int readTimeoutMs = 10;

private:
    // The address to connect to: four dotted decimal groups rewritten without leading
    // zeros, any other text unchanged.
    static QString targetHost(const QString &text);

    QTcpSocket *socket;
    QString host;
};

#endif // TCPIPCONNECTION_H
