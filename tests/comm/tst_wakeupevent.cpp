/*
 * Checks a wake-up event with Qt Test. A set() made before any wait is kept, so later waits return
 * at once. A timed wait on an unset event returns false once its limit passes. A set() from this
 * thread releases a waiter blocked in another thread, with and without a limit.
 */
#include "wakeupevent.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

class TestWakeUpEvent : public QObject
{
    Q_OBJECT

private slots:
    void signalGivenBeforeTheWaitIsKept();
    void timedWaitRunsOutWhenNotSet();
    void setFromAnotherThreadWakesTheWaiter_data();
    void setFromAnotherThreadWakesTheWaiter();
};

void TestWakeUpEvent::signalGivenBeforeTheWaitIsKept()
{
    WakeUpEvent event;
    event.set();
    QElapsedTimer timer;
    timer.start();
    // Both waits must return within a second, which shows that the first wait does not use up the
    // set.
    QVERIFY(event.wait(5000));
    event.wait();
    QVERIFY(timer.elapsed() < 1000);
}

void TestWakeUpEvent::timedWaitRunsOutWhenNotSet()
{
    WakeUpEvent event;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!event.wait(50));
    QVERIFY2(timer.elapsed() >= 50, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!event.wait(-1));
}

void TestWakeUpEvent::setFromAnotherThreadWakesTheWaiter_data()
{
    QTest::addColumn<bool>("timed");
    QTest::newRow("wait without limit") << false;
    QTest::newRow("wait with limit") << true;
}

void TestWakeUpEvent::setFromAnotherThreadWakesTheWaiter()
{
    QFETCH(bool, timed);

    WakeUpEvent event;
    std::atomic<bool> waiting{false};
    std::atomic<bool> woken{false};
    std::unique_ptr<QThread> waiter(QThread::create([&] {
        waiting = true;
        if (timed)
            woken = event.wait(60000);
        else {
            event.wait();
            woken = true;
        }
    }));
    waiter->start();
    // The waiter raises this flag just before it blocks, so woken must still be false when set()
    // comes.
    QTRY_VERIFY(waiting);
    QVERIFY(!woken);
    event.set();
    QVERIFY(waiter->wait(5000));
    QVERIFY(woken);
}

QTEST_GUILESS_MAIN(TestWakeUpEvent)
#include "tst_wakeupevent.moc"
