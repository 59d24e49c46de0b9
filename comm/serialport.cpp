/*
 * Holds the part of the port that is the same on every system. Each setter stores its value and,
 * on an open port, copies it into the back end's line record with the matching apply method. It
 * then hands the record over with applySettings(). The text helpers build on clear(), write() and
 * the read() that never waits.
 */
#include "serialport.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <cstring>

// The back ends (serialport_posix.cpp, serialport_win.cpp) hold everything that touches the
// operating system; what is the same on every system lives here.

SerialPort::SerialPort() : SerialPort(QStringLiteral("COM1")) {}

bool SerialPort::setBaudRate(int value)
{
    m_baudRate = value;
    if (!isOpen())
        return true;
    applyBaudRate();
    return applySettings();
}

bool SerialPort::setDataBits(int value)
{
    m_dataBits = value;
    if (!isOpen())
        return true;
    applyDataBits();
    return applySettings();
}

bool SerialPort::setParity(int value)
{
    m_parity = value;
    if (!isOpen())
        return true;
    applyParity();
    return applySettings();
}

bool SerialPort::setStopBits(int value)
{
    m_stopBits = value;
    if (!isOpen())
        return true;
    applyStopBits();
    return applySettings();
}

bool SerialPort::setFlowControl(int value)
{
    m_flowControl = value;
    if (!isOpen())
        return true;
    applyFlowControl();
    return applySettings();
}

bool SerialPort::writeText(const QString &text)
{
    // Drops bytes still pending in either direction, so leftovers from an earlier exchange are not
    // taken as the answer to this text.
    clear();
    const QByteArray bytes = text.toUtf8();
    return write(bytes.constData(), bytes.size());
}

QString SerialPort::readText(int timeoutMs)
{
    constexpr int capacity = 1024;
    constexpr int quietMs = 25;
    char buffer[capacity];
    int received = 0;
    // Starts as the full time-out and shrinks to the 25 ms quiet gap once data comes, and the
    // timer restarts with each chunk. With timeoutMs 500 and bytes arriving at 100 ms and 110 ms,
    // the loop ends near 135 ms.
    qint64 allowance = timeoutMs;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < allowance && received < capacity) {
        const int count = read(buffer + received, capacity - received);
        if (count > 0) {
            received += count;
            allowance = quietMs;
            timer.start();
        }
    }
    const void *zero = std::memchr(buffer, 0, size_t(received));
    const int length = zero ? int(static_cast<const char *>(zero) - buffer) : received;
    return QString::fromUtf8(buffer, length);
}
