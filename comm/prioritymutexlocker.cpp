/*
 * Takes a PriorityMutex on construction, in the queue position the caller asks for, and frees it
 * on destruction through unlock(), which like both relock methods checks isLocked() before acting.
 */
#include "prioritymutexlocker.h"

#include "prioritymutex.h"

PriorityMutexLocker::PriorityMutexLocker(PriorityMutex *mutex, bool priority) : mutex(mutex)
{
    if (priority)
        mutex->lockPriority();
    else
        mutex->lock();
}

PriorityMutexLocker::~PriorityMutexLocker()
{
    unlock();
}

void PriorityMutexLocker::relock()
{
    if (!mutex->isLocked())
        mutex->lock();
}

void PriorityMutexLocker::relockPriority()
{
    if (!mutex->isLocked())
        mutex->lockPriority();
}

void PriorityMutexLocker::unlock()
{
    if (mutex->isLocked())
        mutex->unlock();
}
