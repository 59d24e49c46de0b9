/*
 * Checks the CRC routines of crc.h: Modbus CRC-16, CRC-8 by table and bitwise, CCITT CRC-16 and
 * CRC-32, each in a whole-buffer form and a one-byte update form. Local wrappers give every form
 * one signature, CrcFunction, which takes a QByteArray and a start value and returns a quint32, so
 * data-driven rows can carry any of them. The tests compare results with catalogue check values
 * and confirm that an empty buffer returns its start. They also confirm that the byte forms agree
 * with the buffer forms and that a Modbus CRC appended to its frame checks to zero and can be
 * resumed across pieces. The tests run without an application object.
 */
#include "crc.h"

#include <QtTest>

// Widens every CRC result to one type so the catalogue table can hold them all.
using CrcFunction = quint32 (*)(const QByteArray &data, quint32 start);

namespace {

// Reinterprets the array's chars as unsigned bytes for the pointer-and-length API without copying,
// so the pointer is only valid while the array is alive and unchanged.
const quint8 *bytes(const QByteArray &data)
{
    return reinterpret_cast<const quint8 *>(data.constData());
}

quint32 modbus(const QByteArray &d, quint32 s) { return crc16Modbus(bytes(d), d.size(), s); }
quint32 modbusByByte(const QByteArray &d, quint32 s)
{
    // Narrows the shared 32-bit start to 16 bits, so only the low half of a start value reaches
    // the update form.
    quint16 crc = quint16(s);
    for (char c : d)
        crc = crc16ModbusUpdate(crc, quint8(c));
    return crc;
}
// Each wrapper narrows the start to the width of its CRC, so the catalogue rows give starts that
// already fit that width.
quint32 crc8Table(const QByteArray &d, quint32 s) { return crc8(bytes(d), d.size(), quint8(s)); }
quint32 crc8Bits(const QByteArray &d, quint32 s) { return crc8Bitwise(bytes(d), d.size(), quint8(s)); }
quint32 crc8ByByte(const QByteArray &d, quint32 s)
{
    quint8 crc = quint8(s);
    for (char c : d)
        crc = crc8Update(crc, quint8(c));
    return crc;
}
quint32 crc8BitsByByte(const QByteArray &d, quint32 s)
{
    quint8 crc = quint8(s);
    for (char c : d)
        crc = crc8UpdateBitwise(crc, quint8(c));
    return crc;
}
quint32 ccitt(const QByteArray &d, quint32 s) { return crc16Ccitt(bytes(d), d.size(), quint16(s)); }
quint32 ccittByByte(const QByteArray &d, quint32 s)
{
    quint16 crc = quint16(s);
    for (char c : d)
        crc = crc16CcittUpdate(crc, quint8(c));
    return crc;
}
quint32 crc32Buffer(const QByteArray &d, quint32 s) { return crc32(bytes(d), d.size(), s); }
quint32 crc32ByByte(const QByteArray &d, quint32 s)
{
    quint32 crc = s;
    for (char c : d)
        crc = crc32Update(crc, quint8(c));
    return crc;
}

} // namespace

// Lets QTest::addColumn and QFETCH store function pointers in the data table.
Q_DECLARE_METATYPE(CrcFunction)

class TestCrc : public QObject
{
    Q_OBJECT

private slots:
    void catalogueCheckValues_data();
    void catalogueCheckValues();
    void emptyBufferKeepsStart_data();
    void emptyBufferKeepsStart();
    void byteFormsMatchBufferForms_data();
    void byteFormsMatchBufferForms();
    void modbusFrameWithItsCrcGivesZero();
    void modbusContinuesOverPieces();
    void tablesStartWithKnownEntries();
    void crc8TableMatchesBitwiseForEveryStart();
};

void TestCrc::catalogueCheckValues_data()
{
    QTest::addColumn<CrcFunction>("function");
    QTest::addColumn<quint32>("start");
    QTest::addColumn<quint32>("check");

    // Every check value is taken over the nine ASCII digits; the CCITT routine serves two
    // catalogue entries that differ only in their start, 0xFFFF or 0.
    QTest::newRow("CRC-16/MODBUS") << CrcFunction(modbus) << 0xFFFFu << 0x4B37u;
    // The table and bitwise CRC-8 forms must both reach the same check value.
    QTest::newRow("CRC-8/NRSC-5 by table") << CrcFunction(crc8Table) << 0xFFu << 0xF7u;
    QTest::newRow("CRC-8/NRSC-5 bitwise") << CrcFunction(crc8Bits) << 0xFFu << 0xF7u;
    QTest::newRow("CRC-16/IBM-3740") << CrcFunction(ccitt) << 0xFFFFu << 0x29B1u;
    QTest::newRow("CRC-16/XMODEM") << CrcFunction(ccitt) << 0u << 0x31C3u;
    QTest::newRow("CRC-32/MPEG-2") << CrcFunction(crc32Buffer) << 0xFFFFFFFFu << 0x0376E6E7u;
}

void TestCrc::catalogueCheckValues()
{
    QFETCH(CrcFunction, function);
    QFETCH(quint32, start);
    QFETCH(quint32, check);
    QCOMPARE(function("123456789", start), check);
}

void TestCrc::emptyBufferKeepsStart_data()
{
    QTest::addColumn<CrcFunction>("function");
    QTest::addColumn<quint32>("start");

    QTest::newRow("modbus") << CrcFunction(modbus) << 0x1234u;
    QTest::newRow("crc8") << CrcFunction(crc8Table) << 0x5Au;
    QTest::newRow("crc8 bitwise") << CrcFunction(crc8Bits) << 0xA5u;
    QTest::newRow("ccitt") << CrcFunction(ccitt) << 0xBEEFu;
    QTest::newRow("crc32") << CrcFunction(crc32Buffer) << 0xDEADBEEFu;
}

void TestCrc::emptyBufferKeepsStart()
{
    QFETCH(CrcFunction, function);
    QFETCH(quint32, start);
    // With no bytes the routine runs no steps, so the start comes back unchanged at its full
    // width.
    QCOMPARE(function(QByteArray(), start), start);
}

void TestCrc::byteFormsMatchBufferForms_data()
{
    QTest::addColumn<CrcFunction>("buffer");
    QTest::addColumn<CrcFunction>("byByte");
    QTest::addColumn<quint32>("start");

    QTest::newRow("modbus") << CrcFunction(modbus) << CrcFunction(modbusByByte) << 0xFFFFu;
    QTest::newRow("crc8 table") << CrcFunction(crc8Table) << CrcFunction(crc8ByByte) << 0x00u;
    QTest::newRow("crc8 bitwise") << CrcFunction(crc8Bits) << CrcFunction(crc8BitsByByte) << 0xFFu;
    QTest::newRow("ccitt") << CrcFunction(ccitt) << CrcFunction(ccittByByte) << 0x1D0Fu;
    QTest::newRow("crc32") << CrcFunction(crc32Buffer) << CrcFunction(crc32ByByte) << 0u;
}

void TestCrc::byteFormsMatchBufferForms()
{
    QFETCH(CrcFunction, buffer);
    QFETCH(CrcFunction, byByte);
    QFETCH(quint32, start);

    // Since 37 is odd, i*37+11 modulo 256 visits every byte value once in the first 256 bytes (0
    // gives 11, 1 gives 48), and the remaining 44 bytes repeat the start of the cycle.
    QByteArray data;
    for (int i = 0; i < 300; ++i)
        data.append(char((i * 37 + 11) & 0xFF));
    QCOMPARE(byByte(data, start), buffer(data, start));
}

void TestCrc::modbusFrameWithItsCrcGivesZero()
{
    // A function 3 request from unit 1 for one register at address 0, whose CRC is fixed here as
    // 0x0A84.
    const QByteArray body = QByteArray::fromHex("010300000001");
    const quint16 crc = crc16Modbus(bytes(body), body.size(), 0xFFFF);
    QCOMPARE(crc, quint16(0x0A84));

    QByteArray frame = body;
    // Modbus sends its CRC low byte first, so 0x0A84 goes out as 84 then 0a.
    frame.append(char(crc & 0xFF)).append(char(crc >> 8));
    QCOMPARE(frame.toHex(' '), QByteArray("01 03 00 00 00 01 84 0a"));
    // Running the same CRC over the body and its appended CRC leaves zero, which is how a receiver
    // can check a whole frame in one pass.
    QCOMPARE(crc16Modbus(bytes(frame), frame.size(), 0xFFFF), quint16(0));
}

void TestCrc::modbusContinuesOverPieces()
{
    QByteArray image;
    for (int i = 0; i < 1000; ++i)
        image.append(char(i * 7));
    const quint16 whole = crc16Modbus(bytes(image), image.size(), 0xFFFF);
    // Splits at 0 and 1000 leave one piece empty; each split resumes from the first piece's result
    // and must reach the whole-buffer value.
    for (int split : {0, 1, 128, 999, 1000}) {
        const quint16 first = crc16Modbus(bytes(image), split, 0xFFFF);
        QCOMPARE(crc16Modbus(bytes(image) + split, image.size() - split, first), whole);
    }
}

void TestCrc::tablesStartWithKnownEntries()
{
    // A one-byte step from 0 yields the table entry of that byte.
    const quint16 modbusStart[] = {0x0000, 0xC0C1, 0xC181, 0x0140};
    const quint8 crc8Start[] = {0x00, 0x31, 0x62, 0x53};
    for (quint8 i = 0; i < 4; ++i) {
        QCOMPARE(crc16ModbusUpdate(0, i), modbusStart[i]);
        QCOMPARE(crc8Update(0, i), crc8Start[i]);
    }
    // One step on byte 1 from a zero CRC gives the CRC-32 table entry for byte 1.
    QCOMPARE(crc32Update(0, 1), 0x04C11DB7u);
}

void TestCrc::crc8TableMatchesBitwiseForEveryStart()
{
    const QByteArray data = QByteArray::fromHex("00ff7f80123456789abcdef0");
    // Tries all 256 start values, so a table that only matches bitwise for some starts would fail
    // here.
    for (int start = 0; start < 256; ++start)
        QCOMPARE(crc8Table(data, quint32(start)), crc8Bits(data, quint32(start)));
}

QTEST_APPLESS_MAIN(TestCrc)
#include "tst_crc.moc"
