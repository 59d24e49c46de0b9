#ifndef DEVICESIMULATOR_H
#define DEVICESIMULATOR_H

#include "faultrule.h"
#include "simstate.h"

#include <QHostAddress>
#include <QThread>

namespace devsim {

class SimServer;

// A device of the family on Modbus TCP and Modbus RTU, run on a thread of its
// own so that a test can drive it with blocking calls from its own thread.
// Every member may be called from any thread at any time; settings take
// effect from the next request on.
class DeviceSimulator
{
public:
    DeviceSimulator();
    ~DeviceSimulator();
    DeviceSimulator(const DeviceSimulator &) = delete;
    DeviceSimulator &operator=(const DeviceSimulator &) = delete;

    // A device answers on a processor of its own, whatever else runs beside it.
    // Ahead (the default), the thread runs before every ordinary thread where the
    // process may ask for that (as root), so that a busy machine cannot hold a
    // reply back past a client's time-out and make the client send again. Ahead,
    // its pseudo-terminal replies were measured about 0.1 ms slower an exchange:
    // timing wants it ordinary.
    void setPrecedence(bool ahead);
    // Requests to other units are not answered (default 1).
    void setUnit(quint8 unit);
    // The payload of function 17, 0 to 255 bytes (default: a "Quelm 3").
    bool setDescription(const QByteArray &payload);
    // Where each image finished by the end flags is written.
    void setImageFile(const QString &path);
    // One JSON line per request; "-" for standard output.
    bool setLogFile(const QString &path, QString *error);
    // Whether log() keeps the entries (default yes); a long run may not want to.
    void setKeepLog(bool keep);
    void addFault(const FaultRule &rule);
    void clearFaults();
    // See FirmwareDevice::setCrcMismatch.
    void setCrcMismatch(int block, int tries);
    // Holds back each RTU reply until both frames would have crossed a line of
    // this many baud; 0 (default) answers at once.
    void setPaceBaud(int baud);

    // Modbus TCP on a loopback address.
    bool listenTcp(const QHostAddress &address, quint16 port, QString *error);
    // Modbus RTU on a new pseudo-terminal.
    bool openPty(QString *error);
    // The slave side of the pseudo-terminal, e.g. "/dev/pts/7", and the port
    // name by which the program opens it, e.g. "pts/7".
    QString ptyPath() const;
    QString ptyPortName() const;

    QVector<QJsonObject> log() const;
    QByteArray image() const;
    QByteArray completedImage() const;
    int restarts() const;

private:
    mutable SimState state;
    QThread thread;
    SimServer *server;
    QString pty;
};

} // namespace devsim

#endif // DEVICESIMULATOR_H
