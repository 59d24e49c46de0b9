/*
 * Serves the simulated device over Modbus TCP on a loopback socket and Modbus RTU on a
 * pseudo-terminal, both sharing one SimState. Each link frames its bytes, using the MBAP length on
 * TCP and RtuFrameSplitter plus a silence timer on RTU, then passes the PDU to handle. Under the
 * state mutex, handle checks the unit, takes the fault effect and runs the device unless a fault
 * answers in its place. The link then wraps the reply, spoils it as the fault asks and records one
 * log entry. It releases the mutex before deliver, which keeps each link's replies in request
 * order and sends them when due.
 */
#include "simserver.h"

#include "simcrc.h"
#include "simstate.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QMutexLocker>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace devsim {

namespace {

// A line that stays quiet this long ends a frame whose length the function
// code does not give, or drops the start of one that never finished.
constexpr int SilenceMs = 50;

// Modbus TCP allows at most 254 bytes after the length field.
constexpr int MaxMbapLength = 254;

quint16 wordAt(const QByteArray &bytes, int at)
{
    return quint16(quint8(bytes[at]) << 8 | quint8(bytes[at + 1]));
}

void appendWord(QByteArray *bytes, quint16 value)
{
    bytes->append(char(value >> 8));
    bytes->append(char(value & 0xFF));
}

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

bool setFdFlag(int fd, int getCommand, int setCommand, int flag)
{
    const int flags = ::fcntl(fd, getCommand);
    return flags >= 0 && ::fcntl(fd, setCommand, flags | flag) == 0;
}

} // namespace

// Log times and reply deadlines are both measured from construction.
SimServer::SimServer(SimState *simState) : state(simState)
{
    clock.start();
}

SimServer::~SimServer()
{
    shutdown();
}

bool SimServer::listenTcp(const QHostAddress &address, quint16 port, QString *error)
{
    // Only loopback addresses are accepted, whatever the caller passes.
    if (!address.isLoopback()) {
        *error = QString("%1 is not a loopback address").arg(address.toString());
        return false;
    }
    if (tcpServer) {
        *error = "already listening";
        return false;
    }
    tcpServer = new QTcpServer(this);
    if (!tcpServer->listen(address, port)) {
        *error = QString("cannot listen on %1:%2: %3")
                     .arg(address.toString())
                     .arg(port)
                     .arg(tcpServer->errorString());
        // The server is dropped on failure so that a later call can try again.
        delete tcpServer;
        tcpServer = nullptr;
        return false;
    }
    connect(tcpServer, &QTcpServer::newConnection, this, &SimServer::acceptConnections);
    return true;
}

bool SimServer::openPty(QString *devicePath, QString *error)
{
    if (ptyMaster >= 0) {
        *error = "the pseudo-terminal is already open";
        return false;
    }
    // The master is made non-blocking because readPty reads until EAGAIN and writePty must not
    // wait on a full line; close-on-exec keeps it out of child processes.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    char name[128];
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0 ||
        !setFdFlag(master, F_GETFL, F_SETFL, O_NONBLOCK) ||
        !setFdFlag(master, F_GETFD, F_SETFD, FD_CLOEXEC)) {
        *error = QString("cannot create a pseudo-terminal: %1").arg(std::strerror(errno));
        if (master >= 0)
            ::close(master);
        return false;
    }
    // The simulator keeps the slave side open as well: a pair whose slave side
    // is closed hangs up on the master side, and the raw mode set here stays.
    // A fresh pseudo-terminal echoes, which would feed the simulator's own
    // replies back to it.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios settings;
    if (slave < 0 || ::tcgetattr(slave, &settings) != 0) {
        *error = QString("cannot open %1: %2").arg(name, std::strerror(errno));
        if (slave >= 0)
            ::close(slave);
        ::close(master);
        return false;
    }
    ::cfmakeraw(&settings);
    ::tcsetattr(slave, TCSANOW, &settings);

    ptyMaster = master;
    ptySlave = slave;
    // Read readiness on the master runs readPty. The silence timer is single-shot and restarted
    // after each read, so it fires SilenceMs after the last byte.
    ptyNotifier = new QSocketNotifier(ptyMaster, QSocketNotifier::Read, this);
    connect(ptyNotifier, &QSocketNotifier::activated, this, &SimServer::readPty);
    silence = new QTimer(this);
    silence->setSingleShot(true);
    silence->setInterval(SilenceMs);
    connect(silence, &QTimer::timeout, this, &SimServer::lineSilent);
    *devicePath = QString::fromLocal8Bit(name);
    return true;
}

void SimServer::shutdown()
{
    // Handlers are cut off first, so aborting a socket here cannot run its disconnected handler,
    // which would also remove it and schedule its deletion.
    for (QTcpSocket *socket : connections.keys()) {
        disconnect(socket, nullptr, this, nullptr);
        socket->abort();
    }
    connections.clear();
    delete tcpServer; // and the sockets it made
    tcpServer = nullptr;
    delete silence;
    silence = nullptr;
    delete ptyNotifier;
    ptyNotifier = nullptr;
    if (ptyMaster >= 0) {
        ::close(ptySlave);
        ::close(ptyMaster);
        ptySlave = -1;
        ptyMaster = -1;
    }
}

void SimServer::acceptConnections()
{
    // Drains every pending connection, since one signal may stand for several.
    while (QTcpSocket *socket = tcpServer->nextPendingConnection()) {
        // Turns off Nagle's algorithm so short replies go out without waiting.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connections.insert(socket, Connection());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readSocket(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            connections.remove(socket);
            socket->deleteLater();
        });
    }
}

void SimServer::readSocket(QTcpSocket *socket)
{
    // A socket already removed by a close may still deliver a queued readyRead.
    if (!connections.contains(socket))
        return;
    connections[socket].buffer.append(socket->readAll());
    // A reply may close the connection, which removes it; look it up each time.
    while (connections.contains(socket)) {
        QByteArray &buffer = connections[socket].buffer;
        if (buffer.size() < 6)
            return;
        // The MBAP header is transaction id, protocol id and then a length that counts the unit
        // byte and the PDU, so a length under 2 leaves no function code. A read request has length
        // 6, making its frame 12 bytes.
        const int length = wordAt(buffer, 4);
        if (length < 2 || length > MaxMbapLength) {
            // Nothing after a broken length field can be framed again.
            QJsonObject entry = newEntry("tcp", buffer);
            entry.insert("reply", "closed");
            entry.insert("reason", "bad length");
            {
                QMutexLocker lock(&state->mutex);
                state->log.add(entry);
            }
            buffer.clear();
            socket->disconnectFromHost();
            return;
        }
        if (buffer.size() < 6 + length)
            return;
        // Several frames in one read are served one after another, and a partial frame waits in
        // the buffer.
        const QByteArray frame = buffer.left(6 + length);
        buffer.remove(0, 6 + length);
        serveTcpFrame(socket, frame);
    }
}

void SimServer::serveTcpFrame(QTcpSocket *socket, const QByteArray &frame)
{
    QJsonObject entry = newEntry("tcp", frame);
    entry.insert("peer",
                 QString("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort()));
    const quint16 transactionId = wordAt(frame, 0);
    const quint16 protocolId = wordAt(frame, 2);
    // The length check guarantees at least 8 bytes, so the unit byte and a PDU of at least one
    // byte exist.
    const quint8 unit = quint8(frame[6]);
    entry.insert("tid", transactionId);
    QMutexLocker lock(&state->mutex);
    // A foreign protocol id is logged and left unanswered, and the connection stays open.
    if (protocolId != 0) {
        entry.insert("unit", unit);
        ignore(&entry, "protocol id");
        return;
    }
    const Handling handling = handle(unit, frame.mid(7), &entry);
    QByteArray bytes;
    if (!handling.reply.isEmpty()) {
        // One less than the request's id, wrapping from 0 to 0xFFFF.
        const quint16 replyId =
            handling.effect.wrongTransactionId ? quint16(transactionId - 1) : transactionId;
        appendWord(&bytes, replyId);
        appendWord(&bytes, protocolId);
        // The length field counts the unit byte and the whole reply and is written before the cut,
        // so a cut frame still claims its full length.
        appendWord(&bytes, quint16(handling.reply.size() + 1));
        bytes.append(char(unit));
        bytes.append(handling.reply);
        // Cutting as many bytes as the frame holds, or more, leaves it empty, which record logs as
        // no reply.
        bytes.chop(handling.effect.cutBytes);
    }
    const int delayMs = handling.effect.delayMs;
    record(&entry, handling, bytes, delayMs);
    // Released before deliver, which may sleep.
    lock.unlock();
    // A request for another unit gets nothing. A lost or closed one still passes through deliver,
    // so its delay holds back later replies and its close happens in turn.
    if (!entry.contains("reason"))
        deliver(socket, bytes, handling.effect.closeConnection, delayMs * 1000LL);
}

void SimServer::readPty()
{
    char chunk[512];
    for (;;) {
        // Reads until the non-blocking master reports EAGAIN; EINTR retries and any other end
        // stops the watch.
        const ssize_t n = ::read(ptyMaster, chunk, sizeof chunk);
        if (n > 0) {
            // On overflow the splitter has already dropped everything it buffered, these bytes
            // included; only a log entry marks it.
            if (!splitter.append(QByteArray(chunk, int(n)))) {
                QJsonObject entry = newEntry("rtu", QByteArray());
                QMutexLocker lock(&state->mutex);
                ignore(&entry, "overflow");
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // End of file or a hang-up, which the slave side held open rules out;
        // stop watching rather than spin on it.
        qWarning("quelm-devsim: the pseudo-terminal failed: %s",
                 n < 0 ? std::strerror(errno) : "closed");
        ptyNotifier->setEnabled(false);
        break;
    }
    QByteArray frame;
    // Frames of known length are served as soon as they are complete, without waiting for silence.
    while (splitter.takeFrame(&frame))
        serveRtuFrame(frame);
    silence->start();
}

void SimServer::lineSilent()
{
    const QByteArray rest = splitter.takeRest();
    if (rest.isEmpty())
        return;
    // The rest is served as a frame only when its function gives no length, and the CRC check then
    // decides; otherwise it is a frame of known length that never completed.
    if (RtuFrameSplitter::lengthUnknown(rest)) {
        serveRtuFrame(rest);
        return;
    }
    QJsonObject entry = newEntry("rtu", rest);
    QMutexLocker lock(&state->mutex);
    ignore(&entry, "incomplete frame");
}

void SimServer::serveRtuFrame(const QByteArray &frame)
{
    QJsonObject entry = newEntry("rtu", frame);
    QMutexLocker lock(&state->mutex);
    // The CRC over a frame that includes its own CRC is 0 when the two agree. Four bytes (address,
    // function and two CRC bytes) is the least a frame can hold, which leaves handle at least the
    // function code.
    if (frame.size() < 4 || crc16(frame) != 0) {
        ignore(&entry, "bad crc");
        return;
    }
    const quint8 unit = quint8(frame[0]);
    // Drops the address and the two CRC bytes.
    const Handling handling = handle(unit, frame.mid(1, frame.size() - 3), &entry);
    QByteArray bytes;
    if (!handling.reply.isEmpty()) {
        bytes.append(char(unit));
        bytes.append(handling.reply);
        const quint16 crc = crc16(bytes);
        // Modbus RTU sends the CRC low byte first.
        bytes.append(char(crc & 0xFF));
        bytes.append(char(crc >> 8));
        // Inverts the CRC's high byte so the frame fails any CRC check.
        if (handling.effect.badCrc)
            bytes[bytes.size() - 1] = char(bytes[bytes.size() - 1] ^ 0xFF);
        bytes.chop(handling.effect.cutBytes);
    }
    // The delay fault is in microseconds. Pacing adds the line time: 10e6 is ten bit times a byte
    // in microseconds, so an 8-byte request and a 7-byte reply at 9600 baud add 15 * 10e6 / 9600 =
    // 15625 µs.
    qint64 delayUs = handling.effect.delayMs * 1000LL;
    // Both frames cross the line at 10 bit times a byte; the pseudo-terminal
    // itself takes no time for either. Kept to the microsecond, since a
    // rounded millisecond a frame would be several percent of a fast line.
    if (state->paceBaud > 0)
        delayUs += qRound64((frame.size() + bytes.size()) * 10e6 / state->paceBaud);
    // The log shows the wait rounded to the nearest millisecond.
    record(&entry, handling, bytes, int((delayUs + 500) / 1000));
    lock.unlock();
    if (!entry.contains("reason"))
        deliver(nullptr, bytes, false, delayUs);
}

SimServer::Handling SimServer::handle(quint8 unit, const QByteArray &pdu, QJsonObject *entry)
{
    Handling handling;
    entry->insert("unit", unit);
    const quint8 function = quint8(pdu[0]);
    entry->insert("function", function);
    int start = -1;
    // Only functions 3 and 16 with start and count present name a register; every other request
    // counts against the faults with start -1.
    if ((function == 3 || function == 16) && pdu.size() >= 5) {
        start = wordAt(pdu, 1);
        entry->insert("start", start);
        entry->insert("count", wordAt(pdu, 3));
        if (function == 16 && pdu.size() > 6)
            entry->insert("data", hex(pdu.mid(6)));
    }
    // A request for another unit is logged with what it held but touches neither the fault
    // counters nor the device.
    if (unit != state->unit) {
        entry->insert("reason", "other unit");
        return handling;
    }
    handling.effect = state->faults.take(function, start);
    if (!handling.effect.names.isEmpty())
        entry->insert("faults", QJsonArray::fromStringList(handling.effect.names));
    // The device never saw a request that is lost or refused.
    if (handling.effect.noReply || handling.effect.closeConnection)
        return handling;
    // The exception fault answers in place of the device, whose registers stay unchanged.
    if (handling.effect.exception != 0) {
        handling.reply.append(char(function | 0x80));
        handling.reply.append(char(handling.effect.exception));
        return handling;
    }
    QStringList events;
    // Delay, cut, bad CRC and wrong transaction id apply afterwards, to the reply of a device that
    // has already acted.
    handling.reply = state->device.execute(pdu, &events);
    if (!events.isEmpty())
        entry->insert("events", QJsonArray::fromStringList(events));
    return handling;
}

void SimServer::record(QJsonObject *entry, const Handling &handling, const QByteArray &bytes,
                       int delayMs)
{
    // The checks run in order. A reason wins, then a closed connection even with nothing sent,
    // then an empty send; otherwise the device's reply decides, even when it was cut.
    QString kind;
    if (entry->contains("reason"))
        kind = "none";
    else if (handling.effect.closeConnection)
        kind = "closed";
    else if (bytes.isEmpty())
        kind = "none";
    else if (quint8(handling.reply[0]) & 0x80) {
        kind = "exception";
        entry->insert("exception", quint8(handling.reply[1]));
    } else
        kind = "normal";
    entry->insert("reply", kind);
    // The response holds the bytes actually sent, after spoiling and cutting.
    entry->insert("response", hex(bytes));
    if (delayMs > 0)
        entry->insert("delay_ms", delayMs);
    state->log.add(*entry);
}

QJsonObject SimServer::newEntry(const char *link, const QByteArray &frame) const
{
    QJsonObject entry;
    entry.insert("link", link);
    // Milliseconds since construction, with fractions.
    entry.insert("time_ms", clock.nsecsElapsed() / 1e6);
    entry.insert("request", hex(frame));
    return entry;
}

// The caller holds the state mutex; the entry is recorded with no reply.
void SimServer::ignore(QJsonObject *entry, const char *reason)
{
    entry->insert("reply", "none");
    entry->insert("reason", reason);
    state->log.add(*entry);
}

// Replies leave each link in the order of their requests, a slow one holding
// back those behind it.
void SimServer::deliver(QTcpSocket *socket, const QByteArray &bytes, bool close, qint64 delayUs)
{
    // A connection that closed in the meantime gets nothing.
    if (socket && !connections.contains(socket))
        return;
    // Each TCP connection and the pseudo-terminal keep their own deadline, in nanoseconds of
    // clock.
    qint64 &busyUntil = socket ? connections[socket].busyUntil : ptyBusyUntil;
    const qint64 now = clock.nsecsElapsed();
    // A reply is never due before the one ahead of it on its link. If a reply due at 100 ms is
    // pending and the next request arrives at 1 ms with no delay, that next reply is also due at
    // 100 ms.
    const qint64 due = qMax(now + delayUs * 1000, busyUntil);
    busyUntil = due;
    if (due <= now) {
        send(socket, bytes, close);
        return;
    }
    // The timer counts whole milliseconds and may fire up to one late, so it
    // is set a millisecond short and the rest of the wait is slept off exactly.
    const QPointer<QTcpSocket> target(socket);
    const bool toPty = socket == nullptr;
    // With 2.5 ms to go the timer is set to 1 ms and the remainder is slept off in the lambda,
    // during which this thread's event loop is blocked.
    const int timerMs = qMax(0, int((due - now) / 1000000) - 1);
    QTimer::singleShot(timerMs, Qt::PreciseTimer, this, [=] {
        const qint64 rest = due - clock.nsecsElapsed();
        if (rest > 0) {
            timespec pause{time_t(rest / 1000000000), long(rest % 1000000000)};
            // When interrupted, nanosleep writes back the time left, so the wait resumes from
            // there.
            while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
            }
        }
        // A pseudo-terminal reply is always sent; a TCP reply is sent only if its socket still
        // exists.
        if (toPty || target)
            send(target, bytes, close);
    });
}

void SimServer::send(QTcpSocket *socket, const QByteArray &bytes, bool close)
{
    if (!socket) {
        writePty(bytes);
        return;
    }
    if (!bytes.isEmpty())
        socket->write(bytes);
    // disconnectFromHost closes only after pending data is written, so a reply sent with close
    // still reaches the peer.
    if (close)
        socket->disconnectFromHost();
}

void SimServer::writePty(const QByteArray &bytes)
{
    int done = 0;
    // Loops over partial writes and stops if the pseudo-terminal has been closed.
    while (done < bytes.size() && ptyMaster >= 0) {
        const ssize_t n = ::write(ptyMaster, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += int(n);
        } else if (n < 0 && errno != EINTR) {
            // The slave side's input is full: nobody has read for a long time.
            qWarning("quelm-devsim: a reply to the pseudo-terminal was dropped: %s",
                     std::strerror(errno));
            return;
        }
    }
}

} // namespace devsim
