/*
 * Checks the protocol layer shared by the Modbus TCP and RTU classes: defaults and their limits,
 * how opening a link sets the inter-byte time-out, when a failed send closes the link, the
 * deadline clock, the error factories and the byte helpers. Most tests run a probe over a scripted
 * connection that counts opens, closes and thread moves and can be told to fail opens, so a test
 * can see what the protocol asked of its link. The last two tests show that destroying the
 * protocol closes its link and deletes it only when the protocol owns it.
 */
#include "error.h"
#include "modbusrtu.h"
#include "modbustcp.h"
#include "prioritymutex.h"
#include "protocolprobe.h"
#include "scriptedconnection.h"
#include "serialport.h"
#include "serialportconnection.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

using TcpProbe = ProtocolProbe<ModbusTcp>;
using RtuProbe = ProtocolProbe<ModbusRtu>;

namespace {

// Tells whether the protocol object deleted its link.
class WatchedConnection : public ScriptedConnection
{
public:
    // The flag belongs to the test and must outlive the connection, since the destructor writes to
    // it.
    explicit WatchedConnection(bool *destroyed) : destroyed(destroyed) {}
    ~WatchedConnection() override { *destroyed = true; }

private:
    bool *destroyed;
};

} // namespace

class TestSerialProtocol : public QObject
{
    Q_OBJECT

private slots:
    void newObjectsStartFromTheDefaults_data();
    void newObjectsStartFromTheDefaults();
    void defaultAttempts_data();
    void defaultAttempts();
    void defaultTimeoutHasNoLowerBound();
    void openingATcpLinkSetsInterByteTimeout();
    void openingASerialLinkSetsInterByteTimeout_data();
    void openingASerialLinkSetsInterByteTimeout();
    void linkFoundOpenKeepsTheTimeouts();
    void linkThatWillNotOpen();
    void sendFailureClosesOnlyALinkOpenBefore_data();
    void sendFailureClosesOnlyALinkOpenBefore();
    void remainingTimeIsNeverNegative();
    void errorFactories_data();
    void errorFactories();
    void plainErrorHasTypeZero();
    void deleteErrorAcceptsNull();
    void byteCopies();
    void pauseBlocksForItsTime();
    void deleteErrorAndPause();
    void destructorClosesButKeepsTheLink();
    void destructorDeletesAnOwnedLink();
};

void TestSerialProtocol::newObjectsStartFromTheDefaults_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::newRow("tcp") << true;
    QTest::newRow("rtu") << false;
}

void TestSerialProtocol::newObjectsStartFromTheDefaults()
{
    QFETCH(bool, tcp);

    ScriptedConnection link;
    // The link is given the current thread first, so that the checks below show the protocol's
    // constructor moving it away again.
    link.moveToThread(QThread::currentThread());
    std::unique_ptr<Modbus> protocol;
    int interByteTimeout = 0;
    bool ownsConnection = true;
    if (tcp) {
        auto *probe = new TcpProbe(&link);
        // The two probe types differ, so each branch reads the probe-only fields before handing
        // the object to the base-class pointer.
        interByteTimeout = probe->interByteTimeout;
        ownsConnection = probe->ownsConnection;
        protocol.reset(probe);
    } else {
        auto *probe = new RtuProbe(&link);
        interByteTimeout = probe->interByteTimeout;
        ownsConnection = probe->ownsConnection;
        protocol.reset(probe);
    }
    // Both protocols start with a default time-out of 250, 2 attempts and an inter-byte time-out
    // of 50, and do not own the link they were given.
    QCOMPARE(protocol->defaultTimeout(), 250);
    QCOMPARE(protocol->defaultAttempts(), 2);
    QCOMPARE(interByteTimeout, 50);
    QVERIFY(!ownsConnection);
    // Neither the object nor its link belongs to a thread.
    QCOMPARE(protocol->thread(), nullptr);
    // Two moves are seen, and the last one left the link with no thread; building the protocol
    // never opens the link.
    QCOMPARE(link.moveToThreadCalls, 2);
    QCOMPARE(link.movedTo, nullptr);
    QVERIFY(!link.isOpen());
    QCOMPARE(link.openCalls, 0);
}

void TestSerialProtocol::defaultAttempts_data()
{
    QTest::addColumn<int>("attempts");
    QTest::addColumn<int>("stored");
    // Attempt counts below 1, zero or negative, are stored as 1, and larger values are kept.
    QTest::newRow("zero") << 0 << 1;
    QTest::newRow("negative") << -3 << 1;
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("five") << 5 << 5;
}

void TestSerialProtocol::defaultAttempts()
{
    QFETCH(int, attempts);
    QFETCH(int, stored);

    ScriptedConnection link;
    ModbusTcp tcp(&link);
    tcp.setDefaultAttempts(attempts);
    QCOMPARE(tcp.defaultAttempts(), stored);
}

void TestSerialProtocol::defaultTimeoutHasNoLowerBound()
{
    ScriptedConnection link;
    ModbusTcp tcp(&link);
    // Unlike the attempt count, the default time-out is stored as given, zero and negative values
    // included.
    tcp.setDefaultTimeout(0);
    QCOMPARE(tcp.defaultTimeout(), 0);
    tcp.setDefaultTimeout(-5);
    QCOMPARE(tcp.defaultTimeout(), -5);
}

void TestSerialProtocol::openingATcpLinkSetsInterByteTimeout()
{
    ScriptedConnection link(TcpIp);
    TcpProbe probe(&link);
    std::unique_ptr<Error> error(probe.openForExchange());
    QVERIFY(!error);
    QVERIFY(link.isOpen());
    QVERIFY(!probe.wasOpen);
    // Opening a TCP link raises the inter-byte time-out from 50 to 100, whether the open comes
    // through openForExchange or plain open; wasOpen stays false because the probe opened the link
    // itself.
    QCOMPARE(probe.interByteTimeout, 100);

    ScriptedConnection other(TcpIp);
    TcpProbe direct(&other);
    error.reset(direct.open());
    QVERIFY(!error);
    QCOMPARE(direct.interByteTimeout, 100);
}

void TestSerialProtocol::openingASerialLinkSetsInterByteTimeout_data()
{
    QTest::addColumn<int>("baudRate");
    QTest::addColumn<int>("interByteTimeout");
    QTest::newRow("4800") << 4800 << 583;
    QTest::newRow("9600") << 9600 << 291;
    QTest::newRow("19200") << 19200 << 145;
    QTest::newRow("38400") << 38400 << 72;
    QTest::newRow("57600 raised to 50") << 57600 << 50;
    QTest::newRow("115200 raised to 50") << 115200 << 50;
}

void TestSerialProtocol::openingASerialLinkSetsInterByteTimeout()
{
    QFETCH(int, baudRate);
    QFETCH(int, interByteTimeout);

    SerialPortConnection serial(QStringLiteral("ttyQL-none"));
    // The rate is set on the port directly, with no settings record, so updateTimeouts must take
    // it from the port.
    serial.port->setBaudRate(baudRate);
    RtuProbe probe(&serial);
    probe.updateTimeouts();
    QCOMPARE(probe.interByteTimeout, interByteTimeout);
}

void TestSerialProtocol::linkFoundOpenKeepsTheTimeouts()
{
    ScriptedConnection link(TcpIp);
    // The link is open before the probe exists, so openForExchange records wasOpen, makes no
    // second open call and leaves the inter-byte time-out at 50.
    link.open();
    TcpProbe probe(&link);
    std::unique_ptr<Error> error(probe.openForExchange());
    QVERIFY(!error);
    QVERIFY(probe.wasOpen);
    QCOMPARE(link.openCalls, 1);
    QCOMPARE(probe.interByteTimeout, 50);
}

void TestSerialProtocol::linkThatWillNotOpen()
{
    ScriptedConnection link(TcpIp);
    // Two failures are scripted because both calls in the braced list try to open; the list
    // evaluates them left to right before the loop body runs.
    link.failOpens(2);
    TcpProbe probe(&link);
    for (Error *e : {probe.openForExchange(), probe.open()}) {
        std::unique_ptr<Error> error(e);
        QVERIFY(error);
        QCOMPARE(error->typeId(), int(ConnectionError::TypeId));
        QCOMPARE(error->code, int(ConnectionError::CouldNotOpenPort));
        QCOMPARE(error->message, QStringLiteral("Could not open port"));
    }
    QVERIFY(!link.isOpen());
    QCOMPARE(probe.interByteTimeout, 50);
}

void TestSerialProtocol::sendFailureClosesOnlyALinkOpenBefore_data()
{
    QTest::addColumn<bool>("openBefore");
    QTest::addColumn<bool>("openAfter");
    // A link that was open before the exchange is closed after a failed send, while one the
    // exchange opened stays open; wasOpen is false afterwards either way.
    QTest::newRow("link open before the exchange") << true << false;
    QTest::newRow("link opened by the exchange") << false << true;
}

void TestSerialProtocol::sendFailureClosesOnlyALinkOpenBefore()
{
    QFETCH(bool, openBefore);
    QFETCH(bool, openAfter);

    ScriptedConnection link;
    if (openBefore)
        link.open();
    TcpProbe probe(&link);
    std::unique_ptr<Error> error(probe.openForExchange());
    QVERIFY(!error);
    probe.closeAfterSendFailure();
    QCOMPARE(link.isOpen(), openAfter);
    QVERIFY(!probe.wasOpen);
}

void TestSerialProtocol::remainingTimeIsNeverNegative()
{
    ScriptedConnection link;
    TcpProbe probe(&link);
    // A deadline already in the past reads as 0 remaining rather than a negative count; a fresh
    // deadline of 10000 reads at most 10000 and, in a test that runs promptly, above 9000.
    probe.restartDeadline(-100);
    QCOMPARE(probe.remainingTime(), 0);
    probe.restartDeadline(10000);
    QVERIFY(probe.remainingTime() > 9000);
    QVERIFY(probe.remainingTime() <= 10000);
}

void TestSerialProtocol::errorFactories_data()
{
    QTest::addColumn<bool>("protocol");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("typeId");
    QTest::addColumn<QString>("message");

    // Protocol errors share type id 0x1000 and connection errors 0x1010; each error's code is the
    // factory argument, and the code picks the message.
    QTest::newRow("timeout") << true << 0 << 0x1000 << "Timeout";
    QTest::newRow("invalid checksum") << true << 1 << 0x1000 << "Invalid checksum";
    QTest::newRow("invalid response format") << true << 2 << 0x1000 << "Invalid response format";
    QTest::newRow("could not open port") << false << 0 << 0x1010 << "Could not open port";
    QTest::newRow("port error") << false << 1 << 0x1010 << "Port error";
}

void TestSerialProtocol::errorFactories()
{
    QFETCH(bool, protocol);
    QFETCH(int, code);
    QFETCH(int, typeId);
    QFETCH(QString, message);

    std::unique_ptr<Error> error(protocol
                                     ? static_cast<Error *>(SerialProtocol::makeProtocolError(code))
                                     : SerialProtocol::makeConnectionError(code));
    QCOMPARE(error->typeId(), typeId);
    QCOMPARE(error->code, code);
    QCOMPARE(error->message, message);
}

void TestSerialProtocol::plainErrorHasTypeZero()
{
    const Error error(3, QStringLiteral("x"));
    QCOMPARE(error.typeId(), 0);
}

void TestSerialProtocol::deleteErrorAcceptsNull()
{
    // deleteError returns null both for a null argument and after deleting a real error, so
    // assigning its result back leaves the pointer null.
    QCOMPARE(SerialProtocol::deleteError(nullptr), nullptr);
    QCOMPARE(SerialProtocol::deleteError(SerialProtocol::makeProtocolError(0)), nullptr);
}

void TestSerialProtocol::byteCopies()
{
    const quint8 source[4] = {0x12, 0x34, 0x56, 0x78};
    quint8 destination[4] = {};

    // copyBytes advances the source: it copies 3 bytes and returns source + 3, and the fourth
    // destination byte stays 0.
    QCOMPARE(SerialProtocol::copyBytes(source, destination, 3), source + 3);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(destination), 4).toHex(), QByteArray("12345600"));

    quint8 put[4] = {};
    // putBytes advances the destination instead and returns put + 2.
    QCOMPARE(SerialProtocol::putBytes(source, put, 2), put + 2);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(put), 4).toHex(), QByteArray("12340000"));

    quint8 swapped[4] = {};
    // The count is in 16-bit words, so two words swap each byte pair, turning 12 34 56 78 into 34
    // 12 78 56, and the source pointer moves on by 4 bytes.
    QCOMPARE(SerialProtocol::copySwapped16(source, swapped, 2), source + 4);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(swapped), 4).toHex(), QByteArray("34127856"));
}

void TestSerialProtocol::pauseBlocksForItsTime()
{
    QElapsedTimer timer;
    timer.start();
    // pause blocks the calling thread for at least the given time; only that lower bound is
    // checked.
    SerialProtocol::pause(40);
    QVERIFY2(timer.elapsed() >= 40, qPrintable(QString::number(timer.elapsed())));
}

void TestSerialProtocol::deleteErrorAndPause()
{
    QElapsedTimer timer;
    timer.start();
    // deleteErrorAndPause deletes the error, waits at least 100 and then returns null.
    QCOMPARE(SerialProtocol::deleteErrorAndPause(SerialProtocol::makeProtocolError(0)), nullptr);
    QVERIFY2(timer.elapsed() >= 100, qPrintable(QString::number(timer.elapsed())));
}

void TestSerialProtocol::destructorClosesButKeepsTheLink()
{
    ScriptedConnection link;
    {
        ModbusRtu rtu(&link);
        // The link is opened after the protocol was built, yet the protocol's destructor still
        // closes it exactly once; the link itself survives on the stack.
        link.open();
    }
    QVERIFY(!link.isOpen());
    QCOMPARE(link.closeCalls, 1);
}

void TestSerialProtocol::destructorDeletesAnOwnedLink()
{
    bool destroyed = false;
    auto *link = new WatchedConnection(&destroyed);
    auto *probe = new TcpProbe(link);
    // Ownership is off by default, so the test turns it on; with it on, deleting the protocol
    // deletes the link too.
    probe->ownsConnection = true;
    delete probe;
    QVERIFY(destroyed);
}

QTEST_GUILESS_MAIN(TestSerialProtocol)
#include "tst_serialprotocol.moc"
