#ifndef PRIORITYMUTEX_H
#define PRIORITYMUTEX_H

struct PriorityMutexPrivate;

// A lock whose waiting threads are woken one at a time in queue order; a thread that asks
// with priority joins the queue at its front. There is no hand-off: a woken thread finds
// the lock free but may lose it to a thread that comes first, and then queues again.
// The lock records no owner and is not recursive; unlock() frees it whoever calls it.
class PriorityMutex
{
public:
    PriorityMutex();
    // No thread may wait on the lock when it is destroyed.
    ~PriorityMutex();
    PriorityMutex(const PriorityMutex &) = delete;
    PriorityMutex &operator=(const PriorityMutex &) = delete;

    void lock();
    void lockPriority();
    void unlock();
    // Takes the lock if it is free, or waits for it once for at most ms milliseconds;
    // true when the caller then holds it.
    bool tryLock(int ms);
    bool tryLockPriority(int ms);

    // Read without taking the queue's guard: a snapshot that may be stale at once.
    bool isLocked() const;
    // Number of threads queued for a wake-up.
    int waiterCount() const;

private:
    void acquire(bool front);
    bool tryAcquire(int ms, bool front);

    PriorityMutexPrivate *d;
};

#endif // PRIORITYMUTEX_H
