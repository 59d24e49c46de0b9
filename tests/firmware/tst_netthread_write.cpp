#include "netthreadharness.h"
#include "referencecrc.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// The simulated device listens on port 502 of this address only.
static const char *const Address = "127.0.21.2";

namespace {

const QString Success = "End: Operation completed successfully";
const QString NoCommunication = "End: No communication with the device";
const QString TooManyErrors =
    "End: The number of communication errors has been exceeded. Recording is interrupted.";

const QString StartCommand = "W ee70 0000ffff";
const QString ReadBack = "R ee70 x2";

// Bytes that differ from block to block, so that a block sent twice or out of
// order shows.
QByteArray imageBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + (i >> 8)) & 0xFF);
    return bytes;
}

QString hexWord(quint16 value)
{
    return QString("%1").arg(value, 4, 16, QLatin1Char('0'));
}

// count data writes of the given number of registers, each with its read-back.
QStringList blocks(int registers, int count = 1)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << "W ee80 x" + QString::number(registers) << ReadBack;
    return lines;
}

// Writes the file at path to h's device over the link, as the window starts a write, and
// waits for the end of the run; false with the reason otherwise. The device's faults are set
// before.
bool writeFile(NetThreadHarness &h, NetThreadHarness::Link link, const QString &path,
               QString *error)
{
    if (!h.listen(link, error))
        return false;
    h.configure(link);
    h.thread.WriteFileToDev(path);
    if (h.run())
        return true;
    *error = "The write did not end in time";
    return false;
}

} // namespace

class TestNetThreadWrite : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void imageArrivesWhole_data();
    void imageArrivesWhole();
    void blockThatNeverMatchesEndsTheWrite();
    void failedReadBackIsTriedAgain();
    void failedBlockWriteOrRearmGoesOn_data();
    void failedBlockWriteOrRearmGoesOn();
    void unansweredStartCommandSendsNothingMore();
    void failedFinalCommand_data();
    void failedFinalCommand();
    void unusableImageIsNotSent_data();
    void unusableImageIsNotSent();

private:
    // An image of the given bytes in the test's folder.
    QString imageFile(const QByteArray &bytes);

    QTemporaryDir dir;
    int files = 0;
};

void TestNetThreadWrite::initTestCase()
{
    QVERIFY(dir.isValid());
}

QString TestNetThreadWrite::imageFile(const QByteArray &bytes)
{
    const QString path = dir.filePath(QString("image%1.cbf").arg(++files));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

void TestNetThreadWrite::imageArrivesWhole_data()
{
    QTest::addColumn<NetThreadHarness::Link>("link");
    QTest::addColumn<int>("size");
    QTest::addColumn<QStringList>("requests");
    // The first values of setProgress; there is one for each block.
    QTest::addColumn<QVector<int>>("progressHead");

    const auto tcp = NetThreadHarness::Tcp;
    const auto rtu = NetThreadHarness::Rtu;
    QTest::newRow("empty") << tcp << 0 << QStringList{StartCommand, "W ee72 0000000000010001"}
                           << QVector<int>{};
    // An odd block ends in a pad byte that fills its last register.
    QTest::newRow("5 bytes") << tcp << 5
                             << QStringList{StartCommand} + blocks(3) +
                                    QStringList{"W ee72 0005000000010001"}
                             << QVector<int>{100};
    QTest::newRow("300 bytes") << tcp << 300
                               << QStringList{StartCommand} + blocks(64, 2) + blocks(22) +
                                      QStringList{"W ee72 012c000000010001"}
                               << QVector<int>{42, 85, 100};
    QTest::newRow("300 bytes over RTU") << rtu << 300
                                        << QStringList{StartCommand} + blocks(64, 2) + blocks(22) +
                                               QStringList{"W ee72 012c000000010001"}
                                        << QVector<int>{42, 85, 100};
    // 547 blocks; the size needs both words.
    QTest::newRow("70000 bytes") << tcp << 70000
                                 << QStringList{StartCommand} + blocks(64, 546) + blocks(56) +
                                        QStringList{"W ee72 1170000100010001"}
                                 << QVector<int>{0, 0, 0, 0, 0, 1};
    QTest::newRow("70001 bytes over RTU") << rtu << 70001
                                          << QStringList{StartCommand} + blocks(64, 546) +
                                                 blocks(57) + QStringList{"W ee72 1171000100010001"}
                                          << QVector<int>{0, 0, 0, 0, 0, 1};
}

void TestNetThreadWrite::imageArrivesWhole()
{
    QFETCH(NetThreadHarness::Link, link);
    QFETCH(int, size);
    QFETCH(QStringList, requests);
    QFETCH(QVector<int>, progressHead);

    const QByteArray image = imageBytes(size);
    const QString path = imageFile(image);
    QVERIFY(!path.isEmpty());
    NetThreadHarness h(Address);
    QString error;
    QVERIFY2(writeFile(h, link, path, &error), qPrintable(error));

    QCOMPARE(h.events, QStringList{Success});
    QCOMPARE(h.requests(), requests);
    QCOMPARE(h.sim.completedImage(), image);
    // The device took the pad byte with the last block and counted it in its CRC.
    QCOMPARE(h.sim.image(), size % 2 ? image + char(0xFF) : image);
    QCOMPARE(h.progress.size(), (size + 127) / 128);
    QCOMPARE(h.progress.mid(0, progressHead.size()), progressHead);
    if (size > 0)
        QCOMPARE(h.progress.last(), 100);
}

void TestNetThreadWrite::blockThatNeverMatchesEndsTheWrite()
{
    const QByteArray image = imageBytes(300);
    const QString path = imageFile(image);
    QVERIFY(!path.isEmpty());
    NetThreadHarness h(Address);
    h.sim.setCrcMismatch(1, -1);
    QString error;
    QVERIFY2(writeFile(h, NetThreadHarness::Tcp, path, &error), qPrintable(error));

    // Block 1 is re-armed with its own number and the CRC of block 0.
    const QString rearm = "W ee70 0001" + hexWord(referenceCrc16(image.left(128)));
    QStringList expected = QStringList{StartCommand} + blocks(64);
    for (int i = 0; i < 4; ++i)
        expected << blocks(64) << rearm;
    expected << blocks(64);
    QCOMPARE(h.requests(), expected);
    QCOMPARE(h.events, QStringList{TooManyErrors});
    QCOMPARE(h.progress, QVector<int>{42});
    QVERIFY(h.sim.completedImage().isEmpty());
}

void TestNetThreadWrite::failedReadBackIsTriedAgain()
{
    const QByteArray image = imageBytes(300);
    const QString path = imageFile(image);
    QVERIFY(!path.isEmpty());
    NetThreadHarness h(Address);
    // Every attempt of the read-back after block 1.
    QVERIFY(h.addFault("function=3,nth=2,count=3,exception=4"));
    QString error;
    QVERIFY2(writeFile(h, NetThreadHarness::Tcp, path, &error), qPrintable(error));

    const QString rearm = "W ee70 0001" + hexWord(referenceCrc16(image.left(128)));
    const QStringList expected = QStringList{StartCommand} + blocks(64) +
                                 QStringList{"W ee80 x64", ReadBack, ReadBack, ReadBack, rearm} +
                                 blocks(64) + blocks(22) + QStringList{"W ee72 012c000000010001"};
    QCOMPARE(h.requests(), expected);
    QCOMPARE(h.events, QStringList({"ErrMsg: Modbus: unrecoverable error", Success}));
    QCOMPARE(h.progress, QVector<int>({42, 85, 100}));
    QCOMPARE(h.sim.completedImage(), image);
}

void TestNetThreadWrite::failedBlockWriteOrRearmGoesOn_data()
{
    // Simulator fault rules; the device's requests are counted per rule, so
    // nth=2 of the data writes is the first attempt for block 1 and nth=2 of
    // the control writes the first attempt of the first re-arm.
    QTest::addColumn<QStringList>("faults");
    // Tries of block 1 whose CRC comes out wrong.
    QTest::addColumn<int>("mismatches");
    // The requests of block 1 up to its verified read-back.
    QTest::addColumn<QStringList>("block1");

    const QByteArray image = imageBytes(300);
    const QString rearm = "W ee70 0001" + hexWord(referenceCrc16(image.left(128)));
    const QString data = "W ee80 x64";

    // Every attempt refused: the device did not take the block, the read-back
    // tells, and the block is sent again.
    QTest::newRow("data write refused")
        << QStringList{"function=16,start=0xEE80,nth=2,count=3,exception=4"} << 0
        << QStringList{data, data, data, ReadBack, rearm} + blocks(64);
    // The device took the block at the first attempt but its answer was lost;
    // the later attempts are refused. The CRC read back shows the block
    // arrived, so it is not sent again.
    QTest::newRow("data write failed, block taken")
        << QStringList{"function=16,start=0xEE80,nth=2,count=1,cut=1000",
                       "function=16,start=0xEE80,nth=3,count=2,exception=4"}
        << 0 << QStringList{data, data, data, ReadBack};
    // The device missed the re-arm, so the next try does not match either;
    // the re-arm after it gets through.
    QTest::newRow("re-arm refused")
        << QStringList{"function=16,start=0xEE70,nth=2,count=3,exception=4"} << 1
        << blocks(64) + QStringList{rearm, rearm, rearm} + blocks(64) + QStringList{rearm} +
               blocks(64);
}

void TestNetThreadWrite::failedBlockWriteOrRearmGoesOn()
{
    QFETCH(QStringList, faults);
    QFETCH(int, mismatches);
    QFETCH(QStringList, block1);

    const QByteArray image = imageBytes(300);
    const QString path = imageFile(image);
    QVERIFY(!path.isEmpty());
    NetThreadHarness h(Address);
    for (const QString &fault : faults)
        QVERIFY2(h.addFault(fault), qPrintable(fault));
    if (mismatches)
        h.sim.setCrcMismatch(1, mismatches);
    QString error;
    QVERIFY2(writeFile(h, NetThreadHarness::Tcp, path, &error), qPrintable(error));

    // The error is shown; the CRC read back alone decides about the block.
    QCOMPARE(h.requests(), QStringList{StartCommand} + blocks(64) + block1 + blocks(22) +
                               QStringList{"W ee72 012c000000010001"});
    QCOMPARE(h.events, QStringList({"ErrMsg: Modbus: unrecoverable error", Success}));
    QCOMPARE(h.progress, QVector<int>({42, 85, 100}));
    QCOMPARE(h.sim.completedImage(), image);
}

void TestNetThreadWrite::unansweredStartCommandSendsNothingMore()
{
    const QString path = imageFile(imageBytes(300));
    QVERIFY(!path.isEmpty());
    NetThreadHarness h(Address);
    QVERIFY(h.addFault("noreply"));
    QString error;
    QVERIFY2(writeFile(h, NetThreadHarness::Tcp, path, &error), qPrintable(error));

    QCOMPARE(h.requests(), QStringList({StartCommand, StartCommand, StartCommand}));
    QCOMPARE(h.events, QStringList({"ErrMsg: Timeout", NoCommunication}));
    QVERIFY(h.progress.isEmpty());
}

void TestNetThreadWrite::failedFinalCommand_data()
{
    QTest::addColumn<NetThreadHarness::Link>("link");
    QTest::newRow("TCP") << NetThreadHarness::Tcp;
    QTest::newRow("RTU") << NetThreadHarness::Rtu;
}

void TestNetThreadWrite::failedFinalCommand()
{
    QFETCH(NetThreadHarness::Link, link);

    const QString path = imageFile(imageBytes(5));
    QVERIFY(!path.isEmpty());
    NetThreadHarness h(Address);
    QVERIFY(h.addFault("function=16,start=0xEE72,exception=4"));
    QString error;
    QVERIFY2(writeFile(h, link, path, &error), qPrintable(error));

    const QString final = "W ee72 0005000000010001";
    const QStringList expected =
        QStringList{StartCommand} + blocks(3) + QStringList{final, final, final};
    QCOMPARE(h.requests(), expected);
    // The user sees the failure last.
    QCOMPARE(h.events, QStringList({"ErrMsg: Modbus: unrecoverable error", NoCommunication}));
    QCOMPARE(h.progress, QVector<int>{100});
}

void TestNetThreadWrite::unusableImageIsNotSent_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("requests");

    const QString missing = dir.filePath("missing.cbf");
    QTest::newRow("missing") << missing
                             << "Cannot open the firmware image " + missing +
                                    ". Recording is not done."
                             << QStringList{};
    QTest::newRow("a folder") << dir.path()
                              << "Cannot open the firmware image " + dir.path() +
                                     ". Recording is not done."
                              << QStringList{};
    // Sparse, so it costs no disk space.
    const QString huge = dir.filePath("huge.cbf");
    QTest::newRow("larger than 4 GiB")
        << huge << "The firmware image " + huge + " is larger than 4 GiB. Recording is not done."
        << QStringList{};
    // A kernel attribute file claims a page but holds a few bytes: the first
    // block cannot be read whole, after the device was told to start.
    const QString shortFile = "/sys/devices/system/cpu/online";
    QTest::newRow("shorter than it claims")
        << shortFile << "Cannot read the firmware image " + shortFile + ". Recording is not done."
        << QStringList{StartCommand};
}

void TestNetThreadWrite::unusableImageIsNotSent()
{
    QFETCH(QString, path);
    QFETCH(QString, message);
    QFETCH(QStringList, requests);

    if (path.endsWith("huge.cbf")) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(0x100000001LL))
            QSKIP("this file system cannot hold a file of more than 4 GiB");
    }
    if (path.startsWith("/sys/")) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.size() <= file.readAll().size())
            QSKIP("no kernel attribute file that claims more than it holds");
    }

    NetThreadHarness h(Address);
    QString error;
    QVERIFY2(writeFile(h, NetThreadHarness::Tcp, path, &error), qPrintable(error));

    // The one end message says which file failed and why; nothing is shown before it.
    QCOMPARE(h.events, QStringList{"End: " + message});
    QCOMPARE(h.requests(), requests);
    QVERIFY(h.progress.isEmpty());
}

QTEST_GUILESS_MAIN(TestNetThreadWrite)
#include "tst_netthread_write.moc"
