#include "devicesimulator.h"
#include "error.h"
#include "faultrule.h"
#include "firmwaredevice.h"
#include "firmwareregisters.h"
#include "modbusrtu.h"
#include "modbustcp.h"
#include "protocolprobe.h"
#include "serialportconnection.h"
#include "serialsettings.h"
#include "tcpipconnection.h"

#include <QtTest>

#include <memory>

// Requests of the protocol objects over the real links, TCP on loopback and a serial line on
// a pseudo-terminal, against the device simulator. Every TCP case listens on an address of
// its own in 127.0.12.0/24.

namespace {

enum Request
{
    ReportSlaveId = 17,
    ReadHoldingRegisters = 3,
    WriteMultipleRegisters = 16
};

QByteArray imageBlock()
{
    // Every byte a cooked line or a framing slip would change: CR, LF, XON, XOFF, 0, 0xFF.
    QByteArray block;
    for (int i = 0; i < FirmwareBlockSize; ++i)
        block += char(255 - 2 * i);
    block[0] = '\r';
    block[1] = '\n';
    block[2] = 0x11;
    block[3] = 0x13;
    block[4] = 0;
    return block;
}

// A simulator with one protocol object on one real link to it.
class Rig
{
public:
    Rig(bool tcp, int addressIndex)
    {
        if (tcp) {
            const QString address = QStringLiteral("127.0.12.%1").arg(addressIndex);
            ready = simulator.listenTcp(QHostAddress(address), TcpIpConnection::port, &error);
            link = std::make_unique<TcpIpConnection>(address);
            tcpProtocol = std::make_unique<ProtocolProbe<ModbusTcp>>(link.get());
        } else {
            ready = simulator.openPty(&error);
            link = std::make_unique<SerialPortConnection>(simulator.ptyPortName());
            rtuProtocol = std::make_unique<ProtocolProbe<ModbusRtu>>(link.get());
            const SerialSettings settings{19200, 0, 1, 8};
            rtuProtocol->setPortSettings(&settings);
        }
    }
    ~Rig()
    {
        // The protocol object closes the link and must go first.
        tcpProtocol.reset();
        rtuProtocol.reset();
    }

    Modbus &protocol()
    {
        if (tcpProtocol)
            return *tcpProtocol;
        return *rtuProtocol;
    }
    int interByteTimeout() const
    {
        return tcpProtocol ? tcpProtocol->interByteTimeout : rtuProtocol->interByteTimeout;
    }

    // The error text of the request, empty on success; the outputs go to reply.
    QString run(Request request, int timeout, int attempts, QByteArray *reply)
    {
        quint8 out[256];
        int outLength = 0;
        std::unique_ptr<Error> failure;
        switch (request) {
        case ReportSlaveId:
            failure.reset(protocol().reportSlaveId(1, out, &outLength, timeout, attempts, true));
            break;
        case ReadHoldingRegisters:
            failure.reset(protocol().readHoldingRegisters(1, REG_BLOCK_NUMBER, 2, out, timeout,
                                                          attempts, true));
            outLength = 4;
            break;
        case WriteMultipleRegisters: {
            const QByteArray block = imageBlock();
            failure.reset(
                protocol().writeMultipleRegisters(1, REG_DATA_WINDOW, FirmwareBlockRegisters,
                                                  block.constData(), timeout, attempts, true));
            break;
        }
        }
        if (failure)
            return failure->message;
        *reply = QByteArray(reinterpret_cast<const char *>(out), outLength);
        return QString();
    }

    devsim::DeviceSimulator simulator;
    bool ready = false;
    QString error;

private:
    std::unique_ptr<Connection> link;
    std::unique_ptr<ProtocolProbe<ModbusTcp>> tcpProtocol;
    std::unique_ptr<ProtocolProbe<ModbusRtu>> rtuProtocol;
};

} // namespace

Q_DECLARE_METATYPE(Request)

class TestDeviceLinks : public QObject
{
    Q_OBJECT

private slots:
    void requests_data();
    void requests();

private:
    int nextAddress = 1;
};

void TestDeviceLinks::requests_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<Request>("request");
    // A fault in the simulator's command-line form; empty for none.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<int>("requestsSeen");

    const QString none;
    const QString timeout = QStringLiteral("Timeout");
    for (const bool tcp : {true, false}) {
        const char *link = tcp ? "tcp" : "rtu";
        auto row = [&](const char *name) {
            return &QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(link, name)));
        };
        *row("report slave id") << tcp << ReportSlaveId << none << none << 1;
        *row("read registers") << tcp << ReadHoldingRegisters << none << none << 1;
        *row("write registers") << tcp << WriteMultipleRegisters << none << none << 1;
        *row("exception 2") << tcp << ReadHoldingRegisters << "exception=2"
                            << "Modbus: data address specified in the request is not available"
                            << 2;
        *row("exception 11") << tcp << WriteMultipleRegisters << "exception=11"
                             << "Modbus: uncknown error" << 2;
        *row("no reply") << tcp << ReportSlaveId << "noreply" << timeout << 2;
        *row("reply cut short") << tcp << ReadHoldingRegisters << "cut=2" << timeout << 2;
        // Only the header and the function code arrive: MBAP header, or unit address.
        const int description = devsim::FirmwareDevice::defaultDescription().size();
        const int cut = tcp ? description + 1 : description + 3;
        *row("function 17 cut before its byte count")
            << tcp << ReportSlaveId << QStringLiteral("cut=%1").arg(cut) << timeout << 2;
        *row("first reply lost, retry answered")
            << tcp << ReportSlaveId << "nth=1,count=1,noreply" << none << 2;
    }
    QTest::newRow("rtu: corrupted crc") << false << ReadHoldingRegisters << "badcrc"
                                        << "Invalid checksum" << 2;
    QTest::newRow("rtu: exception reply with corrupted crc")
        << false << ReadHoldingRegisters << "exception=2,badcrc"
        << "Invalid checksum" << 2;
    QTest::newRow("tcp: wrong transaction identifier") << true << ReportSlaveId << "wrongtid"
                                                       << "Invalid response format" << 2;
}

void TestDeviceLinks::requests()
{
    QFETCH(bool, tcp);
    QFETCH(Request, request);
    QFETCH(QString, fault);
    QFETCH(QString, errorText);
    QFETCH(int, requestsSeen);

    Rig rig(tcp, nextAddress++);
    QVERIFY2(rig.ready, qPrintable(rig.error));
    if (!fault.isEmpty()) {
        devsim::FaultRule rule;
        QString error;
        QVERIFY2(devsim::FaultRule::parse(fault, &rule, &error), qPrintable(error));
        rig.simulator.addFault(rule);
    }

    QByteArray reply;
    QCOMPARE(rig.run(request, 300, 2, &reply), errorText);
    QCOMPARE(rig.simulator.log().size(), requestsSeen);
    // The time-outs follow the link that the request opened: TCP, or 19200 baud.
    QCOMPARE(rig.interByteTimeout(), tcp ? 100 : 145);

    if (errorText.isEmpty()) {
        switch (request) {
        case ReportSlaveId:
            QCOMPARE(reply, devsim::FirmwareDevice::defaultDescription());
            break;
        case ReadHoldingRegisters:
            // Block number 0 and the running CRC at its start value, each high byte first.
            QCOMPARE(reply, QByteArray::fromHex("0000ffff"));
            break;
        case WriteMultipleRegisters:
            QCOMPARE(rig.simulator.image(), imageBlock());
            break;
        }
    }

    // Whatever went wrong, the link carries the next request cleanly.
    rig.simulator.clearFaults();
    QCOMPARE(rig.run(ReportSlaveId, 300, 1, &reply), QString());
    QCOMPARE(reply, devsim::FirmwareDevice::defaultDescription());
}

QTEST_GUILESS_MAIN(TestDeviceLinks)
#include "tst_devicelinks.moc"
