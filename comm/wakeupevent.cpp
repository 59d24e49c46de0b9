#include "wakeupevent.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

void WakeUpEvent::set()
{
    // Woken under the mutex: the waiter cannot return and destroy the event before set()
    // has stopped touching it.
    QMutexLocker locker(&m_mutex);
    m_set = true;
    m_condition.wakeAll();
}

void WakeUpEvent::wait()
{
    QMutexLocker locker(&m_mutex);
    while (!m_set)
        m_condition.wait(&m_mutex);
}

bool WakeUpEvent::wait(int ms)
{
    const QDeadlineTimer deadline(qMax(ms, 0));
    QMutexLocker locker(&m_mutex);
    while (!m_set) {
        if (!m_condition.wait(&m_mutex, deadline))
            break;
    }
    return m_set;
}
