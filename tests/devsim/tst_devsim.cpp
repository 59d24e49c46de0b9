/*
 * Exercises a simulated Modbus device over TCP on a loopback address and over RTU on a
 * pseudo-terminal. The Client helper sends raw frames, and the tests check the reply bytes, the
 * simulator's log, its image and its restart count. init() gives each test a fresh simulator
 * listening on both links, and cleanup() destroys it, so faults and counters never carry over
 * between tests. The framing helpers write words big-endian and append the RTU CRC low byte first.
 * The last tests start the standalone program and check its output, its log file and the arguments
 * it refuses.
 */
#include "devicesimulator.h"
#include "faultrule.h"
#include "firmwareregisters.h"
#include "referencecrc.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <unistd.h>

using devsim::DeviceSimulator;
using devsim::FaultRule;

namespace {

// Both addresses use port 502, the in-process simulator on the first and the spawned program on
// the second, so the two never clash.
const char *const SimulatorAddress = "127.0.0.40";
const char *const ProgramAddress = "127.0.0.41";

// The description a simulator gives unless told otherwise, written out here so
// that a change to it shows.
const QByteArray QuelmDescription = QByteArray::fromHex("02051a23"
                                                        "01026120"
                                                        "01002f20"
                                                        "13040000"
                                                        "d2040000"
                                                        "2e23"
                                                        "0000"
                                                        "16"
                                                        "03");

// Big-endian: word(0x1234) gives the bytes 12 34, the order that registers and MBAP fields use.
QByteArray word(quint16 value)
{
    QByteArray bytes;
    bytes.append(char(value >> 8));
    bytes.append(char(value & 0xFF));
    return bytes;
}

// The CRC goes in low byte first, so referenceCrc16 over a whole good frame gives 0. transact
// relies on that to accept an RTU reply.
QByteArray withCrc(const QByteArray &body)
{
    const quint16 crc = referenceCrc16(body);
    return body + char(crc & 0xFF) + char(crc >> 8);
}

// Transaction id, protocol 0, then the byte length of unit plus PDU. For id 1 and body 01 11 this
// gives 0001 0000 0002 ahead of the body.
QByteArray mbap(quint16 transactionId, const QByteArray &body)
{
    return word(transactionId) + word(0) + word(quint16(body.size())) + body;
}

// Function 16 with the start register, a register count of data.size()/2, and the byte count. A
// 6-byte block gives count 3 and byte count 6, so data needs an even length.
QByteArray writeRequest(quint16 start, const QByteArray &data)
{
    return char(16) + word(start) + word(quint16(data.size() / 2)) + char(data.size()) + data;
}

QByteArray readRequest(quint16 start, quint16 count)
{
    return char(3) + word(start) + word(count);
}

// A write reply echoes the start and the register count.
QByteArray writeReply(quint16 start, quint16 count)
{
    return char(16) + word(start) + word(count);
}

// The reply to a two-register read at REG_BLOCK_NUMBER holds the next block number the device
// expects and its running CRC. Before any block these are 0 and 0xFFFF.
QByteArray readBackReply(quint16 blockNumber, quint16 crc)
{
    return QByteArray::fromHex("0304") + word(blockNumber) + word(crc);
}

// A client of the simulator on either link, speaking raw bytes.
class Client
{
public:
    enum Link
    {
        Tcp,
        Rtu
    };

    explicit Client(Link kind) : link(kind) {}
    ~Client()
    {
        // fd is set only by an RTU open.
        if (fd >= 0)
            ::close(fd);
    }

    bool open(const DeviceSimulator &sim)
    {
        if (link == Rtu) {
            // Non-blocking, so read() waits only in poll and never past its deadline. O_NOCTTY
            // keeps the pty from becoming the test's controlling terminal.
            fd = ::open(qPrintable(sim.ptyPath()), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            return fd >= 0;
        }
        socket.connectToHost(SimulatorAddress, 502);
        return socket.waitForConnected(5000);
    }

    void write(const QByteArray &bytes)
    {
        if (link == Tcp) {
            socket.write(bytes);
            socket.flush();
            return;
        }
        // QVERIFY here returns from this helper only: a short write fails the test, but the caller
        // carries on.
        QVERIFY(::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size());
    }

    // Exactly `length` bytes, or what has come when the time is up.
    QByteArray read(int length, int timeoutMs = 5000)
    {
        // One deadline covers the whole loop, so the total wait stays within timeoutMs however
        // many pieces arrive.
        QDeadlineTimer deadline(timeoutMs);
        QByteArray bytes;
        while (bytes.size() < length && !deadline.hasExpired()) {
            if (link == Tcp) {
                // It waits only when nothing is buffered. A false from waitForReadyRead means the
                // time ran out or the socket closed, and the bytes gathered so far are returned.
                if (socket.bytesAvailable() == 0 &&
                    !socket.waitForReadyRead(int(deadline.remainingTime())))
                    break;
                bytes += socket.read(length - bytes.size());
                continue;
            }
            pollfd p{fd, POLLIN, 0};
            // Zero means a time-out and a negative value means an error; either ends the read with
            // what has come.
            if (::poll(&p, 1, int(deadline.remainingTime())) <= 0)
                break;
            char chunk[512];
            // It asks for no more than is still needed, so bytes of a following reply stay unread
            // in the pty.
            const ssize_t n = ::read(fd, chunk, size_t(qMin<int>(length - bytes.size(), 512)));
            if (n > 0)
                bytes.append(chunk, int(n));
        }
        return bytes;
    }

    // The request PDU for unit 1, framed for the link.
    QByteArray frame(const QByteArray &pdu, quint8 unit = 1)
    {
        const QByteArray body = char(unit) + pdu;
        // Each TCP request takes the next transaction id, starting at 1. replyFrame and transact
        // then expect that id; RTU leaves it unchanged.
        return link == Rtu ? withCrc(body) : mbap(++transactionId, body);
    }

    // The whole reply frame that a good reply PDU makes on this link.
    QByteArray replyFrame(const QByteArray &pdu, quint8 unit = 1) const
    {
        const QByteArray body = char(unit) + pdu;
        // Uses the id of the last frame() call without advancing it, so call it after framing the
        // request it answers.
        return link == Rtu ? withCrc(body) : mbap(transactionId, body);
    }

    // Sends the PDU and returns the reply PDU; an empty one when no reply came
    // or its frame was wrong.
    QByteArray transact(const QByteArray &pdu)
    {
        write(frame(pdu));
        if (link == Tcp) {
            const QByteArray header = read(6);
            // The header must echo this request's id and protocol 0; its last two bytes give how
            // many bytes follow.
            if (header.size() < 6 || header.left(4) != word(transactionId) + word(0))
                return QByteArray();
            const int length = quint8(header[4]) << 8 | quint8(header[5]);
            const QByteArray rest = read(length);
            // The first byte after the header is the unit and must be 1; the rest is returned as
            // the PDU.
            return rest.size() == length && quint8(rest[0]) == 1 ? rest.mid(1) : QByteArray();
        }
        // RTU has no length field, so the reply's size is worked out from its function code. Unit
        // and function come first.
        QByteArray reply = read(2);
        if (reply.size() < 2)
            return QByteArray();
        const quint8 function = quint8(reply[1]);
        // An exception reply carries one code byte plus two CRC bytes.
        if (function & 0x80)
            reply += read(3);
        else if (function == 16)
            reply += read(6);
        else {
            // Other replies carry a byte count. A two-register read gives 4, so 4 data bytes and 2
            // CRC bytes follow.
            reply += read(1);
            if (reply.size() == 3)
                reply += read(quint8(reply[2]) + 2);
        }
        // A good frame with its CRC included gives 0, and the unit must be 1.
        if (referenceCrc16(reply) != 0 || quint8(reply[0]) != 1)
            return QByteArray();
        // Drops the unit byte in front and the two CRC bytes behind.
        return reply.mid(1, reply.size() - 3);
    }

    const Link link;
    QTcpSocket socket;
    // Stays -1 until an RTU open succeeds.
    int fd = -1;
    // The id of the last framed TCP request.
    quint16 transactionId = 0;
};

} // namespace

// Lets Client::Link serve as the type of a test-data column.
Q_DECLARE_METATYPE(Client::Link)

class TestDevsim : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void reportServerId_data();
    void reportServerId();
    void firmwareTransfer_data();
    void firmwareTransfer();
    void restartKey_data();
    void restartKey();
    void exceptions_data();
    void exceptions();
    void ignoredRequests_data();
    void ignoredRequests();
    void crcMismatch_data();
    void crcMismatch();
    void lostReplyThenAnswer();
    void nthRestartWriteRefused();
    void spoiledRtuReplies();
    void wrongTransactionId();
    void closedConnection();
    void slowReply_data();
    void slowReply();
    void threadComesBeforeOrdinaryThreads();
    void faultRuleParse_data();
    void faultRuleParse();
    void program();
    void programRejects_data();
    void programRejects();

private:
    // Adds one link column with a tcp row and an rtu row, for tests that run alike on both links.
    void addLinkRows();

    std::unique_ptr<DeviceSimulator> sim;
    // Shared by all tests in this object, so file names carry whatever keeps them apart, such as
    // the link number.
    QTemporaryDir dir;
};

void TestDevsim::init()
{
    // A fresh simulator per test, so faults, counters, log and image start empty.
    sim = std::make_unique<DeviceSimulator>();
    QString error;
    // If the address or the pty cannot be taken, the test fails with the simulator's own message.
    QVERIFY2(sim->listenTcp(QHostAddress(SimulatorAddress), 502, &error), qPrintable(error));
    QVERIFY2(sim->openPty(&error), qPrintable(error));
}

void TestDevsim::cleanup()
{
    // Destroying the simulator lets the next init() listen on the same address and port again.
    sim.reset();
}

void TestDevsim::addLinkRows()
{
    QTest::addColumn<Client::Link>("link");
    QTest::newRow("tcp") << Client::Tcp;
    QTest::newRow("rtu") << Client::Rtu;
}

void TestDevsim::reportServerId_data()
{
    QTest::addColumn<Client::Link>("link");
    QTest::addColumn<QByteArray>("payload"); // null: the default
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("tcp default") << Client::Tcp << QByteArray()
                                 << QByteArray::fromHex("000100000002"
                                                        "0111")
                                 << QByteArray::fromHex("00010000001d"
                                                        "01111a") +
                                        QuelmDescription;
    QTest::newRow("rtu default") << Client::Rtu << QByteArray() << QByteArray::fromHex("0111c02c")
                                 << withCrc(QByteArray::fromHex("01111a") + QuelmDescription);
    QTest::newRow("tcp three bytes") << Client::Tcp << QByteArray::fromHex("abcdef")
                                     << QByteArray::fromHex("000100000002"
                                                            "0111")
                                     << QByteArray::fromHex("000100000006"
                                                            "011103abcdef");
    QTest::newRow("rtu empty") << Client::Rtu << QByteArray("") << QByteArray::fromHex("0111c02c")
                               << withCrc(QByteArray::fromHex("011100"));
}

void TestDevsim::reportServerId()
{
    QFETCH(Client::Link, link);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);

    // A null payload keeps the default description. The non-null empty payload of the rtu empty
    // row sets zero bytes, which the reply shows as byte count 0.
    if (!payload.isNull())
        QVERIFY(sim->setDescription(payload));
    Client client(link);
    QVERIFY(client.open(*sim));
    // Written raw rather than through frame(), so the reply must echo the id written in the
    // request bytes.
    client.write(request);
    QCOMPARE(client.read(reply.size()).toHex(), reply.toHex());
}

void TestDevsim::firmwareTransfer_data()
{
    addLinkRows();
}

// A whole write as the program makes it, with one block sent again after a
// re-arm, ends in the image file cut to the written size.
void TestDevsim::firmwareTransfer()
{
    QFETCH(Client::Link, link);
    // The link number keeps the two rows' image files apart in the shared directory.
    const QString imagePath = dir.filePath(QString("image-%1.bin").arg(int(link)));
    sim->setImageFile(imagePath);
    Client client(link);
    QVERIFY(client.open(*sim));

    QByteArray block0;
    // A full block in a varying pattern, so a dropped or shifted byte changes the CRC. Its reply
    // count of 64 shows the block is 128 bytes.
    for (int i = 0; i < FirmwareBlockSize; ++i)
        block0.append(char(i * 7 + 3));
    const QByteArray wrongBlock1 = QByteArray::fromHex("0102030405ff");
    const QByteArray block1 = QByteArray::fromHex("a1b2c3d4e500"); // five bytes and the pad
    const quint16 crc0 = referenceCrc16(block0);

    // Arms the transfer at block 0 with a starting CRC of 0xFFFF.
    QCOMPARE(client.transact(writeRequest(REG_BLOCK_NUMBER, QByteArray::fromHex("0000ffff"))),
             writeReply(REG_BLOCK_NUMBER, 2));
    QCOMPARE(client.transact(writeRequest(REG_DATA_WINDOW, block0)),
             writeReply(REG_DATA_WINDOW, 64));
    QCOMPARE(client.transact(readRequest(REG_BLOCK_NUMBER, 2)), readBackReply(1, crc0));

    // The wrong block is taken as block 1, and its CRC chains on from crc0.
    QCOMPARE(client.transact(writeRequest(REG_DATA_WINDOW, wrongBlock1)),
             writeReply(REG_DATA_WINDOW, 3));
    QCOMPARE(client.transact(readRequest(REG_BLOCK_NUMBER, 2)),
             readBackReply(2, referenceCrc16(wrongBlock1, crc0)));

    // Re-arming at block 1 with crc0 discards the wrong block. The read-back returns to (1, crc0),
    // and the image holds block 0 only.
    QCOMPARE(client.transact(writeRequest(REG_BLOCK_NUMBER, word(1) + word(crc0))),
             writeReply(REG_BLOCK_NUMBER, 2));
    QCOMPARE(client.transact(readRequest(REG_BLOCK_NUMBER, 2)), readBackReply(1, crc0));
    QCOMPARE(sim->image(), block0);

    QCOMPARE(client.transact(writeRequest(REG_DATA_WINDOW, block1)),
             writeReply(REG_DATA_WINDOW, 3));
    QCOMPARE(client.transact(readRequest(REG_BLOCK_NUMBER, 2)),
             readBackReply(2, referenceCrc16(block1, crc0)));
    // Nothing reaches the file until the image size and the end flags are written.
    QVERIFY(!QFile::exists(imagePath));

    // Size 133, low word first, then both end flags.
    QCOMPARE(client.transact(writeRequest(REG_IMAGE_SIZE, QByteArray::fromHex("0085000000010001"))),
             writeReply(REG_IMAGE_SIZE, 4));
    // block1 carried a pad byte, and the size of 133 = 128 + 5 cuts it off, so the file and
    // completedImage both hold 133 bytes.
    const QByteArray expected = block0 + block1.left(5);
    QFile image(imagePath);
    QVERIFY(image.open(QIODevice::ReadOnly));
    QCOMPARE(image.readAll().toHex(), expected.toHex());
    QCOMPARE(sim->completedImage(), expected);
}

void TestDevsim::restartKey_data()
{
    QTest::addColumn<QVector<quint16>>("words");
    QTest::addColumn<int>("restarts");

    // The key is the three guard words in order and then 0; each full sequence counts as one
    // restart.
    const quint16 g1 = RestartGuardWords[0];
    const quint16 g2 = RestartGuardWords[1];
    const quint16 g3 = RestartGuardWords[2];
    QTest::newRow("guard words then 0") << QVector<quint16>{g1, g2, g3, 0} << 1;
    QTest::newRow("no 0") << QVector<quint16>{g1, g2, g3} << 0;
    QTest::newRow("wrong order") << QVector<quint16>{g1, g3, g2, 0} << 0;
    QTest::newRow("a stranger between") << QVector<quint16>{g1, g2, 0x1234, g3, 0} << 0;
    // A repeated first word starts the match over instead of breaking it, so this row still counts
    // one restart.
    QTest::newRow("first word again starts over") << QVector<quint16>{g1, g1, g2, g3, 0} << 1;
    QTest::newRow("twice") << QVector<quint16>{g1, g2, g3, 0, g1, g2, g3, 0} << 2;
}

void TestDevsim::restartKey()
{
    QFETCH(QVector<quint16>, words);
    QFETCH(int, restarts);

    Client client(Client::Tcp);
    QVERIFY(client.open(*sim));
    // Every write is acknowledged whether or not it completes the key, so the restart count is the
    // only sign.
    for (const quint16 value : words)
        QCOMPARE(client.transact(writeRequest(REG_RESTART_KEY, word(value))),
                 writeReply(REG_RESTART_KEY, 1));
    QCOMPARE(sim->restarts(), restarts);
}

void TestDevsim::exceptions_data()
{
    QTest::addColumn<Client::Link>("link");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");

    // Each reply is the function with bit 0x80 set and one exception code, the three-byte form
    // that transact reads on RTU.
    QTest::newRow("read below the map")
        << Client::Tcp << QByteArray::fromHex("0300000001") << QByteArray::fromHex("8302");
    QTest::newRow("read past the restart key")
        << Client::Tcp << QByteArray::fromHex("03ee760002") << QByteArray::fromHex("8302");
    QTest::newRow("read of the data window")
        << Client::Tcp << QByteArray::fromHex("03ee800001") << QByteArray::fromHex("8302");
    QTest::newRow("write past the data window")
        << Client::Tcp << QByteArray::fromHex("10eebf00020400000000")
        << QByteArray::fromHex("9002");
    QTest::newRow("write between restart key and window")
        << Client::Tcp << QByteArray::fromHex("10ee770001020000") << QByteArray::fromHex("9002");
    QTest::newRow("byte count off")
        << Client::Tcp << QByteArray::fromHex("10ee700002020000") << QByteArray::fromHex("9003");
    QTest::newRow("read of no registers")
        << Client::Tcp << QByteArray::fromHex("03ee700000") << QByteArray::fromHex("8303");
    QTest::newRow("input registers")
        << Client::Rtu << QByteArray::fromHex("04ee700001") << QByteArray::fromHex("8401");
    // No length is known for function 6 here; the silence after it ends the frame.
    QTest::newRow("single register write")
        << Client::Rtu << QByteArray::fromHex("06ee700000") << QByteArray::fromHex("8601");
}

void TestDevsim::exceptions()
{
    QFETCH(Client::Link, link);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);

    Client client(link);
    QVERIFY(client.open(*sim));
    QCOMPARE(client.transact(request).toHex(), reply.toHex());
}

void TestDevsim::ignoredRequests_data()
{
    QTest::addColumn<Client::Link>("link");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("reason");

    // The simulator answers only unit 1. A frame for another unit is logged with a reason and
    // dropped.
    QTest::newRow("rtu other unit")
        << Client::Rtu << withCrc(QByteArray::fromHex("0211")) << "other unit";
    // The same bytes as the good RTU request, except the last CRC byte.
    QTest::newRow("rtu bad crc") << Client::Rtu << QByteArray::fromHex("0111c02d") << "bad crc";
    QTest::newRow("tcp other unit") << Client::Tcp
                                    << QByteArray::fromHex("00ff00000002"
                                                           "0211")
                                    << "other unit";
    QTest::newRow("tcp protocol 1") << Client::Tcp
                                    << QByteArray::fromHex("00ff00010002"
                                                           "0111")
                                    << "protocol id";
}

// An ignored request gets nothing back: the first reply to come is the one to
// the good request sent right after it.
void TestDevsim::ignoredRequests()
{
    QFETCH(Client::Link, link);
    QFETCH(QByteArray, request);
    QFETCH(QString, reason);

    Client client(link);
    QVERIFY(client.open(*sim));
    // Written raw. If it did get a reply, transact would read that reply instead and the compare
    // would fail.
    client.write(request);
    QCOMPARE(client.transact(QByteArray::fromHex("11")), "\x11\x1a" + QuelmDescription);
    const QVector<QJsonObject> log = sim->log();
    // One log entry for the ignored request and one for the good one.
    QCOMPARE(log.size(), 2);
    QCOMPARE(log[0]["request"].toString(), QString(request.toHex()));
    QCOMPARE(log[0]["reply"].toString(), QString("none"));
    QCOMPARE(log[0]["reason"].toString(), reason);
}

void TestDevsim::crcMismatch_data()
{
    QTest::addColumn<int>("block");
    QTest::addColumn<int>("tries");
    // Whether each try's read-back matched, for block 0 and then block 1.
    QTest::addColumn<QVector<bool>>("matches0");
    QTest::addColumn<QVector<bool>>("matches1");

    // block picks the block to spoil, with -1 meaning every block. tries is how many read-backs
    // mismatch, with -1 meaning all of them.
    QTest::newRow("block 1 once") << 1 << 1 << QVector<bool>{true} << QVector<bool>{false, true};
    QTest::newRow("every block twice")
        << -1 << 2 << QVector<bool>{false, false, true} << QVector<bool>{false, false, true};
    QTest::newRow("block 1 never")
        << 1 << -1 << QVector<bool>{true} << QVector<bool>{false, false, false, false, false};
}

// Each block is sent, read back and re-armed after a mismatch, as the program
// does; the device ends up holding exactly the blocks that matched.
void TestDevsim::crcMismatch()
{
    QFETCH(int, block);
    QFETCH(int, tries);
    QFETCH(QVector<bool>, matches0);
    QFETCH(QVector<bool>, matches1);

    sim->setCrcMismatch(block, tries);
    Client client(Client::Tcp);
    QVERIFY(client.open(*sim));
    // A full block and a short 4-byte one, so the write counts are 64 and 2.
    const QByteArray blocks[2] = {QByteArray(FirmwareBlockSize, '\x5a'),
                                  QByteArray::fromHex("00112233")};
    const QVector<bool> matches[2] = {matches0, matches1};

    QCOMPARE(client.transact(writeRequest(REG_BLOCK_NUMBER, QByteArray::fromHex("0000ffff"))),
             writeReply(REG_BLOCK_NUMBER, 2));
    // The running CRC before the current block; it moves on only after a match.
    quint16 crc = 0xFFFF;
    for (quint16 number = 0; number < 2; ++number) {
        const quint16 crcAfter = referenceCrc16(blocks[number], crc);
        for (const bool match : matches[number]) {
            const quint16 count = quint16(blocks[number].size() / 2);
            QCOMPARE(client.transact(writeRequest(REG_DATA_WINDOW, blocks[number])),
                     writeReply(REG_DATA_WINDOW, count));
            const QByteArray readBack = client.transact(readRequest(REG_BLOCK_NUMBER, 2));
            // The block number advances to number + 1 even on a mismatch, so only the CRC word
            // tells whether the block was taken.
            QCOMPARE(readBack.left(4), readBackReply(number + 1, 0).left(4));
            QCOMPARE(readBack == readBackReply(number + 1, crcAfter), match);
            if (!match)
                QCOMPARE(client.transact(writeRequest(REG_BLOCK_NUMBER, word(number) + word(crc))),
                         writeReply(REG_BLOCK_NUMBER, 2));
        }
        // A block that never matched ends the transfer, and the next block is never sent.
        if (!matches[number].last())
            break;
        crc = crcAfter;
    }
    // The image holds a block only when its last try matched.
    QCOMPARE(sim->image(), matches1.last() ? blocks[0] + blocks[1] : blocks[0]);
}

void TestDevsim::lostReplyThenAnswer()
{
    // Drops the reply to one function-3 request starting at REG_BLOCK_NUMBER; count limits the
    // rule to one matching request.
    FaultRule rule;
    rule.function = 3;
    rule.start = REG_BLOCK_NUMBER;
    rule.count = 1;
    rule.noReply = true;
    sim->addFault(rule);
    Client client(Client::Tcp);
    QVERIFY(client.open(*sim));

    // The first request, id 1, gets no reply. transact then sends id 2 and must get id 2 back,
    // with the untouched state 0 and 0xFFFF.
    client.write(client.frame(readRequest(REG_BLOCK_NUMBER, 2)));
    QCOMPARE(client.transact(readRequest(REG_BLOCK_NUMBER, 2)), readBackReply(0, 0xFFFF));
    QCOMPARE(sim->log()[0]["reply"].toString(), QString("none"));
    // The log keeps the transaction id of the request whose reply was dropped.
    QCOMPARE(sim->log()[0]["tid"].toInt(), 1);
}

// The fourth write to the restart key is refused, so the device never restarts.
void TestDevsim::nthRestartWriteRefused()
{
    FaultRule rule;
    QString error;
    // nth=4 and count=2 hit the fourth and fifth matching writes; the three before them pass.
    QVERIFY2(FaultRule::parse("function=16,start=0xEE76,nth=4,count=2,exception=4", &rule, &error),
             qPrintable(error));
    sim->addFault(rule);
    Client client(Client::Rtu);
    QVERIFY(client.open(*sim));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(client.transact(writeRequest(REG_RESTART_KEY, word(RestartGuardWords[i]))),
                 writeReply(REG_RESTART_KEY, 1));
    // Exception 4 replaces the normal reply and the write is not applied. The fifth write is
    // refused as well, so restarts stays 0.
    QCOMPARE(client.transact(writeRequest(REG_RESTART_KEY, word(0))), QByteArray::fromHex("9004"));
    QCOMPARE(client.transact(writeRequest(REG_RESTART_KEY, word(0))), QByteArray::fromHex("9004"));
    QCOMPARE(sim->restarts(), 0);
}

// A reply cut short and one with a spoiled CRC; the line carries exactly their
// bytes, and the next reply is whole again.
void TestDevsim::spoiledRtuReplies()
{
    // The first function-17 reply loses one byte.
    FaultRule cut;
    cut.function = 17;
    cut.count = 1;
    cut.cutBytes = 1;
    sim->addFault(cut);
    FaultRule badCrc;
    badCrc.function = 17;
    // nth=2 aims this rule at the second function-17 request only.
    badCrc.nth = 2;
    badCrc.count = 1;
    badCrc.badCrc = true;
    sim->addFault(badCrc);
    Client client(Client::Rtu);
    QVERIFY(client.open(*sim));
    // The whole, correctly framed reply that the spoiled ones are measured against.
    const QByteArray good = client.replyFrame("\x11\x1a" + QuelmDescription);

    client.write(QByteArray::fromHex("0111c02c"));
    QCOMPARE(client.read(good.size() - 1).toHex(), good.chopped(1).toHex());
    client.write(QByteArray::fromHex("0111c02c"));
    const QByteArray spoiled = client.read(good.size());
    // Only the two CRC bytes differ, so the CRC over the whole frame no longer comes to 0.
    QCOMPARE(spoiled.chopped(2).toHex(), good.chopped(2).toHex());
    QVERIFY(referenceCrc16(spoiled) != 0);
    client.write(QByteArray::fromHex("0111c02c"));
    // The third request matches neither rule, so its reply comes whole.
    QCOMPARE(client.read(good.size()).toHex(), good.toHex());
}

void TestDevsim::wrongTransactionId()
{
    // The matching fields keep their defaults, and the rule still applies to the read below.
    FaultRule rule;
    rule.wrongTransactionId = true;
    sim->addFault(rule);
    Client client(Client::Tcp);
    QVERIFY(client.open(*sim));
    // Written raw so the altered id in the reply can be seen; transact would drop such a reply and
    // return nothing.
    client.write(QByteArray::fromHex("000700000006"
                                     "0103ee700002"));
    QCOMPARE(client.read(13).toHex(), QByteArray("000600000007"
                                                 "010304"
                                                 "0000ffff"));
}

void TestDevsim::closedConnection()
{
    FaultRule rule;
    rule.function = 16;
    // Any function-16 request makes the simulator close the TCP connection instead of handling it.
    rule.closeConnection = true;
    sim->addFault(rule);
    Client client(Client::Tcp);
    QVERIFY(client.open(*sim));
    client.write(client.frame(writeRequest(REG_DATA_WINDOW, "ab")));
    // Polls until the simulator's close reaches this socket.
    QTRY_COMPARE_WITH_TIMEOUT(client.socket.state(), QAbstractSocket::UnconnectedState, 5000);
    QCOMPARE(client.socket.readAll(), QByteArray());
    QCOMPARE(sim->image(), QByteArray()); // the device never saw it
}

void TestDevsim::slowReply_data()
{
    QTest::addColumn<Client::Link>("link");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("paceBaud");
    QTest::addColumn<int>("atLeastMs");

    // atLeastMs is the lower bound on the round trip. delayMs adds a fault delay, and paceBaud
    // makes the RTU link send at serial speed.
    QTest::newRow("tcp delay") << Client::Tcp << 150 << 0 << 150;
    QTest::newRow("rtu delay") << Client::Rtu << 150 << 0 << 150;
    // 137 bytes of request and 8 of reply at 9600 baud take 151 ms.
    QTest::newRow("rtu paced") << Client::Rtu << 0 << 9600 << 150;
}

void TestDevsim::slowReply()
{
    QFETCH(Client::Link, link);
    QFETCH(int, delayMs);
    QFETCH(int, paceBaud);
    QFETCH(int, atLeastMs);

    if (delayMs > 0) {
        FaultRule rule;
        rule.delayMs = delayMs;
        sim->addFault(rule);
    }
    sim->setPaceBaud(paceBaud);
    Client client(link);
    QVERIFY(client.open(*sim));
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(client.transact(writeRequest(REG_DATA_WINDOW, QByteArray(128, '\1'))),
             writeReply(REG_DATA_WINDOW, 64));
    QVERIFY2(timer.elapsed() >= atLeastMs, qPrintable(QString::number(timer.elapsed())));
    // The upper bound catches a reply held far longer than a client would wait.
    QVERIFY(timer.elapsed() < 5000);
}

// A busy machine must not hold a reply back past the client's time-out, or the
// client sends its request again and a test that counts requests sees it twice.
void TestDevsim::threadComesBeforeOrdinaryThreads()
{
    bool permitted = false;
    // The probe runs in a throwaway thread, so the test thread's own policy is left alone.
    std::thread probe([&permitted] {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        permitted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    });
    probe.join();
    if (!permitted)
        QSKIP("This process may not run a thread before ordinary ones");

    int simulatorThreads = 0;
    const QDir tasks("/proc/self/task");
    // Each entry under /proc/self/task is a thread of this process, and its comm file holds the
    // thread's name.
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + "/comm"));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "quelm-devsim")
            continue;
        ++simulatorThreads;
        // The task directory name is the thread id, which sched_getscheduler accepts on Linux.
        QCOMPARE(sched_getscheduler(task.toInt()), SCHED_FIFO);
    }
    QCOMPARE(simulatorThreads, 1);
}

void TestDevsim::faultRuleParse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("fields"); // function start nth count exception delay cut flags

    QTest::newRow("fourth restart write lost")
        << "function=16,start=0xEE76,nth=4,count=2,noreply" << true << "16 61046 4 2 0 0 0 n";
    QTest::newRow("several actions")
        << "delay=300,cut=2,badcrc,wrongtid,close,exception=4" << true << "0 -1 1 0 4 300 2 bwc";
    // The refused rows need an action, a positive nth, an exception that fits in a byte, only
    // known items, no value on a flag and numbers that parse.
    QTest::newRow("nth 0") << "nth=0,noreply" << false << "";
    QTest::newRow("no action") << "function=16" << false << "";
    QTest::newRow("exception too big") << "exception=256" << false << "";
    QTest::newRow("unknown item") << "noreply,sometimes" << false << "";
    QTest::newRow("flag with a value") << "noreply=1" << false << "";
    QTest::newRow("not a number") << "delay=soon" << false << "";
}

void TestDevsim::faultRuleParse()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, fields);

    FaultRule rule;
    QString error;
    QCOMPARE(FaultRule::parse(text, &rule, &error), valid);
    if (!valid) {
        // A refused text must come with a message.
        QVERIFY(!error.isEmpty());
        return;
    }
    // The four flags appear as letters in a fixed order, so one string covers them all.
    const QString flags = QString(rule.noReply ? "n" : "") + (rule.badCrc ? "b" : "") +
                          (rule.wrongTransactionId ? "w" : "") + (rule.closeConnection ? "c" : "");
    QCOMPARE(QString("%1 %2 %3 %4 %5 %6 %7 %8")
                 .arg(rule.function)
                 .arg(rule.start)
                 .arg(rule.nth)
                 .arg(rule.count)
                 .arg(rule.exception)
                 .arg(rule.delayMs)
                 .arg(rule.cutBytes)
                 .arg(flags),
             fields);
}

// The program serves both links with its options and logs each request.
void TestDevsim::program()
{
    const QString logPath = dir.filePath("program.log");
    QProcess process;
    process.start(DEVSIM_PROGRAM,
                  {"--listen", ProgramAddress, "--rtu", "--unit", "7", "--description", "0a0b",
                   "--log", logPath, "--fault", "function=17,count=1,exception=4"});
    QVERIFY(process.waitForStarted(5000));
    QString ptyPath;
    // Waits until the start-up lines reach the unit line. peek leaves them buffered for
    // readAllStandardOutput below, and on a time-out the program's stderr goes into the failure
    // message.
    while (!QString(process.peek(4096)).contains("Unit 7\n"))
        QVERIFY2(process.waitForReadyRead(5000), qPrintable(process.readAllStandardError()));
    const QStringList lines = QString(process.readAllStandardOutput()).split('\n');
    QCOMPARE(lines[0], QString("Modbus TCP on %1:502").arg(ProgramAddress));
    QVERIFY(lines[1].startsWith("Modbus RTU on /dev/"));
    ptyPath = lines[1].mid(QString("Modbus RTU on ").size());
    // The port name is the pty path without its first five characters, the /dev/ prefix.
    QCOMPARE(lines[2], "Port name " + ptyPath.mid(5));

    QTcpSocket socket;
    socket.connectToHost(ProgramAddress, 502);
    QVERIFY(socket.waitForConnected(5000));
    socket.write(QByteArray::fromHex("000100000002"
                                     "0711"));
    // The header's length field counts 3 bytes after it, so 9 bytes in all.
    QTRY_COMPARE_WITH_TIMEOUT(socket.bytesAvailable(), qint64(9), 5000);
    QCOMPARE(socket.readAll().toHex(), QByteArray("000100000003"
                                                  "079104"));

    // Opened blocking; poll with the deadline bounds the wait instead.
    const int fd = ::open(qPrintable(ptyPath), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    const QByteArray request = withCrc(QByteArray::fromHex("0711"));
    QVERIFY(::write(fd, request.constData(), size_t(request.size())) == request.size());
    const QByteArray expected = withCrc(QByteArray::fromHex("0711020a0b"));
    QByteArray reply;
    QDeadlineTimer deadline(5000);
    // Gathers the reply in pieces until it is whole or the deadline passes; a late or short reply
    // fails the compare below.
    while (reply.size() < expected.size() && !deadline.hasExpired()) {
        pollfd p{fd, POLLIN, 0};
        char chunk[64];
        if (::poll(&p, 1, int(deadline.remainingTime())) > 0) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0)
                reply.append(chunk, int(n));
        }
    }
    ::close(fd);
    QCOMPARE(reply.toHex(), expected.toHex());

    // The program is stopped before its log is read.
    process.kill();
    QVERIFY(process.waitForFinished(5000));
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> entries = log.readAll().split('\n');
    QCOMPARE(entries.size(), 3); // two lines and the empty rest
    // One JSON object per line, in request order: the TCP request first, then the RTU one.
    const QJsonObject first = QJsonDocument::fromJson(entries[0]).object();
    QCOMPARE(first["link"].toString(), QString("tcp"));
    QCOMPARE(first["reply"].toString(), QString("exception"));
    QCOMPARE(first["exception"].toInt(), 4);
    const QJsonObject second = QJsonDocument::fromJson(entries[1]).object();
    QCOMPARE(second["link"].toString(), QString("rtu"));
    QCOMPARE(second["response"].toString(), QString(expected.toHex()));
}

void TestDevsim::programRejects_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("bad fault") << QStringList{"--fault", "sometimes"} << "--fault";
    QTest::newRow("unit 0") << QStringList{"--unit", "0"} << "--unit";
    QTest::newRow("odd hex") << QStringList{"--description", "abc"} << "--description";
    QTest::newRow("bad crc mismatch") << QStringList{"--crc-mismatch", "1:x"} << "--crc-mismatch";
    // Only loopback listen addresses are accepted.
    QTest::newRow("not loopback") << QStringList{"--listen", "0.0.0.0"} << "not a loopback";
}

void TestDevsim::programRejects()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    QProcess process;
    process.start(DEVSIM_PROGRAM, arguments);
    // Each bad argument alone makes the program exit with code 2 and a message naming the
    // argument.
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    QVERIFY2(process.readAllStandardError().contains(message.toLatin1()), qPrintable(message));
}

QTEST_GUILESS_MAIN(TestDevsim)
#include "tst_devsim.moc"
