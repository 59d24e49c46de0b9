/*
 * Table-driven tests of the Modbus TCP framing: built requests, their transaction identifiers, the
 * reply length worked out from a partial reply, exception codes and the acceptance of replies.
 * TcpProbe puts ModbusTcp inside the shared ProtocolProbe and makes its transactionId public to
 * the tests. The column helpers and verify functions from framingcases.h run the rows, so each
 * _data function here only fills the table for the test of the same name. Every probe talks
 * through the one ScriptedConnection member, link. Each expected frame starts with the seven-byte
 * header: identifier, protocol identifier, the count of bytes after those first six, and the unit.
 */
#include "framingcases.h"
#include "modbustcp.h"
#include "protocolprobe.h"
#include "scriptedconnection.h"

#include <QtTest>

// Makes transactionId public so the identifier tests can read the counter and preset it.
class TcpProbe : public ProtocolProbe<ModbusTcp>
{
public:
    using ProtocolProbe<ModbusTcp>::ProtocolProbe;
    using ModbusTcp::transactionId;
};

namespace {

// Turns the readable byte strings of the tables into raw bytes; QByteArray::fromHex skips the
// spaces between pairs.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

} // namespace

class TestModbusTcp : public QObject
{
    Q_OBJECT

private slots:
    void builtFrames_data();
    void builtFrames();
    void writeOf64Registers();
    void everyFrameTakesTheNextIdentifier();
    void identifierWrapsToZero();
    void adjustResponseLength_data();
    void adjustResponseLength();
    void exceptionCode_data();
    void exceptionCode();
    void replyChecks_data();
    void replyChecks();

private:
    ScriptedConnection link;
};

void TestModbusTcp::builtFrames_data()
{
    addBuiltFrameColumns();

    // Function 17 carries no address or count, so its length field is 2 (unit and function), and
    // the reply length stays unknown until the reply's byte count arrives.
    QTest::newRow("report slave id")
        << 17 << 0 << 0 << QByteArray() << hex("00 01 00 00 00 02 01 11")
        << int(Modbus::UnknownLength);
    // Reply length is 7 header bytes, then function, byte count and two registers of two bytes: 7
    // + 1 + 1 + 4 = 13. The length field 6 covers unit, function, address and count.
    QTest::newRow("read block number and CRC registers")
        << 3 << 0xEE70 << 2 << QByteArray() << hex("00 01 00 00 00 06 01 03 EE 70 00 02") << 13;
    QTest::newRow("read two holding registers from 16")
        << 3 << 0x10 << 2 << QByteArray() << hex("00 01 00 00 00 06 01 03 00 10 00 02") << 13;
    // One register gives 7 + 1 + 1 + 2 = 11.
    QTest::newRow("read one input register")
        << 4 << 0 << 1 << QByteArray() << hex("00 01 00 00 00 06 01 04 00 00 00 01") << 11;
    // Length field 0x0B = 11 covers unit, function, address, count, byte count 04 and four data
    // bytes; the reply only echoes address and count, 7 + 1 + 2 + 2 = 12.
    QTest::newRow("write two registers to 16")
        << 16 << 0x10 << 2 << hex("12 34 56 78")
        << hex("00 01 00 00 00 0B 01 10 00 10 00 02 04 12 34 56 78") << 12;
}

void TestModbusTcp::builtFrames()
{
    TcpProbe tcp(&link);
    verifyBuiltFrame(tcp);
}

void TestModbusTcp::writeOf64Registers()
{
    TcpProbe tcp(&link);
    QByteArray data;
    for (int i = 0; i < 128; ++i)
        data.append(char(0xFF - i));
    // 64 registers take 128 data bytes: 7 header + function + address 2 + count 2 + byte count 1 +
    // 128 = 141 bytes built.
    QCOMPARE(tcp.buildWriteMultipleRegisters(1, 0xEE80, 64, data.constData()), 141);
    const QByteArray frame = tcp.requestBytes(141);
    // The length field counts everything after the first six bytes: 141 - 6 = 135 = 0x87.
    QCOMPARE(frame.mid(4, 2).toHex(), QByteArray("0087"));
    // Byte 12 is the byte count, 128 = 0x80, which still fits in one byte; the data follows
    // unchanged from byte 13.
    QCOMPARE(quint8(frame[12]), quint8(0x80));
    QCOMPARE(frame.mid(13), data);
}

void TestModbusTcp::everyFrameTakesTheNextIdentifier()
{
    TcpProbe tcp(&link);
    tcp.buildReportSlaveId(1);
    // A fresh probe raises its counter before use, so its first frame carries 1.
    QCOMPARE(tcp.requestBytes(2).toHex(), QByteArray("0001"));
    tcp.buildReadHoldingRegisters(1, 0, 1);
    QCOMPARE(tcp.requestBytes(2).toHex(), QByteArray("0002"));
    QCOMPARE(tcp.transactionId, quint16(2));
}

void TestModbusTcp::identifierWrapsToZero()
{
    TcpProbe tcp(&link);
    // Preset so that the next frame takes 0xFFFF and the one after rolls over to 0.
    tcp.transactionId = 0xFFFE;
    tcp.buildReportSlaveId(1);
    QCOMPARE(tcp.requestBytes(2).toHex(), QByteArray("ffff"));
    tcp.buildReportSlaveId(1);
    QCOMPARE(tcp.requestBytes(2).toHex(), QByteArray("0000"));
}

void TestModbusTcp::adjustResponseLength_data()
{
    addAdjustedLengthColumns();

    const int unknown = Modbus::UnknownLength;
    // Without the function byte nothing can be derived, so the length passed in, 13, stays.
    QTest::newRow("seven bytes tell nothing") << hex("00 01 00 00 00 03 01") << 13 << 13;
    // A function byte with its high bit set marks an exception reply: 7 + function + code = 9.
    // This replaces even a known length.
    QTest::newRow("exception flag gives 9") << hex("00 01 00 00 00 03 01 83") << 13 << 9;
    QTest::newRow("exception flag, length unknown")
        << hex("00 01 00 00 00 03 01 91") << unknown << 9;
    QTest::newRow("known length kept") << hex("00 01 00 00 00 07 01 03 04") << 13 << 13;
    // For function 17 the length comes from the byte count at offset 8, so it stays unknown until
    // that byte is there. With 0x1A = 26 it becomes 7 + 1 + 1 + 26 = 35.
    QTest::newRow("function 17 before its byte count")
        << hex("00 01 00 00 00 1D 01 11") << unknown << unknown;
    QTest::newRow("function 17 byte count 26")
        << hex("00 01 00 00 00 1D 01 11 1A") << unknown << 35;
    // Function 16 needs no byte count, because its echo is 12 bytes long.
    QTest::newRow("function 16 gives 12") << hex("00 01 00 00 00 06 01 10") << unknown << 12;
    QTest::newRow("function 3 byte count 4") << hex("00 01 00 00 00 07 01 03 04") << unknown << 13;
    QTest::newRow("function 4 before its byte count")
        << hex("00 01 00 00 00 07 01 04") << unknown << unknown;
    // A function with no rule of its own leaves the length as it was given.
    QTest::newRow("other function keeps unknown")
        << hex("00 01 00 00 00 06 01 05 00") << unknown << unknown;
}

void TestModbusTcp::adjustResponseLength()
{
    TcpProbe tcp(&link);
    verifyAdjustedLength(tcp);
}

void TestModbusTcp::exceptionCode_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("code");

    QTest::newRow("exception 2") << hex("00 01 00 00 00 03 01 83 02") << 2;
    QTest::newRow("exception 11") << hex("00 01 00 00 00 03 01 90 0B") << 11;
    QTest::newRow("normal reply") << hex("00 01 00 00 00 05 01 03 02 12 34") << 0;
}

void TestModbusTcp::exceptionCode()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, code);

    TcpProbe tcp(&link);
    tcp.setResponse(reply);
    QCOMPARE(tcp.exceptionCode(), code);
    // TCP frames carry no checksum, and all three replies pass the check, exception or not.
    QVERIFY(tcp.checksumValid());
}

void TestModbusTcp::replyChecks_data()
{
    addReplyCheckColumns();

    // The probe builds one frame first, so the reply must carry identifier 1.
    QTest::newRow("function 3 accepted")
        << 3 << 0xEE70 << 2 << hex("00 01 00 00 00 07 01 03 04 12 34 56 78") << true
        << hex("12 34 56 78");
    // Identifier 0 does not match the request's identifier, so the reply is refused.
    QTest::newRow("function 3 older identifier")
        << 3 << 0xEE70 << 2 << hex("00 00 00 00 00 07 01 03 04 12 34 56 78") << false
        << QByteArray();
    // Length field 8 claims one byte more than the seven that follow it.
    QTest::newRow("function 3 length field too large")
        << 3 << 0xEE70 << 2 << hex("00 01 00 00 00 08 01 03 04 12 34 56 78") << false
        << QByteArray();
    // Unit 02 differs from the unit 1 that the request was built for.
    QTest::newRow("function 3 other unit")
        << 3 << 0xEE70 << 2 << hex("00 01 00 00 00 07 02 03 04 12 34 56 78") << false
        << QByteArray();
    // Byte count 5 against four data bytes.
    QTest::newRow("function 3 byte count differs")
        << 3 << 0xEE70 << 2 << hex("00 01 00 00 00 07 01 03 05 12 34 56 78") << false
        << QByteArray();
    QTest::newRow("function 4 accepted")
        << 4 << 0 << 1 << hex("00 01 00 00 00 05 01 04 02 AB CD") << true << hex("AB CD");
    QTest::newRow("function 16 accepted")
        << 16 << 0xEE70 << 1 << hex("00 01 00 00 00 06 01 10 EE 70 00 01") << true << QByteArray();
    // Length field 7 against the six bytes that the echo holds.
    QTest::newRow("function 16 length field 7")
        << 16 << 0xEE70 << 1 << hex("00 01 00 00 00 07 01 10 EE 70 00 01") << false << QByteArray();
    // The echoed register count 2 differs from the 1 requested.
    QTest::newRow("function 16 echo differs")
        << 16 << 0xEE70 << 1 << hex("00 01 00 00 00 06 01 10 EE 70 00 02") << false << QByteArray();
    QTest::newRow("function 17 accepted")
        << 17 << 0 << 0 << hex("00 01 00 00 00 06 01 11 03 0A 0B 0C") << true << hex("0A 0B 0C");
    // A protocol identifier other than 0 still passes.
    QTest::newRow("function 17 protocol identifier 1")
        << 17 << 0 << 0 << hex("00 01 00 01 00 06 01 11 03 0A 0B 0C") << true << hex("0A 0B 0C");
    QTest::newRow("function 17 older identifier")
        << 17 << 0 << 0 << hex("00 00 00 00 00 06 01 11 03 0A 0B 0C") << false << QByteArray();
    // Byte count 2, but three data bytes follow.
    QTest::newRow("function 17 longer than its byte count")
        << 17 << 0 << 0 << hex("00 01 00 00 00 06 01 11 02 0A 0B 0C") << false << QByteArray();
}

void TestModbusTcp::replyChecks()
{
    TcpProbe tcp(&link);
    tcp.buildReportSlaveId(1);
    verifyReplyCheck(tcp);
}

QTEST_GUILESS_MAIN(TestModbusTcp)
#include "tst_modbustcp.moc"
