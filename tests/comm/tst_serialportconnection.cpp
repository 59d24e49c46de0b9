/*
 * Checks how a serial link to a named port behaves when the port cannot be opened, which settings
 * reach the port, and the text and name helpers that the serial settings and link offer. Each test
 * builds its own link with no device behind it, so every result comes from the link's own state
 * and the port's stored settings rather than from traffic. Where a test needs the inter-byte
 * time-out that follows from the port's baud rate, a Modbus RTU probe is laid over the link.
 */
#include "error.h"
#include "modbusrtu.h"
#include "protocolprobe.h"
#include "serialport.h"
#include "serialportconnection.h"
#include "serialsettings.h"

#include <QtTest>

#include <memory>

class TestSerialPortConnection : public QObject
{
    Q_OBJECT

private slots:
    void newLink();
    void closedLink();
    void setSettings_data();
    void setSettings();
    void interByteTimeout_data();
    void interByteTimeout();
    void portThatWillNotOpen();
    void settingsText_data();
    void settingsText();
    void isComPortName_data();
    void isComPortName();
};

void TestSerialPortConnection::newLink()
{
    // The port values compared below are the ones a new link starts with, and the same ones a null
    // settings record restores in setSettings.
    SerialPortConnection link(QStringLiteral("ttyUSB3"));
    QCOMPARE(link.linkType, int(Serial));
    QVERIFY(link.port);
    QCOMPARE(link.port->portName(), QStringLiteral("ttyUSB3"));
    QVERIFY(!link.isOpen());
    QCOMPARE(link.port->baudRate(), 9600);
    QCOMPARE(link.port->dataBits(), 8);
    QCOMPARE(link.port->parity(), 0);
    QCOMPARE(link.port->stopBits(), 1);
}

void TestSerialPortConnection::closedLink()
{
    SerialPortConnection link(QStringLiteral("ttyQuelmNone"));
    // Clearing the thread matches how a protocol object holds its link, and every call below must
    // still answer without an event loop.
    link.moveToThread(nullptr);
    QVERIFY(!link.open());
    QVERIFY(!link.isOpen());
    char buffer[8];
    // With the port closed, read gives 0 bytes rather than an error value, write, flush and clear
    // all report failure, and close leaves the link closed.
    QCOMPARE(link.read(buffer, sizeof(buffer)), 0);
    QVERIFY(!link.write("x", 1));
    QVERIFY(!link.flush());
    QVERIFY(!link.clear());
    link.close();
    QVERIFY(!link.isOpen());
}

void TestSerialPortConnection::setSettings_data()
{
    QTest::addColumn<bool>("null");
    QTest::addColumn<int>("baudRate");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("expectedBaudRate");
    QTest::addColumn<int>("expectedParity");
    QTest::addColumn<int>("expectedStopBits");

    // Each row gives the four values passed in and the three the port should then report; data
    // bits are compared outside the rows because the port keeps 8 even when 7 is passed.
    QTest::newRow("run settings") << false << 57600 << 0 << 1 << 8 << 57600 << 0 << 1;
    QTest::newRow("every value changed, data bits kept")
        << false << 19200 << 2 << 2 << 7 << 19200 << 2 << 2;
    // A null pointer brings baud rate, parity and stop bits back to 9600, 0 and 1, whatever was
    // set before.
    QTest::newRow("null gives the defaults") << true << 0 << 0 << 0 << 0 << 9600 << 0 << 1;
}

void TestSerialPortConnection::setSettings()
{
    QFETCH(bool, null);
    QFETCH(int, baudRate);
    QFETCH(int, parity);
    QFETCH(int, stopBits);
    QFETCH(int, dataBits);
    QFETCH(int, expectedBaudRate);
    QFETCH(int, expectedParity);
    QFETCH(int, expectedStopBits);

    SerialPortConnection link(QStringLiteral("ttyQuelmNone"));
    // Start away from the defaults so that the null row shows they are applied.
    const SerialSettings other{4800, 3, 2, 8};
    link.setSettings(&other);

    auto settings =
        std::make_unique<SerialSettings>(SerialSettings{baudRate, parity, stopBits, dataBits});
    link.setSettings(null ? nullptr : settings.get());
    // The link keeps no reference to the record.
    settings.reset();

    QCOMPARE(link.port->baudRate(), expectedBaudRate);
    QCOMPARE(link.port->parity(), expectedParity);
    QCOMPARE(link.port->stopBits(), expectedStopBits);
    QCOMPARE(link.port->dataBits(), 8);
    QVERIFY(!link.isOpen());
}

void TestSerialPortConnection::interByteTimeout_data()
{
    QTest::addColumn<int>("baudRate");
    QTest::addColumn<int>("timeout");

    // The expected time-out roughly halves each time the rate doubles, from 583 at 4800 down to 72
    // at 38400; from 57600 upward the derived value would fall below 50, so the floor of 50 is
    // returned.
    QTest::newRow("4800") << 4800 << 583;
    QTest::newRow("9600") << 9600 << 291;
    QTest::newRow("19200") << 19200 << 145;
    QTest::newRow("38400") << 38400 << 72;
    QTest::newRow("57600, raised to the floor") << 57600 << 50;
    QTest::newRow("115200") << 115200 << 50;
}

void TestSerialPortConnection::interByteTimeout()
{
    QFETCH(int, baudRate);
    QFETCH(int, timeout);

    SerialPortConnection link(QStringLiteral("ttyQuelmNone"));
    ProtocolProbe<ModbusRtu> protocol(&link);
    const SerialSettings settings{baudRate, 0, 1, 8};
    protocol.setPortSettings(&settings);
    // The settings reach the port through the protocol, and updateTimeouts is then called so that
    // the time-out reflects the new rate.
    protocol.updateTimeouts();
    QCOMPARE(protocol.interByteTimeout, timeout);
}

void TestSerialPortConnection::portThatWillNotOpen()
{
    SerialPortConnection link(QStringLiteral("ttyQuelmNone"));
    ProtocolProbe<ModbusRtu> protocol(&link);
    const SerialSettings settings{4800, 0, 1, 8};
    protocol.setPortSettings(&settings);

    // openForExchange hands back an owned error on failure, hence the unique_ptr; a null result
    // means success.
    std::unique_ptr<Error> error(protocol.openForExchange());
    QVERIFY(error);
    QCOMPARE(error->typeId(), int(ConnectionError::TypeId));
    QCOMPARE(error->code, 0);
    QCOMPARE(error->message, QStringLiteral("Could not open port"));
    QVERIFY(!link.isOpen());
    // The time-outs follow the line only once it has opened.
    QCOMPARE(protocol.interByteTimeout, 50);
}

void TestSerialPortConnection::settingsText_data()
{
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<QString>("text");

    // The text is data bits, a parity letter and stop bits; parity 0, 2, 3, 4 and 5 give N, E, O,
    // S and M, and any other value, including 1, 9 and -1, gives U.
    QTest::newRow("none") << 0 << 1 << 8 << "8N1";
    QTest::newRow("parity 1") << 1 << 1 << 8 << "8U1";
    QTest::newRow("even") << 2 << 1 << 8 << "8E1";
    QTest::newRow("odd") << 3 << 1 << 8 << "8O1";
    QTest::newRow("space") << 4 << 1 << 8 << "8S1";
    QTest::newRow("mark") << 5 << 1 << 8 << "8M1";
    QTest::newRow("parity 9") << 9 << 1 << 8 << "8U1";
    QTest::newRow("parity -1") << -1 << 1 << 8 << "8U1";
    QTest::newRow("stop bits 3") << 0 << 3 << 8 << "8N3";
    QTest::newRow("seven data bits, two stop bits") << 2 << 2 << 7 << "7E2";
    // Neither field is limited to one digit: 16 data bits and 10 stop bits print in full.
    QTest::newRow("wide numbers") << 0 << 10 << 16 << "16N10";
}

void TestSerialPortConnection::settingsText()
{
    QFETCH(int, parity);
    QFETCH(int, stopBits);
    QFETCH(int, dataBits);
    QFETCH(QString, text);

    const SerialSettings settings{9600, parity, stopBits, dataBits};
    QCOMPARE(settings.settingsText(), text);
    // The rate is not part of it.
    const SerialSettings faster{115200, parity, stopBits, dataBits};
    QCOMPARE(faster.settingsText(), text);
}

void TestSerialPortConnection::isComPortName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("comPort");

    // A name counts as a COM port only when it is COM, in any letter case, followed by digits
    // alone; a bare COM, a sign, a letter after the digits or an empty name all fail.
    QTest::newRow("COM7") << "COM7" << true;
    QTest::newRow("com12") << "com12" << true;
    QTest::newRow("Com0") << "Com0" << true;
    QTest::newRow("COM alone") << "COM" << false;
    QTest::newRow("COMX") << "COMX" << false;
    QTest::newRow("COM-1") << "COM-1" << false;
    QTest::newRow("COM1x") << "COM1x" << false;
    QTest::newRow("ttyS0") << "ttyS0" << false;
    QTest::newRow("empty") << "" << false;
}

void TestSerialPortConnection::isComPortName()
{
    QFETCH(QString, name);
    QFETCH(bool, comPort);
    QCOMPARE(SerialPortConnection::isComPortName(name), comPort);
}

QTEST_GUILESS_MAIN(TestSerialPortConnection)
#include "tst_serialportconnection.moc"
