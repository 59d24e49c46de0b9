#include "prioritymutex.h"

#include "wakeupevent.h"

#include <QList>

#include <atomic>

struct PriorityMutexPrivate
{
    // Guards locked and waiters; held for a few list steps only, hence taken by spinning.
    std::atomic<int> spin{0};
    std::atomic<int> locked{0};
    // Wake-up events of the waiting threads; the first one is woken next.
    QList<WakeUpEvent *> waiters;

    void takeSpin()
    {
        int expected = 0;
        while (!spin.compare_exchange_strong(expected, 1))
            expected = 0;
    }

    void releaseSpin() { spin.exchange(0); }

    bool takeLock()
    {
        int expected = 0;
        return locked.compare_exchange_strong(expected, 1);
    }

    void enqueue(WakeUpEvent *event, bool front)
    {
        if (front)
            waiters.prepend(event);
        else
            waiters.append(event);
    }
};

PriorityMutex::PriorityMutex() : d(new PriorityMutexPrivate) {}

PriorityMutex::~PriorityMutex()
{
    delete d;
}

void PriorityMutex::lock()
{
    acquire(false);
}

void PriorityMutex::lockPriority()
{
    acquire(true);
}

void PriorityMutex::unlock()
{
    d->takeSpin();
    d->locked.exchange(0);
    if (!d->waiters.isEmpty())
        d->waiters.takeFirst()->set();
    d->releaseSpin();
}

bool PriorityMutex::tryLock(int ms)
{
    return tryAcquire(ms, false);
}

bool PriorityMutex::tryLockPriority(int ms)
{
    return tryAcquire(ms, true);
}

bool PriorityMutex::isLocked() const
{
    return d->locked.load() != 0;
}

int PriorityMutex::waiterCount() const
{
    d->takeSpin();
    const int count = d->waiters.size();
    d->releaseSpin();
    return count;
}

void PriorityMutex::acquire(bool front)
{
    d->takeSpin();
    while (!d->takeLock()) {
        // unlock() may set the event between releasing the guard and the wait; the event
        // keeps that signal. The event is destroyed only with the guard held again, after
        // unlock() has finished with it.
        WakeUpEvent event;
        d->enqueue(&event, front);
        d->releaseSpin();
        event.wait();
        d->takeSpin();
    }
    d->releaseSpin();
}

bool PriorityMutex::tryAcquire(int ms, bool front)
{
    d->takeSpin();
    if (d->takeLock()) {
        d->releaseSpin();
        return true;
    }
    bool taken;
    {
        WakeUpEvent event;
        d->enqueue(&event, front);
        d->releaseSpin();
        event.wait(ms);
        d->takeSpin();
        taken = d->takeLock();
        // Still queued when the time ran out before any unlock() took the event.
        d->waiters.removeOne(&event);
    }
    d->releaseSpin();
    return taken;
}
