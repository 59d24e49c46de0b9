/*
 * Tests PriorityMutex and PriorityMutexLocker across threads. A free lock is taken at once.
 * Waiters line up at the back with lock() and at the front with lockPriority(), so among several
 * priority waiters the last one goes first. The timed tryLock variants give up and leave the
 * queue, and the locker relocks only a free lock. Contenders starts one QThread per caller and
 * records, under its own QMutex, the order in which the callers got the lock. Before the main
 * thread's unlock lets the waiters through, the tests fix the queue order by waiting with
 * QTRY_COMPARE on waiterCount() after each start.
 */
#include "prioritymutex.h"
#include "prioritymutexlocker.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QStringList>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// Threads that take a shared lock and note the order in which they got it.
class Contenders
{
public:
    explicit Contenders(PriorityMutex *mutex) : mutex(mutex) {}
    // Waits for every thread before the QThread objects are destroyed, since destroying a QThread
    // that still runs can crash the program.
    ~Contenders() { waitForAll(); }

    // Starts a thread that takes the lock, notes its name and frees the lock again.
    void start(const QString &name, bool priority)
    {
        // name and priority are captured by value, so the thread does not depend on the caller's
        // arguments; this is captured to reach mutex and note().
        threads.emplace_back(QThread::create([this, name, priority] {
            if (priority)
                mutex->lockPriority();
            else
                mutex->lock();
            // The name is noted while the lock is held, so the list order is exactly the order in
            // which the lock was granted.
            note(name);
            mutex->unlock();
        }));
        threads.back()->start();
    }

    bool waitForAll()
    {
        bool all = true;
        for (auto &thread : threads)
            all = thread->wait(10000) && all;
        return all;
    }

    QStringList takenInOrder() const
    {
        QMutexLocker locker(&orderGuard);
        return order;
    }

private:
    void note(const QString &name)
    {
        QMutexLocker locker(&orderGuard);
        order << name;
    }

    PriorityMutex *mutex;
    std::vector<std::unique_ptr<QThread>> threads;
    // Mutable so that the const takenInOrder() can lock it.
    mutable QMutex orderGuard;
    QStringList order;
};

} // namespace

class TestPriorityMutex : public QObject
{
    Q_OBJECT

private slots:
    void freeLockIsTakenAtOnce();
    void wakeUpOrder_data();
    void wakeUpOrder();
    void lateLockOvertakesAWokenWaiter_data();
    void lateLockOvertakesAWokenWaiter();
    void tryLockOnAFreeLock();
    void tryLockRunsOutAndLeavesTheQueue_data();
    void tryLockRunsOutAndLeavesTheQueue();
    void tryLockGetsTheLockWhenFreedInTime();
    void tryLockPriorityWaitsAtTheFront();
    void lockerTakesAndFrees_data();
    void lockerTakesAndFrees();
    void lockerRelocksOnlyAFreeLock();
    void lockerUnlockFreesTheLockWhoeverHoldsIt();
};

void TestPriorityMutex::freeLockIsTakenAtOnce()
{
    PriorityMutex mutex;
    QVERIFY(!mutex.isLocked());
    mutex.lock();
    QVERIFY(mutex.isLocked());
    QCOMPARE(mutex.waiterCount(), 0);
    mutex.unlock();
    QVERIFY(!mutex.isLocked());
    mutex.lockPriority();
    QVERIFY(mutex.isLocked());
    QCOMPARE(mutex.waiterCount(), 0);
    mutex.unlock();
}

void TestPriorityMutex::wakeUpOrder_data()
{
    QTest::addColumn<QStringList>("callers");
    QTest::addColumn<QStringList>("order");

    // A name starting with P asks with priority.
    QTest::newRow("priority before two in line")
        << QStringList{"A", "B", "P"} << QStringList{"P", "A", "B"};
    QTest::newRow("two priority callers, last first")
        << QStringList{"P1", "P2"} << QStringList{"P2", "P1"};
    QTest::newRow("mixed") << QStringList{"P1", "A", "P2", "B"}
                           << QStringList{"P2", "P1", "A", "B"};
}

void TestPriorityMutex::wakeUpOrder()
{
    QFETCH(QStringList, callers);
    QFETCH(QStringList, order);

    PriorityMutex mutex;
    mutex.lock();
    Contenders contenders(&mutex);
    for (const QString &name : callers) {
        // Each thread must show up in the waiter count before the next one starts; without this
        // the threads could queue in any order. For the mixed row the queue grows [P1], [P1, A],
        // [P2, P1, A], [P2, P1, A, B].
        const int queued = mutex.waiterCount();
        contenders.start(name, name.startsWith('P'));
        QTRY_COMPARE(mutex.waiterCount(), queued + 1);
    }
    // This single unlock hands the lock down the queue, and each contender unlocks in turn.
    mutex.unlock();
    QVERIFY(contenders.waitForAll());
    QCOMPARE(contenders.takenInOrder(), order);
    QVERIFY(!mutex.isLocked());
    QCOMPARE(mutex.waiterCount(), 0);
}

void TestPriorityMutex::lateLockOvertakesAWokenWaiter_data()
{
    QTest::addColumn<bool>("priority");
    QTest::addColumn<QStringList>("order");

    // W is woken by the unlock but finds the lock taken again; it queues anew behind B after
    // lock(), and in front of B after lockPriority().
    QTest::newRow("lock queues at the back") << false << QStringList{"B", "W"};
    QTest::newRow("lockPriority queues at the front") << true << QStringList{"W", "B"};
}

void TestPriorityMutex::lateLockOvertakesAWokenWaiter()
{
    QFETCH(bool, priority);
    QFETCH(QStringList, order);

    // The woken thread needs to be scheduled before it can retry, so the unlocking thread
    // usually wins when it locks again at once; rounds that it loses prove nothing and are
    // repeated.
    for (int round = 0; round < 50; ++round) {
        PriorityMutex mutex;
        mutex.lock();
        Contenders contenders(&mutex);
        // In the priority row B queues first and W goes in front of it; in the other row W queues
        // first at the back. In both rows W is the one the unlock wakes.
        if (priority) {
            contenders.start("B", false);
            QTRY_COMPARE(mutex.waiterCount(), 1);
            contenders.start("W", true);
        } else {
            contenders.start("W", false);
            QTRY_COMPARE(mutex.waiterCount(), 1);
            contenders.start("B", false);
        }
        QTRY_COMPARE(mutex.waiterCount(), 2);

        mutex.unlock();
        // Locks again at once to race the woken W.
        mutex.lock();
        // A noted name means a contender got the lock before this lock() did, so this round lost
        // the race.
        if (!contenders.takenInOrder().isEmpty()) {
            mutex.unlock();
            QVERIFY(contenders.waitForAll());
            continue;
        }
        // W took its wake-up and is queued again; B still waits for its own.
        QTRY_COMPARE(mutex.waiterCount(), 2);
        mutex.unlock();
        QVERIFY(contenders.waitForAll());
        QCOMPARE(contenders.takenInOrder(), order);
        return;
    }
    QFAIL("the late lock never overtook the woken waiter");
}

void TestPriorityMutex::tryLockOnAFreeLock()
{
    PriorityMutex mutex;
    QVERIFY(mutex.tryLock(10000));
    QVERIFY(mutex.isLocked());
    QCOMPARE(mutex.waiterCount(), 0);
    mutex.unlock();
    QVERIFY(mutex.tryLockPriority(10000));
    mutex.unlock();
}

void TestPriorityMutex::tryLockRunsOutAndLeavesTheQueue_data()
{
    QTest::addColumn<bool>("priority");
    QTest::newRow("tryLock") << false;
    QTest::newRow("tryLockPriority") << true;
}

void TestPriorityMutex::tryLockRunsOutAndLeavesTheQueue()
{
    QFETCH(bool, priority);

    PriorityMutex mutex;
    mutex.lock();
    Contenders contenders(&mutex);
    contenders.start("A", false);
    QTRY_COMPARE(mutex.waiterCount(), 1);

    // Starts as true so that the check below fails if the call never stored its result.
    std::atomic<bool> taken{true};
    std::atomic<qint64> waited{0};
    std::unique_ptr<QThread> trier(QThread::create([&] {
        QElapsedTimer timer;
        timer.start();
        taken = priority ? mutex.tryLockPriority(60) : mutex.tryLock(60);
        waited = timer.elapsed();
    }));
    trier->start();
    QVERIFY(trier->wait(10000));
    QVERIFY(!taken);
    // The full 60 ms timeout must have passed, not just an early refusal.
    QVERIFY2(waited >= 60, qPrintable(QString::number(waited)));
    // Back to 1: the timed-out caller took itself off the queue, leaving only A.
    QCOMPARE(mutex.waiterCount(), 1);

    // A is still the one the next unlock wakes.
    mutex.unlock();
    QVERIFY(contenders.waitForAll());
    QCOMPARE(contenders.takenInOrder(), QStringList{"A"});
    QCOMPARE(mutex.waiterCount(), 0);
}

void TestPriorityMutex::tryLockGetsTheLockWhenFreedInTime()
{
    PriorityMutex mutex;
    mutex.lock();
    std::atomic<bool> taken{false};
    std::unique_ptr<QThread> trier(QThread::create([&] { taken = mutex.tryLock(60000); }));
    trier->start();
    // Confirms that the trier waits in the queue before the unlock, so the test covers the waiting
    // path rather than a free lock.
    QTRY_COMPARE(mutex.waiterCount(), 1);
    mutex.unlock();
    QVERIFY(trier->wait(10000));
    QVERIFY(taken);
    QVERIFY(mutex.isLocked());
    QCOMPARE(mutex.waiterCount(), 0);
    // The lock that the trier thread took is freed here by the main thread.
    mutex.unlock();
}

void TestPriorityMutex::tryLockPriorityWaitsAtTheFront()
{
    PriorityMutex mutex;
    mutex.lock();
    Contenders contenders(&mutex);
    contenders.start("A", false);
    QTRY_COMPARE(mutex.waiterCount(), 1);

    std::atomic<bool> taken{false};
    std::unique_ptr<QThread> trier(QThread::create([&] { taken = mutex.tryLockPriority(60000); }));
    trier->start();
    // Two waiters: A and, in front of it, the priority trier.
    QTRY_COMPARE(mutex.waiterCount(), 2);
    mutex.unlock();
    QVERIFY(trier->wait(10000));
    QVERIFY(taken);
    // A still waits and has not run, so the unlock woke the priority trier first.
    QCOMPARE(mutex.waiterCount(), 1);
    QVERIFY(contenders.takenInOrder().isEmpty());
    mutex.unlock();
    QVERIFY(contenders.waitForAll());
    QCOMPARE(contenders.takenInOrder(), QStringList{"A"});
}

void TestPriorityMutex::lockerTakesAndFrees_data()
{
    QTest::addColumn<bool>("priority");
    QTest::newRow("lock") << false;
    QTest::newRow("lockPriority") << true;
}

void TestPriorityMutex::lockerTakesAndFrees()
{
    QFETCH(bool, priority);

    PriorityMutex mutex;
    {
        PriorityMutexLocker locker(&mutex, priority);
        QVERIFY(mutex.isLocked());
        locker.unlock();
        QVERIFY(!mutex.isLocked());
        // A second unlock on a lock that is already free leaves it free.
        locker.unlock();
        QVERIFY(!mutex.isLocked());
        locker.relock();
        QVERIFY(mutex.isLocked());
    }
    // Destroying the locker freed the lock it had taken back with relock().
    QVERIFY(!mutex.isLocked());
    {
        PriorityMutexLocker locker(&mutex, priority);
        locker.unlock();
        // relockPriority() on a free lock takes it, as relock() does.
        locker.relockPriority();
        QVERIFY(mutex.isLocked());
    }
    QVERIFY(!mutex.isLocked());
}

void TestPriorityMutex::lockerRelocksOnlyAFreeLock()
{
    // Relocking a lock that is held must not wait for it, or this thread would wait for
    // itself; the worker thread lets a faulty relock be freed instead of hanging the test.
    PriorityMutex mutex;
    PriorityMutexLocker locker(&mutex, false);
    std::atomic<bool> done{false};
    std::unique_ptr<QThread> relocker(QThread::create([&] {
        // The locker already holds the lock, so both calls have to return without queueing.
        locker.relock();
        locker.relockPriority();
        done = true;
    }));
    relocker->start();
    const bool returned = relocker->wait(5000);
    if (!returned) {
        mutex.unlock();
        mutex.unlock();
        relocker->wait();
    }
    QVERIFY(returned);
    QVERIFY(done);
    QVERIFY(mutex.isLocked());
    // No waiters: neither relock put itself in the queue of the held lock.
    QCOMPARE(mutex.waiterCount(), 0);
}

void TestPriorityMutex::lockerUnlockFreesTheLockWhoeverHoldsIt()
{
    // The lock records no owner: a locker whose lock another thread holds frees it.
    PriorityMutex mutex;
    PriorityMutexLocker locker(&mutex, false);
    locker.unlock();
    // The main thread takes the lock directly, without the locker.
    mutex.lock();
    locker.unlock();
    QVERIFY(!mutex.isLocked());
}

QTEST_GUILESS_MAIN(TestPriorityMutex)
#include "tst_prioritymutex.moc"
