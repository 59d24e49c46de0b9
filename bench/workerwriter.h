#ifndef WORKERWRITER_H
#define WORKERWRITER_H

#include "netthread.h"
#include "writeresult.h"

#include <QString>

// Writes a firmware image through the program's own worker, driven as the window
// drives it: link settings, the write request, start. Timed from the start to the
// end of the run.
class WorkerWriter
{
public:
    WorkerWriter();
    WorkerWriter(const WorkerWriter &) = delete;
    WorkerWriter &operator=(const WorkerWriter &) = delete;

    WriteResult writeTcp(const QString &address, quint8 unit, const QString &imagePath);
    WriteResult writeRtu(const QString &portName, int baud, quint8 unit, const QString &imagePath);

private:
    WriteResult run(const QString &imagePath);

    NetThread thread;
    // Written by the worker during a run, read once it has ended.
    QString endMessage;
    QString errors;
    double cpuSeconds = 0;
};

#endif // WORKERWRITER_H
