/*
 * Checks how the worker fills a device description from replies of any length, over TCP and RTU,
 * against a simulated device. Each harness first reads a full description whose bytes all differ
 * from the payload under test, then reads the payload, so fields the second reply does not reach
 * still show the first device's values. The helpers build the bytes sent and the expected record
 * side by side: a counting payload makes each byte its offset plus one, and afterCountingPayload
 * lays the matching values over firstDevice. Two more tests check that an unanswered read gives
 * one error after two attempts, and that a refused read leaves the worker's record unchanged.
 */
#include "netthreadharness.h"

#include <QtTest>

// The simulated device listens on port 502 of this address only.
static const char *const Address = "127.0.21.1";

namespace {

// Which fields a reply of a given length reaches.
enum Field
{
    // Each value is its own bit, so several fields can be passed together, as versions = Soft |
    // Hard | Boot does below.
    Soft = 1,
    Hard = 2,
    Boot = 4,
    Cpu = 8,
    Serial = 16,
    Maker = 32,
    Type = 64,
};

// The bytes a0, a1, ... b9: a first device whose every field differs from
// what the payloads under test carry.
QByteArray firstPayload()
{
    QByteArray bytes;
    // Twenty-six bytes is the full layout; byte i is 0xA0 + i, so the pair at offsets 2 and 3
    // reads low byte first as the date 0xA3A2.
    for (int i = 0; i < 26; ++i)
        bytes.append(char(0xA0 + i));
    return bytes;
}

DeviceDescription firstDevice()
{
    DeviceDescription d;
    // Offsets 0 to 11 hold three versions of two bytes and a date each, 12 to 15 the cpu, 16 to 19
    // the serial and 20 to 21 the date of manufacture. Bytes 22 and 23 (0xB6, 0xB7) reach no
    // field; maker and type are bytes 24 and 25.
    d.soft = {0xA0, 0xA1, PackedDate(0xA3A2)};
    d.hard = {0xA4, 0xA5, PackedDate(0xA7A6)};
    d.boot = {0xA8, 0xA9, PackedDate(0xABAA)};
    d.cpu = 0xAFAEADAC;
    d.serial = qint32(0xB3B2B1B0);
    d.dateOfManufacture = PackedDate(0xB5B4);
    d.manufacturer = 0xB8;
    d.type = 0xB9;
    return d;
}

// Bytes 01, 02, ... 1a, then ee up to the length.
QByteArray countingPayload(int length)
{
    QByteArray bytes;
    // Past the 26 bytes of the layout every byte is 0xEE, so a field read from there would show
    // that value.
    for (int i = 0; i < length; ++i)
        bytes.append(char(i < 26 ? i + 1 : 0xEE));
    return bytes;
}

// The first device with the fields of a counting payload laid over it; the
// date of manufacture comes from the two bytes at dateAt.
DeviceDescription afterCountingPayload(int fields, int dateAt)
{
    DeviceDescription d = firstDevice();
    if (fields & Soft)
        d.soft = {0x01, 0x02, PackedDate(0x0403)};
    if (fields & Hard)
        d.hard = {0x05, 0x06, PackedDate(0x0807)};
    if (fields & Boot)
        d.boot = {0x09, 0x0A, PackedDate(0x0C0B)};
    if (fields & Cpu)
        d.cpu = 0x100F0E0D;
    if (fields & Serial)
        d.serial = 0x14131211;
    // The pair at dateAt holds dateAt + 1 and dateAt + 2; for 20 that gives 21 | 22 << 8 = 0x1615,
    // for 4 it gives 0x0605.
    if (dateAt >= 0)
        d.dateOfManufacture = PackedDate(quint16((dateAt + 1) | (dateAt + 2) << 8));
    if (fields & Maker)
        d.manufacturer = 0x19;
    if (fields & Type)
        d.type = 0x1A;
    return d;
}

} // namespace

class TestNetThreadRead : public QObject
{
    Q_OBJECT

private slots:
    void replyFillsTheFieldsItReaches_data();
    void replyFillsTheFieldsItReaches();
    void unansweredReadReportsOneError();
    void failedReadKeepsEarlierValues();
};

void TestNetThreadRead::replyFillsTheFieldsItReaches_data()
{
    QTest::addColumn<NetThreadHarness::Link>("link");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("expected");

    const auto tcp = NetThreadHarness::Tcp;
    // Records are compared through the harness's text form, so a failing row prints every field.
    const auto fields = [](int taken, int dateAt) {
        return NetThreadHarness::fields(afterCountingPayload(taken, dateAt));
    };
    const int versions = Soft | Hard | Boot;
    const int wide = versions | Cpu | Serial;
    // A reply of 5 bytes reaches Soft alone, and one of 21 reaches up to Serial but no date. The
    // shorter rows also take a date from an earlier pair: 7 bytes take it from offset 4, and 20
    // bytes from offset 16.
    QTest::newRow("empty") << tcp << countingPayload(0) << fields(0, -1);
    QTest::newRow("2 bytes") << tcp << countingPayload(2) << fields(0, -1);
    QTest::newRow("3 bytes") << tcp << countingPayload(3) << fields(0, 0);
    QTest::newRow("4 bytes") << tcp << countingPayload(4) << fields(0, 0);
    QTest::newRow("5 bytes") << tcp << countingPayload(5) << fields(Soft, -1);
    QTest::newRow("6 bytes") << tcp << countingPayload(6) << fields(Soft, -1);
    QTest::newRow("7 bytes") << tcp << countingPayload(7) << fields(Soft, 4);
    QTest::newRow("20 bytes") << tcp << countingPayload(20) << fields(versions | Cpu, 16);
    QTest::newRow("21 bytes") << tcp << countingPayload(21) << fields(wide, -1);
    QTest::newRow("23 bytes") << tcp << countingPayload(23) << fields(wide, 20);
    QTest::newRow("24 bytes") << tcp << countingPayload(24) << fields(wide, 20);
    QTest::newRow("25 bytes") << tcp << countingPayload(25) << fields(wide | Maker, 20);
    QTest::newRow("26 bytes") << tcp << countingPayload(26) << fields(wide | Maker | Type, 20);
    QTest::newRow("255 bytes") << tcp << countingPayload(255) << fields(wide | Maker | Type, 20);
    QTest::newRow("26 bytes over RTU")
        << NetThreadHarness::Rtu << countingPayload(26) << fields(wide | Maker | Type, 20);

    // Every byte is taken as it is; all-ones is not replaced by 0.
    DeviceDescription ones;
    // Serial is signed, so its all-ones value is -1.
    ones.soft = ones.hard = ones.boot = {0xFF, 0xFF, PackedDate(0xFFFF)};
    ones.cpu = 0xFFFFFFFF;
    ones.serial = -1;
    ones.dateOfManufacture = PackedDate(0xFFFF);
    ones.manufacturer = 0xFF;
    ones.type = 255;
    QTest::newRow("all ones") << tcp << QByteArray(26, char(0xFF))
                              << NetThreadHarness::fields(ones);
}

void TestNetThreadRead::replyFillsTheFieldsItReaches()
{
    QFETCH(NetThreadHarness::Link, link);
    QFETCH(QByteArray, payload);
    QFETCH(QString, expected);

    NetThreadHarness h(Address);
    QString error;
    QVERIFY2(h.listen(link, &error), qPrintable(error));
    h.configure(link);
    h.thread.reqDevDescript();
    // The first read sets every field to a value the payload never carries, so any field the
    // second read leaves alone stays visibly different.
    QVERIFY(h.sim.setDescription(firstPayload()));
    QVERIFY(h.run());
    QCOMPARE(h.events, QStringList{"Description"});
    QCOMPARE(NetThreadHarness::fields(h.descriptions.last()),
             NetThreadHarness::fields(firstDevice()));

    QVERIFY(h.sim.setDescription(payload));
    QVERIFY(h.run());
    QCOMPARE(h.events, QStringList({"Description", "Description"}));
    QCOMPARE(NetThreadHarness::fields(h.descriptions.last()), expected);
    // One request per run; the second read was not repeated.
    QCOMPARE(h.requests(), QStringList({"I", "I"}));
}

void TestNetThreadRead::unansweredReadReportsOneError()
{
    NetThreadHarness h(Address);
    QString error;
    QVERIFY2(h.listen(NetThreadHarness::Tcp, &error), qPrintable(error));
    QVERIFY(h.addFault("noreply"));
    h.configure(NetThreadHarness::Tcp);
    h.thread.reqDevDescript();
    QVERIFY(h.run());
    // Only the worker's last failure is reported, not one error per attempt.
    QCOMPARE(h.events, QStringList{"ErrMsg: Timeout"});
    // Both attempts reached the device.
    QCOMPARE(h.requests(), QStringList({"I", "I"}));
}

void TestNetThreadRead::failedReadKeepsEarlierValues()
{
    NetThreadHarness h(Address);
    QString error;
    QVERIFY2(h.listen(NetThreadHarness::Tcp, &error), qPrintable(error));
    h.configure(NetThreadHarness::Tcp);
    h.thread.reqDevDescript();
    QVERIFY(h.sim.setDescription(firstPayload()));
    QVERIFY(h.run());
    QCOMPARE(h.events, QStringList{"Description"});

    QVERIFY(h.sim.setDescription(countingPayload(26)));
    // The device answers the description request with exception 4 instead of the counting payload.
    QVERIFY(h.addFault("function=17,exception=4"));
    QVERIFY(h.run());
    QCOMPARE(h.events, QStringList({"Description", "ErrMsg: Modbus: unrecoverable error"}));
    // The record the first read handed on is the worker's own; the failed
    // read left it as the first device described it.
    QVERIFY(h.lastDescription);
    QCOMPARE(NetThreadHarness::fields(*h.lastDescription), NetThreadHarness::fields(firstDevice()));
}

// Runs every slot above under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestNetThreadRead)
#include "tst_netthread_read.moc"
