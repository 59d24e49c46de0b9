/*
 * Makes the connections by their signature strings, so Qt matches the two sides only at run time;
 * a signature that does not match makes connect fail with a warning, and that link is missing.
 */
#include "startup.h"

#include "mainwindow.h"
#include "netthread.h"

void connectWindowAndWorker(MainWindow *window, NetThread *worker)
{
    // QThread::start does nothing while the thread is already running.
    QObject::connect(window, SIGNAL(startConnect()), worker, SLOT(start()));
    QObject::connect(window, SIGNAL(setDeviceSetting(int, int, uint8_t, bool, QString, QString)),
                     worker, SLOT(DeviceSetting(int, int, uint8_t, bool, QString, QString)));
    QObject::connect(window, SIGNAL(writefile(QString)), worker, SLOT(WriteFileToDev(QString)));
    QObject::connect(window, SIGNAL(rstdev()), worker, SLOT(RestartDevice()));
    QObject::connect(window, SIGNAL(getDevDescript()), worker, SLOT(reqDevDescript()));
    QObject::connect(worker, SIGNAL(ErrMsg(QString)), window, SLOT(SetErrMsg(QString)));
    // This signal-to-signal link forwards progress to the window's writeProgress, and the window
    // relays that to its progress bar.
    QObject::connect(worker, SIGNAL(setProgress(int)), window, SIGNAL(writeProgress(int)));
    QObject::connect(worker, SIGNAL(setEndOperation(QString)), window, SLOT(EndOperation(QString)));
    // The record's pointer travels queued as a plain pointer value; the window
    // copies the record when the call is delivered.
    QObject::connect(worker, SIGNAL(setDevDescript(DeviceDescription *)), window,
                     SLOT(DevDescript(DeviceDescription *)));
}
