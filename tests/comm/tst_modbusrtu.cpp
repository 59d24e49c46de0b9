/*
 * Unit tests for the Modbus RTU framing: a ProtocolProbe around ModbusRtu builds request frames,
 * predicts reply lengths, accumulates the CRC and checks replies, with most cases in data-driven
 * tables whose columns and checks come from the shared framing-case helpers. Each of these tests
 * wraps the same scripted link in a fresh probe. The last two tests instead put a real ModbusRtu
 * on a serial-port connection and check that port settings reach the underlying port.
 */
#include "framingcases.h"
#include "modbusrtu.h"
#include "protocolprobe.h"
#include "scriptedconnection.h"
#include "serialport.h"
#include "serialportconnection.h"
#include "serialsettings.h"

#include <QtTest>

using RtuProbe = ProtocolProbe<ModbusRtu>;

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Returns 2 * count bytes holding 0, 1, 2 and so on, so each register's bytes can be told apart;
// for 64 registers that is 0 to 127, which all fit in a char.
QByteArray registers(int count)
{
    QByteArray data;
    for (int i = 0; i < 2 * count; ++i)
        data.append(char(i));
    return data;
}

} // namespace

class TestModbusRtu : public QObject
{
    Q_OBJECT

private slots:
    void builtFrames_data();
    void builtFrames();
    void writeOf64Registers();
    void adjustResponseLength_data();
    void adjustResponseLength();
    void exceptionReply();
    void checksumOverChunks_data();
    void checksumOverChunks();
    void replyChecks_data();
    void replyChecks();
    void portSettingsReachTheSerialLink();
    void nullPortSettingsChangeNothing();

private:
    // QtTest runs every slot on one object, so this link is shared by all probes built from it.
    ScriptedConnection link{Serial};
};

void TestModbusRtu::builtFrames_data()
{
    addBuiltFrameColumns();

    QTest::newRow("report slave id")
        << 17 << 0 << 0 << QByteArray() << hex("01 11 C0 2C") << int(Modbus::UnknownLength);
    // Expected reply length 7 is unit, function, byte count, two data bytes and two CRC bytes;
    // each extra register adds 2, giving 9 below.
    QTest::newRow("read one holding register")
        << 3 << 0 << 1 << QByteArray() << hex("01 03 00 00 00 01 84 0A") << 7;
    QTest::newRow("read block number and CRC registers")
        << 3 << 0xEE70 << 2 << QByteArray() << hex("01 03 EE 70 00 02 F0 F8") << 9;
    QTest::newRow("read two holding registers from 16")
        << 3 << 0x10 << 2 << QByteArray() << hex("01 03 00 10 00 02 C5 CE") << 9;
    QTest::newRow("read one input register")
        << 4 << 0 << 1 << QByteArray() << hex("01 04 00 00 00 01 31 CA") << 7;
    // A write reply echoes unit, function, start and count plus the CRC, so its length stays 8
    // whatever the register count.
    QTest::newRow("write one register")
        << 16 << 0xEE70 << 1 << hex("12 34") << hex("01 10 EE 70 00 01 02 12 34 AE 19") << 8;
    QTest::newRow("write two registers to 16")
        << 16 << 0x10 << 2 << hex("12 34 56 78") << hex("01 10 00 10 00 02 04 12 34 56 78 89 97")
        << 8;
}

void TestModbusRtu::builtFrames()
{
    RtuProbe rtu(&link);
    verifyBuiltFrame(rtu);
}

void TestModbusRtu::writeOf64Registers()
{
    RtuProbe rtu(&link);
    const QByteArray data = registers(64);
    // 137 = unit 1 + function 1 + start 2 + count 2 + byte count 1 + 128 data + CRC 2.
    QCOMPARE(rtu.buildWriteMultipleRegisters(1, 0xEE80, 64, data.constData()), 137);
    const QByteArray frame = rtu.requestBytes(137);
    // Byte 6 is the byte count, 64 registers times 2 = 0x80, and the data follows it.
    QCOMPARE(quint8(frame[6]), quint8(0x80));
    QCOMPARE(frame.mid(7, 128), data);
}

void TestModbusRtu::adjustResponseLength_data()
{
    addAdjustedLengthColumns();

    const int unknown = Modbus::UnknownLength;
    QTest::newRow("one byte tells nothing") << hex("01") << 7 << 7;
    // A function byte with its high bit set marks an exception, whose reply is unit, function,
    // code and two CRC bytes, so 5 replaces the expected length.
    QTest::newRow("exception flag gives 5") << hex("01 83") << 7 << 5;
    QTest::newRow("exception flag, length unknown") << hex("01 91") << unknown << 5;
    QTest::newRow("known length kept") << hex("01 03 02") << 7 << 7;
    QTest::newRow("function 17 before its byte count") << hex("01 11") << unknown << unknown;
    // Function 17's length comes from its byte count once the third byte arrives: 3 header bytes +
    // 26 + 2 CRC = 31; a count of 0 gives 5.
    QTest::newRow("function 17 byte count 26") << hex("01 11 1A") << unknown << 31;
    QTest::newRow("function 17 byte count 0") << hex("01 11 00") << unknown << 5;
    QTest::newRow("other function keeps unknown") << hex("01 03 02") << unknown << unknown;
}

void TestModbusRtu::adjustResponseLength()
{
    RtuProbe rtu(&link);
    verifyAdjustedLength(rtu);
}

void TestModbusRtu::exceptionReply()
{
    RtuProbe rtu(&link);
    const QByteArray reply = hex("01 83 02 C0 F1");
    rtu.resetChecksum();
    rtu.setResponse(reply);
    // The CRC is fed over the whole reply, CRC bytes included, and checksumValid then reports a
    // match.
    rtu.updateChecksum(rtu.response, reply.size());
    QVERIFY(rtu.checksumValid());
    // The exception code is the byte after a flagged function byte; a normal function 3 reply
    // yields 0.
    QCOMPARE(rtu.exceptionCode(), 2);

    rtu.setResponse(hex("01 03 02 12 34 B5 33"));
    QCOMPARE(rtu.exceptionCode(), 0);
}

void TestModbusRtu::checksumOverChunks_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("split");
    QTest::addColumn<bool>("valid");

    QTest::newRow("intact, one chunk") << hex("01 03 02 12 34 B5 33") << 7 << true;
    QTest::newRow("intact, two chunks") << hex("01 03 02 12 34 B5 33") << 3 << true;
    QTest::newRow("CRC byte changed") << hex("01 03 02 12 34 B5 34") << 3 << false;
    QTest::newRow("data byte changed") << hex("01 03 02 12 35 B5 33") << 5 << false;
    // Swapping the two CRC bytes must fail, so the CRC's byte order counts, not only its value.
    QTest::newRow("CRC bytes swapped") << hex("01 03 02 12 34 33 B5") << 7 << false;
}

void TestModbusRtu::checksumOverChunks()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, split);
    QFETCH(bool, valid);

    RtuProbe rtu(&link);
    rtu.resetChecksum();
    const auto *bytes = reinterpret_cast<const quint8 *>(reply.constData());
    // Feeding the reply in two parts must give the same result as one call, so the CRC state
    // carries over between updateChecksum calls until resetChecksum.
    rtu.updateChecksum(bytes, split);
    rtu.updateChecksum(bytes + split, reply.size() - split);
    QCOMPARE(rtu.checksumValid(), valid);
}

void TestModbusRtu::replyChecks_data()
{
    addReplyCheckColumns();

    QTest::newRow("function 3 accepted")
        << 3 << 0 << 1 << hex("01 03 02 12 34 B5 33") << true << hex("12 34");
    QTest::newRow("function 3 one byte short")
        << 3 << 0 << 1 << hex("01 03 02 12 34 B5") << false << QByteArray();
    QTest::newRow("function 3 other unit")
        << 3 << 0 << 1 << hex("02 03 02 12 34 00 00") << false << QByteArray();
    QTest::newRow("function 3 byte count differs")
        << 3 << 0 << 1 << hex("01 03 03 12 34 00 00") << false << QByteArray();
    QTest::newRow("function 3 answered as function 4")
        << 3 << 0 << 1 << hex("01 04 02 12 34 00 00") << false << QByteArray();
    QTest::newRow("function 4 accepted")
        << 4 << 0xEE70 << 2 << hex("01 04 04 AA BB CC DD 3F 20") << true << hex("AA BB CC DD");
    QTest::newRow("function 16 accepted")
        << 16 << 0xEE70 << 1 << hex("01 10 EE 70 00 01 35 3A") << true << QByteArray();
    QTest::newRow("function 16 start differs")
        << 16 << 0xEE70 << 1 << hex("01 10 EE 71 00 01 00 00") << false << QByteArray();
    QTest::newRow("function 16 count differs")
        << 16 << 0xEE70 << 1 << hex("01 10 EE 70 00 02 00 00") << false << QByteArray();
    // A write echo must be exactly its expected length; one trailing byte is enough to reject it.
    QTest::newRow("function 16 one byte long")
        << 16 << 0xEE70 << 1 << hex("01 10 EE 70 00 01 35 3A 00") << false << QByteArray();
    QTest::newRow("function 17 accepted")
        << 17 << 0 << 0 << hex("01 11 03 01 02 03 ED 2C") << true << hex("01 02 03");
    // The byte count says 2 but three data bytes follow, so the reply is rejected.
    QTest::newRow("function 17 longer than its byte count")
        << 17 << 0 << 0 << hex("01 11 02 01 02 03 ED 2C") << false << QByteArray();
    QTest::newRow("function 17 other unit")
        << 17 << 0 << 0 << hex("02 11 03 01 02 03 00 00") << false << QByteArray();
}

void TestModbusRtu::replyChecks()
{
    RtuProbe rtu(&link);
    verifyReplyCheck(rtu);
}

void TestModbusRtu::portSettingsReachTheSerialLink()
{
    // Builds a ModbusRtu on a real serial-port connection rather than the scripted link, so the
    // settings can be read back from serial.port.
    SerialPortConnection serial(QStringLiteral("ttyQL-none"));
    ModbusRtu rtu(&serial);
    SerialSettings settings;
    settings.baudRate = 19200;
    settings.parity = 2;
    settings.stopBits = 2;
    rtu.setPortSettings(&settings);
    QCOMPARE(serial.port->baudRate(), 19200);
    // Parity and stop bits are compared as the plain ints set in SerialSettings.
    QCOMPARE(serial.port->parity(), 2);
    QCOMPARE(serial.port->stopBits(), 2);
}

void TestModbusRtu::nullPortSettingsChangeNothing()
{
    SerialPortConnection serial(QStringLiteral("ttyQL-none"));
    serial.port->setBaudRate(57600);
    ModbusRtu rtu(&serial);
    // A null settings pointer must leave the baud rate set before the protocol was built.
    rtu.setPortSettings(nullptr);
    QCOMPARE(serial.port->baudRate(), 57600);
}

// Runs the tests without a GUI application; the moc include is needed because the Q_OBJECT class
// is declared in this source file.
QTEST_GUILESS_MAIN(TestModbusRtu)
#include "tst_modbusrtu.moc"
