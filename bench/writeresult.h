#ifndef WRITERESULT_H
#define WRITERESULT_H

#include <QString>

// How one firmware write went and what it cost.
struct WriteResult
{
    bool ok = false;
    // Why the write failed; empty when it did not.
    QString failure;
    // Wall time of the whole write, the connection included.
    double seconds = 0;
    // CPU time of the thread that made the requests.
    double cpuSeconds = 0;
};

#endif // WRITERESULT_H
