/*
 * Wraps a SimServer that lives on a thread of its own, together with the SimState the two share.
 * Settings and read-outs lock the state's mutex and work on the state from the caller's thread.
 * Anything the server itself must do, such as opening a listener or a pseudo-terminal, changing
 * the thread's scheduling or shutting down, is posted to the server's thread and waited for with a
 * blocking queued call. The pty path is kept under the same mutex, so other threads see it once
 * openPty has returned.
 */
#include "devicesimulator.h"

#include "simserver.h"

#include <QMutexLocker>

#include <pthread.h>
#include <sched.h>

namespace devsim {

DeviceSimulator::DeviceSimulator() : server(new SimServer(&state))
{
    thread.setObjectName("quelm-devsim");
    // Moved before the thread starts, so the server's events are handled on that thread from its
    // first one.
    server->moveToThread(&thread);
    thread.start();
    // Runs on the new thread and blocks until done, so the simulator thread's scheduling changes,
    // not the caller's.
    setPrecedence(true);
}

DeviceSimulator::~DeviceSimulator()
{
    // Shutdown runs on the server's thread and is waited for before its event loop is stopped; the
    // server is deleted only after the thread has finished.
    QMetaObject::invokeMethod(
        server, [this] { server->shutdown(); }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    delete server;
}

void DeviceSimulator::setPrecedence(bool ahead)
{
    QMetaObject::invokeMethod(
        server,
        [ahead] {
            sched_param param{};
            // Ahead picks SCHED_FIFO at its lowest priority, which still runs before every
            // SCHED_OTHER thread; otherwise the policy goes back to SCHED_OTHER, whose only
            // priority is 0. A refused change leaves the thread as it was.
            param.sched_priority = ahead ? sched_get_priority_min(SCHED_FIFO) : 0;
            pthread_setschedparam(pthread_self(), ahead ? SCHED_FIFO : SCHED_OTHER, &param);
        },
        Qt::BlockingQueuedConnection);
}

void DeviceSimulator::setUnit(quint8 unit)
{
    QMutexLocker lock(&state.mutex);
    state.unit = unit;
}

bool DeviceSimulator::setDescription(const QByteArray &payload)
{
    QMutexLocker lock(&state.mutex);
    return state.device.setDescription(payload);
}

void DeviceSimulator::setImageFile(const QString &path)
{
    QMutexLocker lock(&state.mutex);
    state.device.setImageFile(path);
}

bool DeviceSimulator::setLogFile(const QString &path, QString *error)
{
    QMutexLocker lock(&state.mutex);
    return state.log.openFile(path, error);
}

void DeviceSimulator::setKeepLog(bool keep)
{
    QMutexLocker lock(&state.mutex);
    state.log.setKeepEntries(keep);
}

void DeviceSimulator::addFault(const FaultRule &rule)
{
    QMutexLocker lock(&state.mutex);
    state.faults.add(rule);
}

void DeviceSimulator::clearFaults()
{
    QMutexLocker lock(&state.mutex);
    state.faults.clear();
}

void DeviceSimulator::setCrcMismatch(int block, int tries)
{
    QMutexLocker lock(&state.mutex);
    state.device.setCrcMismatch(block, tries);
}

void DeviceSimulator::setPaceBaud(int baud)
{
    QMutexLocker lock(&state.mutex);
    state.paceBaud = baud;
}

bool DeviceSimulator::listenTcp(const QHostAddress &address, quint16 port, QString *error)
{
    bool ok = false;
    // The lambda captures by reference; that holds only because the blocking call returns after
    // the lambda has run.
    QMetaObject::invokeMethod(
        server, [&] { ok = server->listenTcp(address, port, error); },
        Qt::BlockingQueuedConnection);
    return ok;
}

bool DeviceSimulator::openPty(QString *error)
{
    bool ok = false;
    QString path;
    QMetaObject::invokeMethod(
        server, [&] { ok = server->openPty(&path, error); }, Qt::BlockingQueuedConnection);
    if (ok) {
        QMutexLocker lock(&state.mutex);
        pty = path;
    }
    return ok;
}

QString DeviceSimulator::ptyPath() const
{
    QMutexLocker lock(&state.mutex);
    return pty;
}

QString DeviceSimulator::ptyPortName() const
{
    const QString path = ptyPath();
    // "/dev/pts/7" gives "pts/7"; a path without that prefix is returned whole.
    return path.startsWith("/dev/") ? path.mid(5) : path;
}

QVector<QJsonObject> DeviceSimulator::log() const
{
    QMutexLocker lock(&state.mutex);
    return state.log.entries();
}

QByteArray DeviceSimulator::image() const
{
    QMutexLocker lock(&state.mutex);
    return state.device.image();
}

QByteArray DeviceSimulator::completedImage() const
{
    QMutexLocker lock(&state.mutex);
    return state.device.completedImage();
}

int DeviceSimulator::restarts() const
{
    QMutexLocker lock(&state.mutex);
    return state.device.restarts();
}

} // namespace devsim
