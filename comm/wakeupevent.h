#ifndef WAKEUPEVENT_H
#define WAKEUPEVENT_H

#include <QMutex>
#include <QWaitCondition>

// A one-shot wake-up for one waiting thread. A signal given before the wait starts is
// kept, so the wait then returns at once; once set, the event stays set.
class WakeUpEvent
{
public:
    WakeUpEvent() = default;
    WakeUpEvent(const WakeUpEvent &) = delete;
    WakeUpEvent &operator=(const WakeUpEvent &) = delete;

    void set();
    // Returns once the event is set.
    void wait();
    // Returns once the event is set or ms milliseconds have passed (a negative ms counts as
    // 0); true when it was set.
    bool wait(int ms);

private:
    QMutex m_mutex;
    QWaitCondition m_condition;
    bool m_set = false;
};

#endif // WAKEUPEVENT_H
