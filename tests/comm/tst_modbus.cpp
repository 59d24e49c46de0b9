/*
 * Tests ModbusRtu and ModbusTcp on a ScriptedConnection, a link that records every write and open,
 * close and clear call and plays back scripted replies, which can be delayed, split into chunks or
 * held back. ProtocolProbe wraps each framing and exposes its response time-out, remaining
 * attempts and the PriorityMutex that guards the bus. Bus pairs a probe with its link, replyFrame
 * builds a reply in either framing, and request() makes one function 3, 4, 16 or 17 call and
 * captures its error, output bytes and elapsed time. The tests cover request encoding, exception
 * mapping, defaults, retries, time-outs, malformed replies and size limits, and they use Contender
 * threads to cover holding the bus across retries and serving priority waiters first.
 */
#include "crc.h"
#include "error.h"
#include "modbusrtu.h"
#include "modbustcp.h"
#include "prioritymutex.h"
#include "protocolprobe.h"
#include "scriptedconnection.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so the spaced hex strings of this
// file decode directly.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Every request goes to unit 1 and starts at register 0xEE70, unless a test tells two
// requests apart by their registers.
const quint8 Unit = 1;
// Appears as "ee 70" in the request bodies below.
const quint16 Start = 0xEE70;
// Lets a request from another thread be told apart from Start requests in the link's write log.
const quint16 OtherStart = 0x0010;
// The body of a function 3 request for 2 registers from OtherStart.
const char OtherReadBody[] = "01 03 00 10 00 02";

// The body of each request of this test for 2 registers from Start, as hex.
QString requestBody(int function)
{
    // Spelled in lower case with single spaces, as QByteArray::toHex(' ') gives it, so that
    // sentBodies() output can be compared with these strings directly. The function 16 data is
    // four 0x5A bytes, as request() fills it for 2 registers, and function 17 carries only the
    // unit and the function code.
    switch (function) {
    case 3:
        return "01 03 ee 70 00 02";
    case 4:
        return "01 04 ee 70 00 02";
    case 16:
        return "01 10 ee 70 00 02 04 5a 5a 5a 5a";
    default:
        return "01 11";
    }
}

// The body of the reply that answers each request of this test with 2 registers.
QByteArray goodBody(int function)
{
    // Function 3 and 4 replies carry a byte count of 4 and the register bytes, function 16 echoes
    // the start and count, and function 17 carries a byte count of 3 and three bytes.
    switch (function) {
    case 3:
        return hex("01 03 04 AA BB CC DD");
    case 4:
        return hex("01 04 04 AA BB CC DD");
    case 16:
        return hex("01 10 EE 70 00 02");
    default:
        return hex("01 11 03 01 02 03");
    }
}

// The bytes request() should hand back on success: the data after the byte count, or nothing for
// function 16.
QByteArray goodOutput(int function)
{
    switch (function) {
    case 3:
    case 4:
        return hex("AA BB CC DD");
    case 16:
        return QByteArray();
    default:
        return hex("01 02 03");
    }
}

// The frame that carries body as the reply to the given attempt on TCP or RTU (the first
// attempt is 1, and a fresh ModbusTcp numbers its frames from 1 too).
QByteArray replyFrame(bool tcp, const QByteArray &body, int attempt, int protocolId = 0)
{
    // The TCP header holds the transaction identifier, the protocol identifier and the body
    // length, each as two big-endian bytes; goodBody(3) for attempt 1 gives 00 01 00 00 00 07.
    if (tcp) {
        QByteArray header(6, '\0');
        header[0] = char(attempt >> 8);
        header[1] = char(attempt);
        header[2] = char(protocolId >> 8);
        header[3] = char(protocolId);
        header[4] = char(body.size() >> 8);
        header[5] = char(body.size());
        return header + body;
    }
    // The RTU trailer is the Modbus CRC from 0xFFFF, low byte first, so the frame's last byte is
    // the CRC's high byte.
    const quint16 crc =
        crc16Modbus(reinterpret_cast<const quint8 *>(body.constData()), body.size(), 0xFFFF);
    return body + char(crc & 0xFF) + char(crc >> 8);
}

// Request bodies in hex, in the order they went out, one line for a readable comparison.
QString inOrder(const QStringList &bodies)
{
    return bodies.join(" | ");
}

// The bodies inside the request frames written to the link, in order.
QString sentBodies(bool tcp, const QList<QByteArray> &frames)
{
    QStringList bodies;
    for (const QByteArray &frame : frames)
        bodies << QString::fromLatin1((tcp ? frame.mid(6) : frame.chopped(2)).toHex(' '));
    return inOrder(bodies);
}

// A protocol object of either framing on a scripted link. RTU runs on a link that calls
// itself serial, so its inter-byte time-out stays 50 ms; TCP gets 100 ms on opening.
struct Bus
{
    // The probe is owned through modbus, and lock borrows the probe's mutex, so it stays valid
    // only while modbus holds the probe.
    explicit Bus(bool tcp) : tcp(tcp), link(tcp ? TcpIp : Serial)
    {
        if (tcp) {
            auto *probe = new ProtocolProbe<ModbusTcp>(&link);
            lock = probe->mutex;
            modbus.reset(probe);
        } else {
            auto *probe = new ProtocolProbe<ModbusRtu>(&link);
            lock = probe->mutex;
            modbus.reset(probe);
        }
    }

    // A request that returns with the bus lock still held would make the next request on
    // this object wait for ever.
    bool busFree() const { return !lock->isLocked(); }

    QByteArray frame(const QByteArray &body, int attempt, int protocolId = 0) const
    {
        return replyFrame(tcp, body, attempt, protocolId);
    }

    bool tcp;
    // Declared before modbus, so the link is built before the probe that is given its address and
    // destroyed after it.
    ScriptedConnection link;
    std::unique_ptr<Modbus> modbus;
    PriorityMutex *lock = nullptr;
};

// elapsedMs covers the whole call, including every attempt and pause.
struct Outcome
{
    std::unique_ptr<Error> error;
    QByteArray out;
    qint64 elapsedMs = 0;
};

// Fills the output buffer with 0xEE and makes it at least 255 bytes, so bytes the call never wrote
// stay visible; for count 128 the reads keep 256 bytes, and readOf128RegistersNeverPasses expects
// all of them to still be 0xEE.
Outcome request(Modbus &modbus, int function, int timeout, int attempts, quint16 count = 2,
                quint16 start = Start, bool priority = true)
{
    QByteArray out(qMax(2 * int(count), 255), char(0xEE));
    // Function 16 sends 2 bytes of 0x5A per register.
    const QByteArray data(2 * count, char(0x5A));
    int outLength = 0;
    Error *error = nullptr;
    QElapsedTimer timer;
    timer.start();
    switch (function) {
    case 3:
        error = modbus.readHoldingRegisters(Unit, start, count, out.data(), timeout, attempts,
                                            priority);
        out.truncate(2 * count);
        break;
    case 4:
        error =
            modbus.readInputRegisters(Unit, start, count, out.data(), timeout, attempts, priority);
        out.truncate(2 * count);
        break;
    case 16:
        error = modbus.writeMultipleRegisters(Unit, start, count, data.constData(), timeout,
                                              attempts, priority);
        out.clear();
        break;
    default:
        // Function 17 reports how many bytes it wrote through outLength, which sets the returned
        // length.
        error = modbus.reportSlaveId(Unit, out.data(), &outLength, timeout, attempts, priority);
        out.truncate(outLength);
        break;
    }
    Outcome outcome;
    outcome.elapsedMs = timer.elapsed();
    outcome.error.reset(error);
    outcome.out = out;
    return outcome;
}

// A request of 2 registers made on a thread of its own, as a second worker on the same
// protocol object would make it.
class Contender
{
public:
    // The thread writes outcome and uses modbus by reference, so the Bus must outlive the
    // Contender and outcome may only be read after finish() returns true. Because outcome is
    // declared before thread, it is constructed before the thread starts.
    Contender(Modbus &modbus, int function, quint16 start, bool priority, int timeout, int attempts)
        : thread(QThread::create([this, &modbus, function, start, priority, timeout, attempts] {
              outcome = request(modbus, function, timeout, attempts, 2, start, priority);
          }))
    {
        thread->start();
    }

    ~Contender()
    {
        // Every request here ends within its time-outs; one that does not would hang the run.
        if (!finish())
            qFatal("a request on another thread never returned");
    }

    // The outcome may be read once this is true. Waits once only, so that a hung request
    // is reported in the time of one wait.
    bool finish()
    {
        // A second call after a failed wait returns false at once instead of waiting another 15 s.
        if (!givenUp)
            givenUp = !thread->wait(15000);
        return !givenUp;
    }

    Outcome outcome;

private:
    std::unique_ptr<QThread> thread;
    bool givenUp = false;
};

// Formats the error for QVERIFY2 failure messages as its hex type id, its code and its message.
QString describe(const Error *error)
{
    if (!error)
        return QStringLiteral("no error");
    return QStringLiteral("0x%1/%2 %3")
        .arg(error->typeId(), 0, 16)
        .arg(error->code)
        .arg(error->message);
}

// Timeout and attempts of zero or below must be replaced by the probe's defaults, which are
// checked after one successful read; the link type is left at its default.
template <typename Framing> void checkDefaults(int timeout, int attempts)
{
    ScriptedConnection link;
    ProtocolProbe<Framing> probe(&link);
    QByteArray out(4, '\0');
    // Only the first attempt gets a reply, so the read succeeds without a retry.
    link.addReply(replyFrame(std::is_same<Framing, ModbusTcp>::value, goodBody(3), 1));
    std::unique_ptr<Error> error(
        probe.readHoldingRegisters(Unit, Start, 2, out.data(), timeout, attempts, true));
    QVERIFY2(!error, qPrintable(describe(error.get())));
    QCOMPARE(probe.responseTimeout, 250);
    // One attempt made of the two allowed.
    QCOMPARE(probe.attemptsLeft, 1);
}

} // namespace

class TestModbus : public QObject
{
    Q_OBJECT

private slots:
    void bodies();
    void modbusErrors_data();
    void modbusErrors();
    void defaultsApply_data();
    void defaultsApply();
    void neverAnswering_data();
    void neverAnswering();
    void linkThatWillNotOpen_data();
    void linkThatWillNotOpen();
    void failuresAreRetried_data();
    void failuresAreRetried();
    void successAfterAFailedAttempt_data();
    void successAfterAFailedAttempt();
    void repliesAccepted_data();
    void repliesAccepted();
    void interByteTimeout_data();
    void interByteTimeout();
    void sendFailure_data();
    void sendFailure();
    void readOf128RegistersNeverPasses_data();
    void readOf128RegistersNeverPasses();
    void replyLongerThanTheBuffer_data();
    void replyLongerThanTheBuffer();
    void writeTooLargeForItsByteCountIsRefused_data();
    void writeTooLargeForItsByteCountIsRefused();
    void busHeldAcrossAttempts_data();
    void busHeldAcrossAttempts();
    void priorityRequestGoesFirst_data();
    void priorityRequestGoesFirst();
};

// The static encoders return a pointer just past the last byte written: 6 bytes for a read, 7 plus
// the data for a write multiple with its byte count 2*count, and 2 for function 17. Start 16 is
// encoded as 00 10.
void TestModbus::bodies()
{
    quint8 buffer[16];
    const quint8 data[4] = {0x12, 0x34, 0x56, 0x78};

    QCOMPARE(Modbus::putReadRequest(buffer, 1, 3, 16, 2), buffer + 6);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer), 6).toHex(' '),
             QByteArray("01 03 00 10 00 02"));
    QCOMPARE(Modbus::putWriteMultipleRequest(buffer, data, 1, 16, 2), buffer + 11);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer), 11).toHex(' '),
             QByteArray("01 10 00 10 00 02 04 12 34 56 78"));
    QCOMPARE(Modbus::putReportSlaveIdRequest(buffer, 1), buffer + 2);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer), 2).toHex(' '), QByteArray("01 11"));
}

// Exception codes 1 to 8 keep their code and text; any other value, including 0, 9, 255 and -1,
// maps to code 0 and one shared text, and every message is compared character for character.
void TestModbus::modbusErrors_data()
{
    QTest::addColumn<int>("exceptionCode");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    QTest::newRow("0") << 0 << 0 << "Modbus: uncknown error";
    QTest::newRow("1") << 1 << 1 << "Modbus: code of the function is not supported";
    QTest::newRow("2") << 2 << 2
                       << "Modbus: data address specified in the request is not available";
    QTest::newRow("3") << 3 << 3
                       << "Modbus: value contained in the data request is not a valid value";
    QTest::newRow("4") << 4 << 4 << "Modbus: unrecoverable error";
    QTest::newRow("5") << 5 << 5 << "Modbus: request is accepted and processed";
    QTest::newRow("6") << 6 << 6 << "Modbus: slave device is busy, replay request later";
    QTest::newRow("7") << 7 << 7 << "Modbus: function can not be processed";
    QTest::newRow("8") << 8 << 8 << "Modbus: parity error in cleared of extended memory";
    QTest::newRow("9") << 9 << 0 << "Modbus: uncknown error";
    QTest::newRow("11") << 11 << 0 << "Modbus: uncknown error";
    QTest::newRow("255") << 255 << 0 << "Modbus: uncknown error";
    QTest::newRow("-1") << -1 << 0 << "Modbus: uncknown error";
}

void TestModbus::modbusErrors()
{
    QFETCH(int, exceptionCode);
    QFETCH(int, code);
    QFETCH(QString, message);

    std::unique_ptr<Error> error(Modbus::makeModbusError(exceptionCode));
    // Every mapped error carries the same type id, whatever its code.
    QCOMPARE(error->typeId(), 0x2000);
    QCOMPARE(error->code, code);
    QCOMPARE(error->message, message);
}

void TestModbus::defaultsApply_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("attempts");

    QTest::newRow("tcp, zeros") << true << 0 << 0;
    QTest::newRow("rtu, zeros") << false << 0 << 0;
    QTest::newRow("rtu, negatives") << false << -5 << -3;
}

void TestModbus::defaultsApply()
{
    QFETCH(bool, tcp);
    QFETCH(int, timeout);
    QFETCH(int, attempts);

    if (tcp)
        checkDefaults<ModbusTcp>(timeout, attempts);
    else
        checkDefaults<ModbusRtu>(timeout, attempts);
}

void TestModbus::neverAnswering_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("atLeastMs");

    // Three time-outs of 20 ms with a pause of 100 ms after the first and the second; all
    // but function 3 pause 100 ms more after freeing the bus.
    QTest::newRow("rtu, function 3") << false << 3 << 260;
    // 3 time-outs of 20 ms and 2 pauses of 100 ms give 260 ms, and the pause after the bus is
    // freed adds 100 more, giving 360.
    QTest::newRow("rtu, function 4") << false << 4 << 360;
    QTest::newRow("rtu, function 16") << false << 16 << 360;
    QTest::newRow("tcp, function 3") << true << 3 << 260;
    QTest::newRow("tcp, function 16") << true << 16 << 360;
    QTest::newRow("tcp, function 17") << true << 17 << 360;
}

void TestModbus::neverAnswering()
{
    QFETCH(bool, tcp);
    QFETCH(int, function);
    QFETCH(int, atLeastMs);

    // No replies are scripted, so every attempt times out.
    Bus bus(tcp);
    const Outcome outcome = request(*bus.modbus, function, 20, 3);
    QVERIFY(outcome.error);
    QCOMPARE(outcome.error->typeId(), int(ProtocolError::TypeId));
    QCOMPARE(outcome.error->code, int(ProtocolError::Timeout));
    QCOMPARE(outcome.error->message, QStringLiteral("Timeout"));
    QVERIFY(bus.busFree());
    // Three attempts give three writes and three clear calls, but the link is opened only once.
    QCOMPARE(bus.link.writes.size(), 3);
    QCOMPARE(bus.link.clearCalls, 3);
    QCOMPARE(bus.link.openCalls, 1);
    QVERIFY2(outcome.elapsedMs >= atLeastMs, qPrintable(QString::number(outcome.elapsedMs)));
    // The upper bound catches a request that hangs.
    QVERIFY2(outcome.elapsedMs < 5000, qPrintable(QString::number(outcome.elapsedMs)));
    if (tcp) {
        // Every attempt is a new frame with its own transaction identifier.
        for (int attempt = 1; attempt <= 3; ++attempt)
            QCOMPARE(bus.link.writes[attempt - 1].left(2).toHex(),
                     QByteArray("000") + char('0' + attempt));
    } else {
        // An RTU frame has no counter, so a retry resends the same bytes.
        QCOMPARE(bus.link.writes[2], bus.link.writes[0]);
    }
}

void TestModbus::linkThatWillNotOpen_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<int>("function");
    QTest::addColumn<bool>("pausesAfterwards");

    QTest::newRow("tcp, function 3") << true << 3 << false;
    QTest::newRow("rtu, function 3") << false << 3 << false;
    QTest::newRow("tcp, function 4") << true << 4 << true;
    QTest::newRow("rtu, function 16") << false << 16 << true;
    QTest::newRow("tcp, function 17") << true << 17 << true;
}

void TestModbus::linkThatWillNotOpen()
{
    QFETCH(bool, tcp);
    QFETCH(int, function);
    QFETCH(bool, pausesAfterwards);

    Bus bus(tcp);
    // Enough failures that every open fails.
    bus.link.failOpens(100);
    const Outcome outcome = request(*bus.modbus, function, 20, 3);
    QVERIFY(outcome.error);
    QCOMPARE(outcome.error->typeId(), int(ConnectionError::TypeId));
    QCOMPARE(outcome.error->code, int(ConnectionError::CouldNotOpenPort));
    QCOMPARE(outcome.error->message, QStringLiteral("Could not open port"));
    QVERIFY(bus.busFree());
    // One attempt, whatever the attempt count.
    QCOMPARE(bus.link.openCalls, 1);
    QVERIFY(bus.link.writes.isEmpty());
    // As with time-outs, only function 3 returns without the extra 100 ms pause.
    if (pausesAfterwards)
        QVERIFY2(outcome.elapsedMs >= 100, qPrintable(QString::number(outcome.elapsedMs)));
    else
        QVERIFY2(outcome.elapsedMs < 100, qPrintable(QString::number(outcome.elapsedMs)));
}

void TestModbus::failuresAreRetried_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<int>("function");
    QTest::addColumn<QByteArray>("body");
    // How many bytes of the reply frame arrive; -1 for all.
    QTest::addColumn<int>("keep");
    // Flips the frame's last byte: the high CRC byte on RTU.
    QTest::addColumn<bool>("corrupt");
    // Added to the transaction identifier on TCP.
    QTest::addColumn<int>("identifierShift");
    QTest::addColumn<int>("typeId");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    // Code 1 is a bad checksum, 2 a malformed reply and 0 a time-out; a cut-short frame shows up
    // as a time-out rather than a format error.
    const int protocol = ProtocolError::TypeId;
    const int modbus = ModbusError::TypeId;
    const QString timeout = "Timeout";
    const QString format = "Invalid response format";

    QTest::newRow("rtu, bad checksum")
        << false << 3 << goodBody(3) << -1 << true << 0 << protocol << 1 << "Invalid checksum";
    QTest::newRow("rtu, exception 2")
        << false << 3 << hex("01 83 02") << -1 << false << 0 << modbus << 2
        << "Modbus: data address specified in the request is not available";
    // 0x90 is function 16 with the exception flag set; exception 11 is out of range, so it maps to
    // code 0.
    QTest::newRow("tcp, exception 11") << true << 16 << hex("01 90 0B") << -1 << false << 0
                                       << modbus << 0 << "Modbus: uncknown error";
    QTest::newRow("rtu, exception with a bad checksum")
        << false << 17 << hex("01 91 02") << -1 << true << 0 << protocol << 1 << "Invalid checksum";
    QTest::newRow("rtu, exception cut short")
        << false << 4 << hex("01 84 02") << 4 << false << 0 << protocol << 0 << timeout;
    // An RTU function 3 reply is 9 bytes, so keeping 8 drops the high CRC byte; the TCP reply is
    // 13 bytes, so keeping 12 drops the last data byte.
    QTest::newRow("rtu, reply one byte short")
        << false << 3 << goodBody(3) << 8 << false << 0 << protocol << 0 << timeout;
    QTest::newRow("tcp, reply one byte short")
        << true << 3 << goodBody(3) << 12 << false << 0 << protocol << 0 << timeout;
    // A shift of -1 gives the replies identifiers 0 and 1 while the requests carry 1 and 2, so
    // each reply carries the previous transaction identifier.
    QTest::newRow("tcp, older transaction identifier")
        << true << 3 << goodBody(3) << -1 << false << -1 << protocol << 2 << format;
    QTest::newRow("rtu, other unit")
        << false << 3 << hex("02 03 04 AA BB CC DD") << -1 << false << 0 << protocol << 2 << format;
    QTest::newRow("rtu, write echo differs")
        << false << 16 << hex("01 10 EE 71 00 02") << -1 << false << 0 << protocol << 2 << format;
    QTest::newRow("tcp, write echo differs")
        << true << 16 << hex("01 10 EE 70 00 03") << -1 << false << 0 << protocol << 2 << format;
    // Keeping 2 bytes on RTU, or 8 on TCP, stops right after the function code, before the byte
    // count.
    QTest::newRow("rtu, function 17 stops before its byte count")
        << false << 17 << goodBody(17) << 2 << false << 0 << protocol << 0 << timeout;
    QTest::newRow("tcp, function 17 stops before its byte count")
        << true << 17 << goodBody(17) << 8 << false << 0 << protocol << 0 << timeout;
    QTest::newRow("rtu, function 17 answered by function 3")
        << false << 17 << goodBody(3) << -1 << false << 0 << protocol << 0 << timeout;
}

void TestModbus::failuresAreRetried()
{
    QFETCH(bool, tcp);
    QFETCH(int, function);
    QFETCH(QByteArray, body);
    QFETCH(int, keep);
    QFETCH(bool, corrupt);
    QFETCH(int, identifierShift);
    QFETCH(int, typeId);
    QFETCH(int, code);
    QFETCH(QString, message);

    Bus bus(tcp);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // Only TCP uses the attempt number, as its transaction identifier; RTU ignores it.
        QByteArray reply = bus.frame(body, attempt + identifierShift);
        if (corrupt)
            reply[reply.size() - 1] = char(reply[reply.size() - 1] ^ 0x01);
        if (keep >= 0)
            reply.truncate(keep);
        bus.link.addReply(reply);
    }
    // Two attempts of 30 ms each get the same fault, and the error of the last one is returned.
    const Outcome outcome = request(*bus.modbus, function, 30, 2);
    QVERIFY2(outcome.error, "accepted a faulty reply");
    QCOMPARE(outcome.error->typeId(), typeId);
    QCOMPARE(outcome.error->code, code);
    QCOMPARE(outcome.error->message, message);
    QVERIFY(bus.busFree());
    QCOMPARE(bus.link.writes.size(), 2);
    // The pause of 100 ms between the two attempts sets the lower bound.
    QVERIFY2(outcome.elapsedMs >= 100, qPrintable(QString::number(outcome.elapsedMs)));
}

void TestModbus::successAfterAFailedAttempt_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<int>("function");
    // The first attempt's reply body; empty for none.
    QTest::addColumn<QByteArray>("firstBody");
    QTest::addColumn<int>("firstDelay");

    QTest::newRow("rtu, function 3 after silence") << false << 3 << QByteArray() << 0;
    QTest::newRow("tcp, function 17 after silence") << true << 17 << QByteArray() << 0;
    // The late reply has arrived by the second attempt and must not be read as its reply.
    QTest::newRow("rtu, function 16 after a late reply") << false << 16 << hex("01 90 02") << 60;
    QTest::newRow("tcp, function 3 after a late reply") << true << 3 << hex("01 83 02") << 60;
    // The byte count says 4 but only 3 data bytes follow.
    QTest::newRow("rtu, function 4 after a malformed reply")
        << false << 4 << hex("01 04 04 AA BB CC") << 0;
    QTest::newRow("tcp, function 16 after an exception") << true << 16 << hex("01 90 06") << 0;
}

void TestModbus::successAfterAFailedAttempt()
{
    QFETCH(bool, tcp);
    QFETCH(int, function);
    QFETCH(QByteArray, firstBody);
    QFETCH(int, firstDelay);

    Bus bus(tcp);
    // An empty reply scripts silence for the first attempt; with a 60 ms delay the late reply
    // arrives during the pause that follows the 30 ms time-out.
    bus.link.addReply(firstBody.isEmpty() ? QByteArray() : bus.frame(firstBody, 1), firstDelay);
    bus.link.addReply(bus.frame(goodBody(function), 2));
    const Outcome outcome = request(*bus.modbus, function, 30, 3);
    QVERIFY2(!outcome.error, qPrintable(describe(outcome.error.get())));
    QVERIFY(bus.busFree());
    QCOMPARE(outcome.out.toHex(' '), goodOutput(function).toHex(' '));
    // The second attempt succeeds, so the third allowed attempt is never sent.
    QCOMPARE(bus.link.writes.size(), 2);
    QVERIFY2(outcome.elapsedMs >= 100, qPrintable(QString::number(outcome.elapsedMs)));
}

void TestModbus::repliesAccepted_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("protocolId");
    // Bytes behind the reply in the same chunk, which the exchange must leave unread.
    QTest::addColumn<QByteArray>("trailing");
    // The reply arrives in chunks of this size, 5 ms apart; 0 for one chunk.
    QTest::addColumn<int>("chunkSize");

    // A TCP reply with protocol identifier 1 is still accepted.
    QTest::newRow("tcp, protocol identifier 1") << true << 17 << 1 << QByteArray() << 0;
    QTest::newRow("rtu, trailing bytes") << false << 3 << 0 << hex("FF FF FF") << 0;
    QTest::newRow("tcp, trailing bytes") << true << 16 << 0 << hex("FF FF FF") << 0;
    QTest::newRow("rtu, function 17 byte by byte") << false << 17 << 0 << QByteArray() << 1;
    QTest::newRow("tcp, function 17 byte by byte") << true << 17 << 0 << QByteArray() << 1;
    QTest::newRow("tcp, function 3 in pairs") << true << 3 << 0 << QByteArray() << 2;
}

void TestModbus::repliesAccepted()
{
    QFETCH(bool, tcp);
    QFETCH(int, function);
    QFETCH(int, protocolId);
    QFETCH(QByteArray, trailing);
    QFETCH(int, chunkSize);

    Bus bus(tcp);
    const QByteArray reply = bus.frame(goodBody(function), 1, protocolId) + trailing;
    if (chunkSize == 0) {
        bus.link.addReply(reply);
    } else {
        QList<ScriptedConnection::Chunk> chunks;
        // The last chunk may be shorter: a 13-byte TCP function 3 reply in pairs gives 6 chunks of
        // 2 and one of 1.
        for (int at = 0; at < reply.size(); at += chunkSize)
            chunks.append({reply.mid(at, chunkSize), 5});
        bus.link.addReply(chunks);
    }
    // A single attempt of 200 ms, so any rejected reply would surface as an error rather than a
    // retry.
    const Outcome outcome = request(*bus.modbus, function, 200, 1);
    QVERIFY2(!outcome.error, qPrintable(describe(outcome.error.get())));
    QVERIFY(bus.busFree());
    QCOMPARE(outcome.out.toHex(' '), goodOutput(function).toHex(' '));
}

void TestModbus::interByteTimeout_data()
{
    QTest::addColumn<bool>("tcp");
    // One chunk per entry, each this many ms after the one before (the first after the
    // request); the reply is split evenly over them.
    QTest::addColumn<QList<int>>("gaps");
    QTest::addColumn<bool>("accepted");

    // The reply time-out is 40 ms.
    QTest::newRow("rtu, chunks within the inter-byte time-out")
        << false << QList<int>{0, 20, 20, 20} << true;
    QTest::newRow("rtu, gap beyond the inter-byte time-out")
        << false << QList<int>{0, 150} << false;
    QTest::newRow("tcp, gap of 70 ms within its 100") << true << QList<int>{0, 70} << true;
    QTest::newRow("tcp, gap beyond the inter-byte time-out") << true << QList<int>{0, 250} << false;
    QTest::newRow("rtu, first bytes after the reply time-out") << false << QList<int>{120} << false;
}

void TestModbus::interByteTimeout()
{
    QFETCH(bool, tcp);
    QFETCH(QList<int>, gaps);
    QFETCH(bool, accepted);

    Bus bus(tcp);
    const QByteArray reply = bus.frame(goodBody(3), 1);
    QList<ScriptedConnection::Chunk> chunks;
    // Rounds up, so the chunks cover the frame: a 9-byte RTU reply over 4 gaps gives chunks of 3,
    // 3, 3 and 0, and over 2 gaps chunks of 5 and 4.
    const int size = (reply.size() + gaps.size() - 1) / gaps.size();
    for (int i = 0; i < gaps.size(); ++i)
        chunks.append({reply.mid(i * size, size), gaps[i]});
    bus.link.addReply(chunks);

    // A single attempt of 40 ms, so a reply that comes too late or stalls between chunks cannot be
    // rescued by a retry.
    const Outcome outcome = request(*bus.modbus, 3, 40, 1);
    if (accepted) {
        QVERIFY2(!outcome.error, qPrintable(describe(outcome.error.get())));
        QCOMPARE(outcome.out.toHex(' '), goodOutput(3).toHex(' '));
    } else {
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->message, QStringLiteral("Timeout"));
    }
}

void TestModbus::sendFailure_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<bool>("openBefore");
    QTest::addColumn<int>("writeFailures");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<int>("openCalls");
    QTest::addColumn<int>("closeCalls");

    // TCP opens the link itself, its first write fails, and the second attempt succeeds on the
    // same open link.
    QTest::newRow("link opened by the exchange stays open") << true << false << 1 << true << 1 << 0;
    // The count of 2 opens includes the test's own open before the request, and the one close
    // comes from the failed send.
    QTest::newRow("link open before is reopened") << false << true << 1 << true << 2 << 1;
    // The first attempt opened the link, so its failure leaves it open; the second found it
    // open and closes it.
    QTest::newRow("every send fails") << false << false << 5 << false << 1 << 1;
}

void TestModbus::sendFailure()
{
    QFETCH(bool, tcp);
    QFETCH(bool, openBefore);
    QFETCH(int, writeFailures);
    QFETCH(bool, succeeds);
    QFETCH(int, openCalls);
    QFETCH(int, closeCalls);

    Bus bus(tcp);
    // This open is counted in openCalls.
    if (openBefore)
        bus.link.open();
    bus.link.failWrites(writeFailures);
    // A failed send takes no reply, so the first reply answers the second attempt.
    bus.link.addReply(bus.frame(goodBody(3), 2));
    const Outcome outcome = request(*bus.modbus, 3, 30, 2);
    if (succeeds) {
        QVERIFY2(!outcome.error, qPrintable(describe(outcome.error.get())));
    } else {
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->typeId(), int(ConnectionError::TypeId));
        QCOMPARE(outcome.error->code, int(ConnectionError::PortError));
        QCOMPARE(outcome.error->message, QStringLiteral("Port error"));
    }
    QVERIFY(bus.busFree());
    QCOMPARE(bus.link.writes.size(), 2);
    QCOMPARE(bus.link.openCalls, openCalls);
    QCOMPARE(bus.link.closeCalls, closeCalls);
}

void TestModbus::readOf128RegistersNeverPasses_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::newRow("tcp") << true;
    QTest::newRow("rtu") << false;
}

void TestModbus::readOf128RegistersNeverPasses()
{
    QFETCH(bool, tcp);

    // The nearest a device can come: 256 data bytes under a byte count that wrapped to 0.
    Bus bus(tcp);
    // 128 registers need 256 bytes, which does not fit the one-byte byte count, so the reply
    // carries 0 there; both attempts are rejected as malformed.
    const QByteArray body = hex("01 03 00") + QByteArray(256, char(0x11));
    bus.link.addReply(bus.frame(body, 1));
    bus.link.addReply(bus.frame(body, 2));
    const Outcome outcome = request(*bus.modbus, 3, 200, 2, 128);
    QVERIFY(outcome.error);
    QCOMPARE(outcome.error->code, int(ProtocolError::InvalidResponseFormat));
    QCOMPARE(outcome.error->message, QStringLiteral("Invalid response format"));
    QCOMPARE(bus.link.writes.size(), 2);
    // The read wrote none of the reply into the buffer, so all 256 bytes keep the fill from
    // request().
    QCOMPARE(outcome.out, QByteArray(256, char(0xEE)));
}

void TestModbus::replyLongerThanTheBuffer_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::newRow("tcp") << true;
    QTest::newRow("rtu") << false;
}

void TestModbus::replyLongerThanTheBuffer()
{
    QFETCH(bool, tcp);

    // 600 registers make a reply of more than 1200 bytes; only 1024 fit.
    Bus bus(tcp);
    // 600 registers ask for 1200 bytes; the byte count 0xB0 is 1200 truncated to one byte, and a
    // single attempt of 200 ms ends in a time-out.
    bus.link.addReply(bus.frame(hex("01 03 B0") + QByteArray(1200, char(0x22)), 1));
    const Outcome outcome = request(*bus.modbus, 3, 200, 1, 600);
    QVERIFY(outcome.error);
    QCOMPARE(outcome.error->message, QStringLiteral("Timeout"));
}

void TestModbus::writeTooLargeForItsByteCountIsRefused_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<int>("count");
    QTest::newRow("tcp, 128 registers") << true << 128;
    QTest::newRow("rtu, 600 registers") << false << 600;
}

void TestModbus::writeTooLargeForItsByteCountIsRefused()
{
    QFETCH(bool, tcp);
    QFETCH(int, count);

    Bus bus(tcp);
    // 128 registers need a byte count of 256, and the RTU row's 600 need 1200, which one byte
    // cannot hold, so the request is refused before the link is opened.
    const Outcome outcome = request(*bus.modbus, 16, 30, 2, count);
    QVERIFY(outcome.error);
    QCOMPARE(outcome.error->code, int(ProtocolError::InvalidResponseFormat));
    QVERIFY(bus.busFree());
    QCOMPARE(bus.link.openCalls, 0);
    QVERIFY(bus.link.writes.isEmpty());

    // The largest count that fits still goes out.
    bus.link.addReply(bus.frame(hex("01 10 EE 70 00 7F"), 1));
    const Outcome largest = request(*bus.modbus, 16, 200, 1, 127);
    QVERIFY2(!largest.error, qPrintable(describe(largest.error.get())));
    QCOMPARE(bus.link.writes.size(), 1);
}

void TestModbus::busHeldAcrossAttempts_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<int>("function");

    QTest::newRow("rtu, function 3") << false << 3;
    QTest::newRow("tcp, function 4") << true << 4;
    QTest::newRow("rtu, function 16") << false << 16;
    QTest::newRow("tcp, function 17") << true << 17;
}

void TestModbus::busHeldAcrossAttempts()
{
    QFETCH(bool, tcp);
    QFETCH(int, function);

    // Two "busy" exception replies, then the answer: two pauses between attempts, in which
    // a request queued on another thread must not get the bus.
    Bus bus(tcp);
    // Exception code 6, the "busy" code, with the row's function code and the exception flag set.
    QByteArray busy = hex("01 00 06");
    busy[1] = char(function | Modbus::ExceptionFlag);
    bus.link.addReply(bus.frame(busy, 1));
    bus.link.addReply(bus.frame(busy, 2));
    bus.link.addReply(bus.frame(goodBody(function), 3));
    // Replies are used in the order requests go out, so the fourth answers the queued read, which
    // on TCP is the object's fourth frame.
    bus.link.addReply(bus.frame(goodBody(3), 4));
    // The first reply waits until the other request has queued behind the retrying one.
    bus.link.holdReplies();
    // The retrying request has no priority, yet the waiting request, which has priority, still
    // must not take the bus between its attempts.
    Contender retrying(*bus.modbus, function, Start, false, 5000, 3);
    QTRY_VERIFY(!bus.busFree());
    Contender queued(*bus.modbus, 3, OtherStart, true, 5000, 1);
    // Releases the replies only once the second thread is waiting for the lock.
    QTRY_COMPARE(bus.lock->waiterCount(), 1);
    bus.link.releaseReplies();

    QVERIFY(retrying.finish());
    QVERIFY(queued.finish());
    const QString retried = requestBody(function);
    // The three attempts of the retrying request are written back to back, before the queued read
    // is sent.
    QCOMPARE(sentBodies(tcp, bus.link.writes), inOrder({retried, retried, retried, OtherReadBody}));
    QVERIFY2(!retrying.outcome.error, qPrintable(describe(retrying.outcome.error.get())));
    QCOMPARE(retrying.outcome.out.toHex(' '), goodOutput(function).toHex(' '));
    QVERIFY2(!queued.outcome.error, qPrintable(describe(queued.outcome.error.get())));
    QVERIFY(bus.busFree());
}

void TestModbus::priorityRequestGoesFirst_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<int>("function");
    QTest::addColumn<bool>("priority");

    QTest::newRow("rtu, function 3 with priority") << false << 3 << true;
    QTest::newRow("tcp, function 4 with priority") << true << 4 << true;
    QTest::newRow("rtu, function 16 with priority") << false << 16 << true;
    QTest::newRow("tcp, function 17 with priority") << true << 17 << true;
    QTest::newRow("tcp, plain function 3") << true << 3 << false;
    QTest::newRow("rtu, plain function 4") << false << 4 << false;
    QTest::newRow("tcp, plain function 16") << true << 16 << false;
    QTest::newRow("rtu, plain function 17") << false << 17 << false;
}

void TestModbus::priorityRequestGoesFirst()
{
    QFETCH(bool, tcp);
    QFETCH(int, function);
    QFETCH(bool, priority);

    // One request holds the bus until its reply is let through; meanwhile a plain read of
    // other registers queues, then the row's request. With priority the row's request is
    // sent next, else after the plain read.
    Bus bus(tcp);
    bus.link.addReply(bus.frame(goodBody(3), 1));
    // Replies 2 and 3 follow the order in which the requests are expected to be sent, so each
    // request only succeeds if that order holds.
    bus.link.addReply(bus.frame(goodBody(priority ? function : 3), 2));
    bus.link.addReply(bus.frame(goodBody(priority ? 3 : function), 3));
    bus.link.holdReplies();
    Contender holder(*bus.modbus, 3, Start, true, 5000, 1);
    QTRY_VERIFY(!bus.busFree());
    Contender plain(*bus.modbus, 3, OtherStart, false, 5000, 1);
    // Each request is started only after the one before is waiting, so the plain read is known to
    // have queued first.
    QTRY_COMPARE(bus.lock->waiterCount(), 1);
    Contender row(*bus.modbus, function, Start, priority, 5000, 1);
    QTRY_COMPARE(bus.lock->waiterCount(), 2);
    bus.link.releaseReplies();

    QVERIFY(holder.finish());
    QVERIFY(plain.finish());
    QVERIFY(row.finish());
    const QString order = priority
                              ? inOrder({requestBody(3), requestBody(function), OtherReadBody})
                              : inOrder({requestBody(3), OtherReadBody, requestBody(function)});
    // Without priority the waiters are served in the order they arrived.
    QCOMPARE(sentBodies(tcp, bus.link.writes), order);
    QVERIFY2(!holder.outcome.error, qPrintable(describe(holder.outcome.error.get())));
    QVERIFY2(!plain.outcome.error, qPrintable(describe(plain.outcome.error.get())));
    QVERIFY2(!row.outcome.error, qPrintable(describe(row.outcome.error.get())));
    QCOMPARE(row.outcome.out.toHex(' '), goodOutput(function).toHex(' '));
    QVERIFY(bus.busFree());
}

// Runs with a QCoreApplication and no widgets.
QTEST_GUILESS_MAIN(TestModbus)
#include "tst_modbus.moc"
