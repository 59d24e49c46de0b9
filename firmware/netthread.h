#ifndef NETTHREAD_H
#define NETTHREAD_H

#include "devicedescription.h"

#include <QString>
#include <QThread>

#include <cstdint>

class Error;
class Modbus;
class SerialPortConnection;
class TcpIpConnection;

// The worker: each start of the thread performs the one operation asked for last
// (read the device description, write a firmware image, restart the device) over
// a link and protocol object of its own, which it builds and tears down again.
//
// The slots run in the thread that owns the object (the GUI thread) and only
// store; while a run is active they store nothing, so the running operation keeps
// its parameters. The signals are emitted in the worker thread.
class NetThread : public QThread
{
    Q_OBJECT

public:
    enum Operation
    {
        OpNone = 0,
        OpWriteFile = 1,
        OpReadDescription = 2,
        OpRestart = 3
    };

    NetThread();
    ~NetThread() override;

    // Reply time-out of a run in ms: 30 over TCP, plus the time of 264 bytes at
    // the baud rate over a serial line.
    static int responseTimeoutFor(bool tcpEnabled, int baudRate);
    // Share of an image of imageSize bytes (more than 0, at most 4 GiB - 1) that
    // bytesDone of them make, in whole percent.
    static int progressFor(qint64 bytesDone, qint64 imageSize);
    // Fills the fields of description that the first count bytes of a
    // description payload reach; the others keep their values.
    static void takeDescription(const quint8 *payload, int count, DeviceDescription &description);

signals:
    void working(bool done);
    void ErrMsg(QString Msg);
    void setProgress(int cur);
    void setEndOperation(QString mess);
    // Points at the worker's own record; the receiver copies it on delivery.
    void setDevDescript(DeviceDescription *DevDesc);

public slots:
    void DeviceSetting(int td, int bd, uint8_t addr, bool TCPEn, QString strIP, QString pname);
    void WriteFileToDev(QString fname);
    void RestartDevice();
    void reqDevDescript();

protected:
    void run() override;

private:
    // Shows and destroys the error of a request; true when there was none.
    bool checkError(Error *error);
    void reportError(const QString &message);

    void doReadDescription();
    void doWriteFirmware();
    // Sends one block and checks the device's running CRC, re-arming the block
    // between tries; true once the device holds blockCrc.
    bool writeBlock(int registers, quint16 blockNumber, quint16 runningCrc, quint16 blockCrc);
    // Sends the image size and the end flags; true when the device took them.
    bool writeFinalCommand(quint32 imageSize);
    void doRestart();

    bool busy;
    QString portName;
    QString lastError;
    QString ipAddress;
    QString fileName;
    quint8 netAddress = 1;
    qint16 deviceType = 3;
    qint32 baudRate = 0;
    bool tcpEnabled = false;
    DeviceDescription description;
    qint32 operation = OpNone;
    qint32 responseTimeout = 0;
    // Reply of the description read (at most 255 bytes), or one image block and
    // its pad byte.
    quint8 buffer[256];
    SerialPortConnection *serialConnection = nullptr;
    TcpIpConnection *tcpConnection = nullptr;
    Modbus *protocol = nullptr;
};

#endif // NETTHREAD_H
