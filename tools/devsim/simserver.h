#ifndef SIMSERVER_H
#define SIMSERVER_H

#include "faultplan.h"
#include "rtuframesplitter.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QObject>

class QHostAddress;
class QSocketNotifier;
class QTcpServer;
class QTcpSocket;
class QTimer;

namespace devsim {

struct SimState;

// The simulator's links: a Modbus TCP server and the master side of a
// pseudo-terminal for Modbus RTU. It cuts requests out of the byte streams,
// hands them to the device in SimState with the faults applied, and frames,
// spoils, delays and sends the replies. Lives in one thread; its public
// operations are called in that thread.
class SimServer : public QObject
{
    Q_OBJECT
public:
    explicit SimServer(SimState *state);
    ~SimServer() override;

    // Loopback addresses only: the simulator never serves a real network.
    bool listenTcp(const QHostAddress &address, quint16 port, QString *error);
    bool openPty(QString *devicePath, QString *error);
    void shutdown();

private:
    struct Connection
    {
        QByteArray buffer;
        qint64 busyUntil = 0; // when its last scheduled reply goes out, in ns of clock
    };

    struct Handling
    {
        FaultPlan::Effect effect;
        QByteArray reply; // PDU; empty: nothing to send
    };

    void acceptConnections();
    void readSocket(QTcpSocket *socket);
    void serveTcpFrame(QTcpSocket *socket, const QByteArray &frame);
    void readPty();
    void lineSilent();
    void serveRtuFrame(const QByteArray &frame);
    Handling handle(quint8 unit, const QByteArray &pdu, QJsonObject *entry);
    void record(QJsonObject *entry, const Handling &handling, const QByteArray &bytes, int delayMs);
    QJsonObject newEntry(const char *link, const QByteArray &frame) const;
    void ignore(QJsonObject *entry, const char *reason);
    void deliver(QTcpSocket *socket, const QByteArray &bytes, bool close, qint64 delayUs);
    void send(QTcpSocket *socket, const QByteArray &bytes, bool close);
    void writePty(const QByteArray &bytes);

    SimState *state;
    QElapsedTimer clock;
    QTcpServer *tcpServer = nullptr;
    QHash<QTcpSocket *, Connection> connections;
    int ptyMaster = -1;
    int ptySlave = -1;
    QSocketNotifier *ptyNotifier = nullptr;
    QTimer *silence = nullptr;
    RtuFrameSplitter splitter;
    qint64 ptyBusyUntil = 0; // in ns of clock
};

} // namespace devsim

#endif // SIMSERVER_H
