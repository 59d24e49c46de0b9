#include "netthreadharness.h"

#include <QtTest>

// The simulated device listens on port 502 of this address only.
static const char *const Address = "127.0.21.3";

class TestNetThreadRestart : public QObject
{
    Q_OBJECT

private slots:
    void restart_data();
    void restart();
};

void TestNetThreadRestart::restart_data()
{
    QTest::addColumn<NetThreadHarness::Link>("link");
    // Simulator fault rules for writes of the restart register; empty: none.
    QTest::addColumn<QString>("fault");
    // The values written to the restart register, in order, one per attempt.
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("restarts");

    const auto tcp = NetThreadHarness::Tcp;
    const QStringList guarded = {"5155", "454c", "4d21", "0000"};
    const QString refused = "function=16,start=0xEE76,exception=4,count=2,nth=";
    const QString unrecoverable = "ErrMsg: Modbus: unrecoverable error";
    QTest::newRow("guard words then 0") << tcp << QString() << guarded << QStringList{} << 1;
    QTest::newRow("guard words then 0 over RTU")
        << NetThreadHarness::Rtu << QString() << guarded << QStringList{} << 1;
    // Both attempts of a write fail; nothing is written after it.
    QTest::newRow("first guard word refused")
        << tcp << refused + "1" << QStringList{"5155", "5155"} << QStringList{unrecoverable} << 0;
    QTest::newRow("third guard word refused")
        << tcp << refused + "3" << QStringList{"5155", "454c", "4d21", "4d21"}
        << QStringList{unrecoverable} << 0;
    // A device that restarts at once may never answer the last write; nobody
    // is told of it.
    QTest::newRow("final 0 unanswered") << tcp << "function=16,start=0xEE76,noreply,count=2,nth=4"
                                        << guarded + QStringList{"0000"} << QStringList{} << 0;
    QTest::newRow("final 0 refused")
        << tcp << refused + "4" << guarded + QStringList{"0000"} << QStringList{} << 0;
}

void TestNetThreadRestart::restart()
{
    QFETCH(NetThreadHarness::Link, link);
    QFETCH(QString, fault);
    QFETCH(QStringList, written);
    QFETCH(QStringList, events);
    QFETCH(int, restarts);

    NetThreadHarness h(Address);
    QString error;
    QVERIFY2(h.listen(link, &error), qPrintable(error));
    QVERIFY(fault.isEmpty() || h.addFault(fault));
    h.configure(link);
    h.thread.RestartDevice();
    QVERIFY(h.run());

    QStringList requests;
    for (const QString &value : written)
        requests << "W ee76 " + value;
    QCOMPARE(h.requests(), requests);
    QCOMPARE(h.events, events);
    QCOMPARE(h.sim.restarts(), restarts);
}

QTEST_GUILESS_MAIN(TestNetThreadRestart)
#include "tst_netthread_restart.moc"
