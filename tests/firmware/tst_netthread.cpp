#include "netthreadharness.h"

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

// The simulated device listens on port 502 of this address only.
static const char *const Address = "127.0.21.4";

class TestNetThread : public QObject
{
    Q_OBJECT

private slots:
    void responseTimeout_data();
    void responseTimeout();
    void runWaitsItsReplyTimeout_data();
    void runWaitsItsReplyTimeout();
    void progress_data();
    void progress();
    void zeroBaudRateOverRtuCannotOpen();
    void startWithoutOperationOpensNothing();
    void startDuringRunChangesNothing();
    void startsRepeatTheLastOperation();
};

void TestNetThread::responseTimeout_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("timeout");

    QTest::newRow("RTU 4800") << false << 4800 << 580;
    QTest::newRow("RTU 9600") << false << 9600 << 305;
    QTest::newRow("RTU 19200") << false << 19200 << 167;
    QTest::newRow("RTU 38400") << false << 38400 << 98;
    QTest::newRow("RTU 57600") << false << 57600 << 75;
    QTest::newRow("RTU 115200") << false << 115200 << 52;
    QTest::newRow("TCP") << true << 9600 << 30;
    QTest::newRow("TCP without a rate") << true << 0 << 30;
    // Such a port cannot open; it must not divide by zero first.
    QTest::newRow("RTU 0") << false << 0 << 30;
}

void TestNetThread::responseTimeout()
{
    QFETCH(bool, tcp);
    QFETCH(int, baud);
    QFETCH(int, timeout);
    QCOMPARE(NetThread::responseTimeoutFor(tcp, baud), timeout);
}

void TestNetThread::runWaitsItsReplyTimeout_data()
{
    QTest::addColumn<NetThreadHarness::Link>("link");
    // The first answer comes this late; the second at once.
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("sentAgain");

    // The time-out is 30 ms over TCP whatever the rate, 580 ms at 4800 baud.
    // The answers keep well clear of it, so that a loaded machine does not
    // move them across, yet a time-out of the other link or the requests'
    // default of 250 ms falls on the wrong side. A late answer comes in the
    // pause of 100 ms before the second attempt, whose send drops it; one that
    // came as the second attempt is sent would be cut in two.
    const auto tcp = NetThreadHarness::Tcp;
    const auto rtu = NetThreadHarness::Rtu;
    QTest::newRow("TCP, inside") << tcp << 15 << false;
    QTest::newRow("TCP, outside") << tcp << 60 << true;
    QTest::newRow("RTU, inside") << rtu << 480 << false;
    QTest::newRow("RTU, outside") << rtu << 630 << true;
}

void TestNetThread::runWaitsItsReplyTimeout()
{
    QFETCH(NetThreadHarness::Link, link);
    QFETCH(int, delayMs);
    QFETCH(bool, sentAgain);

    NetThreadHarness h(Address);
    QString error;
    QVERIFY2(h.listen(link, &error), qPrintable(error));
    QVERIFY(h.addFault(QString("function=17,nth=1,count=1,delay=%1").arg(delayMs)));
    h.configure(link, 4800);
    h.thread.reqDevDescript();
    QVERIFY(h.run());

    // An answer that came too late for the first attempt is asked for again.
    QCOMPARE(h.events, QStringList{"Description"});
    QCOMPARE(h.requests(), sentAgain ? QStringList({"I", "I"}) : QStringList{"I"});
}

void TestNetThread::progress_data()
{
    QTest::addColumn<qint64>("size");

    QTest::newRow("one byte") << qint64(1);
    QTest::newRow("one block") << qint64(128);
    QTest::newRow("300 bytes") << qint64(300);
    QTest::newRow("odd") << qint64(70001);
    QTest::newRow("one block a percent") << qint64(12800);
    QTest::newRow("128-multiple") << qint64(128 * 1000);
    // Where 100 times the bytes done leaves the range of a 32-bit int.
    QTest::newRow("just below 2^31") << qint64(0x7FFFFFFF);
    QTest::newRow("2^31") << qint64(0x80000000LL);
    QTest::newRow("4 GiB - 1") << qint64(0xFFFFFFFFLL);
}

void TestNetThread::progress()
{
    QFETCH(qint64, size);

    // Block by block, as the write reports it; only the last block is short.
    // The first fault is reported, with where it happened.
    QVector<int> seen;
    int last = -1;
    for (qint64 done = qMin<qint64>(128, size);; done = qMin<qint64>(done + 128, size)) {
        const int percent = NetThread::progressFor(done, size);
        // The whole percent that done is of size, checked without dividing.
        const bool whole = percent >= 0 && percent <= 100 && qint64(percent) * size <= done * 100 &&
                           done * 100 < qint64(percent + 1) * size;
        if (!whole || percent < last)
            QFAIL(qPrintable(QString("%1 bytes of %2 gave %3 after %4")
                                 .arg(done)
                                 .arg(size)
                                 .arg(percent)
                                 .arg(last)));
        if (percent != last)
            seen << percent;
        last = percent;
        if (done == size)
            break;
    }
    QCOMPARE(last, 100);
    // From 100 blocks on no value is left out: each block adds at most one
    // percent.
    if (size >= 12800) {
        QCOMPARE(seen.size(), 101 - seen.first());
        QCOMPARE(seen.first(), size > 12800 ? 0 : 1);
    }
}

void TestNetThread::zeroBaudRateOverRtuCannotOpen()
{
    NetThreadHarness h(Address);
    QString error;
    QVERIFY2(h.listen(NetThreadHarness::Rtu, &error), qPrintable(error));
    h.configure(NetThreadHarness::Rtu, 0);
    h.thread.reqDevDescript();
    QVERIFY(h.run());
    QCOMPARE(h.events, QStringList{"ErrMsg: Could not open port"});
    QVERIFY(h.requests().isEmpty());
}

void TestNetThread::startWithoutOperationOpensNothing()
{
    // A plain listener in place of the device: any connection would wait in
    // its queue.
    QTcpServer device;
    QVERIFY(device.listen(QHostAddress(Address), 502));
    NetThreadHarness h(Address);
    h.configure(NetThreadHarness::Tcp);
    QVERIFY(h.run());
    QVERIFY(h.events.isEmpty());
    QVERIFY(h.progress.isEmpty());
    // The run has ended, so a connection it made would be queued by now.
    QVERIFY(!device.waitForNewConnection(0));
}

void TestNetThread::startDuringRunChangesNothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray image("firmware");
    QFile file(dir.filePath("first.cbf"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(image), image.size());
    file.close();

    NetThreadHarness h(Address);
    QString error;
    QVERIFY2(h.listen(NetThreadHarness::Tcp, &error), qPrintable(error));
    // Two lost attempts of the start command keep the run going for a while.
    QVERIFY(h.addFault("noreply,nth=1,count=2"));
    h.configure(NetThreadHarness::Tcp);
    h.thread.WriteFileToDev(file.fileName());
    h.thread.start();

    // A whole new request, as the window would make it.
    h.thread.DeviceSetting(3, 9600, 1, false, "127.0.21.99", "ttyNone");
    h.thread.WriteFileToDev(dir.filePath("second.cbf"));
    h.thread.reqDevDescript();
    h.thread.RestartDevice();
    h.thread.start();
    QVERIFY2(h.thread.isRunning(), "the run ended before the request could be made");

    QTRY_COMPARE_WITH_TIMEOUT(h.finishedRuns, 1, 20000);
    QCOMPARE(h.events, QStringList{"End: Operation completed successfully"});
    QCOMPARE(h.sim.completedImage(), image);

    // The next run still writes the first image to the same device.
    QVERIFY(h.run());
    QCOMPARE(h.finishedRuns, 2);
    QCOMPARE(h.events, QStringList({"End: Operation completed successfully",
                                    "End: Operation completed successfully"}));
    QCOMPARE(h.sim.completedImage(), image);
    QVERIFY(!h.requests().contains("I"));
}

void TestNetThread::startsRepeatTheLastOperation()
{
    NetThreadHarness h(Address);
    QString error;
    QVERIFY2(h.listen(NetThreadHarness::Tcp, &error), qPrintable(error));
    h.configure(NetThreadHarness::Tcp);
    h.thread.reqDevDescript();
    QVERIFY(h.run());
    QVERIFY(h.run());
    QCOMPARE(h.events, QStringList({"Description", "Description"}));
    QCOMPARE(h.requests(), QStringList({"I", "I"}));
}

QTEST_GUILESS_MAIN(TestNetThread)
#include "tst_netthread.moc"
