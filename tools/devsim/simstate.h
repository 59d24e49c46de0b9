#ifndef SIMSTATE_H
#define SIMSTATE_H

#include "faultplan.h"
#include "firmwaredevice.h"
#include "requestlog.h"

#include <QMutex>

namespace devsim {

// What the simulator's thread and its callers share; every access holds `mutex`.
struct SimState
{
    QMutex mutex;
    FirmwareDevice device;
    FaultPlan faults;
    RequestLog log;
    quint8 unit = 1;
    int paceBaud = 0; // 0: RTU replies go out at once
};

} // namespace devsim

#endif // SIMSTATE_H
