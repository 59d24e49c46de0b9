#include "workerwriter.h"

#include "threadcputime.h"

#include <QElapsedTimer>

WorkerWriter::WorkerWriter()
{
    // Connected directly: the benchmark runs no event loop, and what the worker
    // reports is read only after it has ended.
    QObject::connect(&thread, &NetThread::setEndOperation,
                     [this](const QString &message) { endMessage = message; });
    QObject::connect(&thread, &NetThread::ErrMsg,
                     [this](const QString &message) { errors += message + "; "; });
    // finished is emitted in the worker's thread, so this is the whole run's CPU time.
    QObject::connect(&thread, &QThread::finished, [this] { cpuSeconds = threadCpuSeconds(); });
}

WriteResult WorkerWriter::writeTcp(const QString &address, quint8 unit, const QString &imagePath)
{
    thread.DeviceSetting(3, 0, unit, true, address, QString());
    return run(imagePath);
}

WriteResult WorkerWriter::writeRtu(const QString &portName, int baud, quint8 unit,
                                   const QString &imagePath)
{
    thread.DeviceSetting(3, baud, unit, false, QString(), portName);
    return run(imagePath);
}

WriteResult WorkerWriter::run(const QString &imagePath)
{
    endMessage.clear();
    errors.clear();
    thread.WriteFileToDev(imagePath);
    QElapsedTimer timer;
    timer.start();
    thread.start();
    thread.wait();

    WriteResult result;
    result.seconds = double(timer.nsecsElapsed()) / 1e9;
    result.cpuSeconds = cpuSeconds;
    result.ok = errors.isEmpty() && endMessage == "Operation completed successfully";
    if (!result.ok)
        result.failure = errors + endMessage;
    return result;
}
