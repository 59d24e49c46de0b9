#ifndef PRIORITYMUTEXLOCKER_H
#define PRIORITYMUTEXLOCKER_H

class PriorityMutex;

// Holds a PriorityMutex for a scope. Since the lock records no owner, relocking and
// unlocking look only at whether the lock is held, by whomever.
class PriorityMutexLocker
{
public:
    // Takes the lock, at the front of the queue when priority is true.
    PriorityMutexLocker(PriorityMutex *mutex, bool priority);
    // Frees the lock when it is held.
    ~PriorityMutexLocker();
    PriorityMutexLocker(const PriorityMutexLocker &) = delete;
    PriorityMutexLocker &operator=(const PriorityMutexLocker &) = delete;

    // Take the lock when it is free; do nothing while it is held.
    void relock();
    void relockPriority();
    // Frees the lock when it is held; does nothing when it is free.
    void unlock();

private:
    PriorityMutex *mutex;
};

#endif // PRIORITYMUTEXLOCKER_H
