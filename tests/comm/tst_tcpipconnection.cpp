#include "tcpipconnection.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

// Each test listens on port 502 of an address of its own in 127.0.11.0/24, so the tests of
// this file and of others can run side by side.

namespace {

// A device on a loopback address: connections complete in the kernel, the test takes them
// with blocking waits.
class Device
{
public:
    explicit Device(const char *address)
    {
        listening = server.listen(QHostAddress(QLatin1String(address)), TcpIpConnection::port);
    }

    // The next accepted connection, or null when none came within the limit.
    QTcpSocket *accept()
    {
        if (!server.hasPendingConnections() && !server.waitForNewConnection(2000))
            return nullptr;
        return server.nextPendingConnection();
    }

    bool listening = false;
    QTcpServer server;
};

// The link as the protocol object holds it: its socket belongs to no thread.
std::unique_ptr<TcpIpConnection> makeLink(const QString &host)
{
    auto link = std::make_unique<TcpIpConnection>(host);
    link->moveToThread(nullptr);
    return link;
}

bool send(QTcpSocket *peer, const QByteArray &bytes)
{
    return peer->write(bytes) == bytes.size() && peer->waitForBytesWritten(2000);
}

// Bytes the peer has sent that the other side has not yet acknowledged.
int unacknowledged(QTcpSocket *peer)
{
    int count = -1;
    ::ioctl(int(peer->socketDescriptor()), TIOCOUTQ, &count);
    return count;
}

// Reads from the link until count bytes have come or two seconds have passed.
QByteArray readFrom(TcpIpConnection &link, int count)
{
    QByteArray bytes;
    QElapsedTimer timer;
    timer.start();
    char buffer[64];
    while (bytes.size() < count && timer.elapsed() < 2000)
        bytes.append(buffer, link.read(buffer, qMin(int(sizeof(buffer)), count - bytes.size())));
    return bytes;
}

QByteArray receive(QTcpSocket *peer, int count)
{
    QByteArray bytes;
    while (bytes.size() < count && (peer->bytesAvailable() > 0 || peer->waitForReadyRead(2000)))
        bytes += peer->read(count - bytes.size());
    return bytes;
}

// A loopback listener whose accept queue is full: the kernel drops further connection
// attempts, so a connect to it is never answered.
class SilentDevice
{
public:
    explicit SilentDevice(const char *address)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(TcpIpConnection::port);
        ::inet_pton(AF_INET, address, &where.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&where), sizeof(where)) != 0 ||
            ::listen(fd, 0) != 0)
            return;
        // Fill the queue until an attempt goes unanswered.
        for (int i = 0; i < 8; ++i) {
            fillers.push_back(std::make_unique<QTcpSocket>());
            fillers.back()->connectToHost(QLatin1String(address), TcpIpConnection::port);
            if (!fillers.back()->waitForConnected(300)) {
                full = true;
                return;
            }
        }
    }
    ~SilentDevice() { ::close(fd); }

    bool full = false;

private:
    int fd = -1;
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
};

} // namespace

class TestTcpIpConnection : public QObject
{
    Q_OBJECT

private slots:
    void newLinkIsClosed();
    void openAndCloseTwice();
    void deviceClosingConnection();
    void closeWithUnsentBytes();
    void unansweredConnect();
    void hostNameFailsAtOnce();
    void addressGroupsAreDecimal_data();
    void addressGroupsAreDecimal();
    void setHost();
    void readWithNothingArriving();
    void readWithMaxZero();
    void readReturnsBufferedBytes();
    void clearDropsArrivedBytes();
    void write();
};

void TestTcpIpConnection::newLinkIsClosed()
{
    auto link = makeLink(QStringLiteral("127.0.11.1"));
    QCOMPARE(link->linkType, int(TcpIp));
    QVERIFY(!link->isOpen());
    char buffer[8];
    QCOMPARE(link->read(buffer, sizeof(buffer)), 0);
    QVERIFY(!link->write("x", 1));
    QVERIFY(link->clear());
    link->close();
    QVERIFY(!link->isOpen());
}

void TestTcpIpConnection::openAndCloseTwice()
{
    Device device("127.0.11.2");
    QVERIFY(device.listening);
    auto link = makeLink(QStringLiteral("127.0.11.2"));

    QVERIFY(link->open());
    QVERIFY(link->isOpen());
    QTcpSocket *peer = device.accept();
    QVERIFY(peer);

    link->close();
    QVERIFY(!link->isOpen());
    QVERIFY(peer->waitForDisconnected(2000));
    link->close();
    QVERIFY(!link->isOpen());

    // The same link connects again after it was closed.
    QVERIFY(link->open());
    QVERIFY(device.accept());
}

void TestTcpIpConnection::deviceClosingConnection()
{
    Device device("127.0.11.3");
    QVERIFY(device.listening);
    auto link = makeLink(QStringLiteral("127.0.11.3"));
    QVERIFY(link->open());
    QTcpSocket *peer = device.accept();
    QVERIFY(peer);

    peer->disconnectFromHost();
    char buffer[8];
    QTRY_VERIFY_WITH_TIMEOUT(link->read(buffer, sizeof(buffer)) == 0 && !link->isOpen(), 2000);

    QVERIFY(link->open());
    QVERIFY(device.accept());
}

void TestTcpIpConnection::closeWithUnsentBytes()
{
    // A device that stops reading leaves bytes queued in the link; closing must still leave
    // a link that connects again.
    Device device("127.0.11.4");
    QVERIFY(device.listening);
    auto link = makeLink(QStringLiteral("127.0.11.4"));
    QVERIFY(link->open());
    QVERIFY(device.accept());

    const QByteArray flood(32 * 1024 * 1024, 'x');
    QVERIFY(link->write(flood.constData(), flood.size()));
    link->close();
    QVERIFY(!link->isOpen());

    QVERIFY(link->open());
    QVERIFY(link->isOpen());
}

void TestTcpIpConnection::unansweredConnect()
{
    SilentDevice device("127.0.11.5");
    QVERIFY(device.full);
    auto link = makeLink(QStringLiteral("127.0.11.5"));

    QElapsedTimer timer;
    timer.start();
    QVERIFY(!link->open());
    const qint64 waited = timer.elapsed();
    QVERIFY2(waited >= 900 && waited < 5000, qPrintable(QString::number(waited)));
    QVERIFY(!link->isOpen());

    timer.start();
    link->close();
    QVERIFY(timer.elapsed() < 500);
    QVERIFY(!link->isOpen());
}

void TestTcpIpConnection::hostNameFailsAtOnce()
{
    Device device("127.0.11.6");
    QVERIFY(device.listening);
    auto link = makeLink(QStringLiteral("device.invalid"));

    QElapsedTimer timer;
    timer.start();
    QVERIFY(!link->open());
    QVERIFY(!link->isOpen());
    link->close();
    QVERIFY2(timer.elapsed() < 500, qPrintable(QString::number(timer.elapsed())));

    // The socket left waiting for a name does not block the next address.
    link->setHost(QStringLiteral("127.0.11.6"));
    QVERIFY(link->open());
    QVERIFY(device.accept());
}

void TestTcpIpConnection::addressGroupsAreDecimal_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("reached");

    QTest::newRow("plain") << "127.0.11.10"
                           << "127.0.11.10";
    // Read as octal these would be 127.0.9.8 and an invalid address.
    QTest::newRow("padded, octal-looking") << "127.000.011.010"
                                           << "127.0.11.10";
    QTest::newRow("padded, not octal") << "127.000.011.009"
                                       << "127.0.11.9";
    QTest::newRow("partly padded") << "127.0.11.011"
                                   << "127.0.11.11";
}

void TestTcpIpConnection::addressGroupsAreDecimal()
{
    QFETCH(QString, typed);
    QFETCH(QString, reached);

    Device device(qPrintable(reached));
    QVERIFY(device.listening);
    auto link = makeLink(typed);
    QVERIFY(link->open());
    QTcpSocket *peer = device.accept();
    QVERIFY(peer);
    QCOMPARE(peer->localAddress(), QHostAddress(reached));
}

void TestTcpIpConnection::setHost()
{
    Device first("127.0.11.12");
    Device second("127.0.11.13");
    QVERIFY(first.listening && second.listening);
    auto link = makeLink(QStringLiteral("127.0.11.12"));
    QVERIFY(link->open());
    QVERIFY(first.accept());
    link->close();

    link->setHost(QStringLiteral("127.0.11.13"));
    QVERIFY(link->open());
    QVERIFY(second.accept());
    QVERIFY(!first.server.waitForNewConnection(0));
}

void TestTcpIpConnection::readWithNothingArriving()
{
    Device device("127.0.11.14");
    QVERIFY(device.listening);
    auto link = makeLink(QStringLiteral("127.0.11.14"));
    QVERIFY(link->open());
    QVERIFY(device.accept());

    char buffer[16];
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(link->read(buffer, sizeof(buffer)), 0);
    const qint64 waited = timer.elapsed();
    QVERIFY2(waited >= 8 && waited < 1000, qPrintable(QString::number(waited)));
    QVERIFY(link->isOpen());
}

void TestTcpIpConnection::readWithMaxZero()
{
    Device device("127.0.11.15");
    QVERIFY(device.listening);
    auto link = makeLink(QStringLiteral("127.0.11.15"));
    QVERIFY(link->open());
    QTcpSocket *peer = device.accept();
    QVERIFY(peer);
    QVERIFY(send(peer, "abc"));

    char buffer[8];
    QCOMPARE(link->read(buffer, 0), 0);
    // Nothing was taken: the bytes are still there.
    QCOMPARE(readFrom(*link, 3), QByteArray("abc"));
}

void TestTcpIpConnection::readReturnsBufferedBytes()
{
    Device device("127.0.11.16");
    QVERIFY(device.listening);
    auto link = makeLink(QStringLiteral("127.0.11.16"));
    QVERIFY(link->open());
    QTcpSocket *peer = device.accept();
    QVERIFY(peer);
    QVERIFY(send(peer, "0123456789"));
    QTRY_COMPARE_WITH_TIMEOUT(unacknowledged(peer), 0, 2000);

    char buffer[16];
    QCOMPARE(link->read(buffer, 4), 4);
    QCOMPARE(QByteArray(buffer, 4), QByteArray("0123"));
    // The rest came with the first chunk; nothing more arrives, yet it must not be held back.
    QCOMPARE(link->read(buffer, sizeof(buffer)), 6);
    QCOMPARE(QByteArray(buffer, 6), QByteArray("456789"));
}

void TestTcpIpConnection::clearDropsArrivedBytes()
{
    Device device("127.0.11.17");
    QVERIFY(device.listening);
    auto link = makeLink(QStringLiteral("127.0.11.17"));
    QVERIFY(link->open());
    QTcpSocket *peer = device.accept();
    QVERIFY(peer);

    QVERIFY(link->clear());

    // A late reply that has reached this host but that no call of the link has taken yet.
    QVERIFY(send(peer, "stale"));
    QTRY_COMPARE_WITH_TIMEOUT(unacknowledged(peer), 0, 2000);
    QVERIFY(link->clear());
    char buffer[16];
    QCOMPARE(link->read(buffer, sizeof(buffer)), 0);

    QVERIFY(send(peer, "fresh"));
    QCOMPARE(readFrom(*link, 5), QByteArray("fresh"));
    QVERIFY(link->isOpen());
}

void TestTcpIpConnection::write()
{
    Device device("127.0.11.18");
    QVERIFY(device.listening);
    auto link = makeLink(QStringLiteral("127.0.11.18"));
    QVERIFY(!link->write("\x01\x02", 2));

    QVERIFY(link->open());
    QTcpSocket *peer = device.accept();
    QVERIFY(peer);
    QByteArray frame;
    for (int i = 0; i < 256; ++i)
        frame += char(i);
    QVERIFY(link->write(frame.constData(), frame.size()));
    QCOMPARE(receive(peer, frame.size()), frame);
}

QTEST_GUILESS_MAIN(TestTcpIpConnection)
#include "tst_tcpipconnection.moc"
