#include "serialport.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// The termios back end. The port name is the device's name under /dev ("ttyUSB0", "pts/3").
// The line record is the termios set read from the device at open(), together with the rate
// and the character size, which termios can only hold once they are known to be valid.
struct SerialPort::Platform
{
    int fd = -1;
    termios tio{};
    int rate = 9600;
    int byteSize = 8;
    bool oneAndHalfStopBits = false;
};

namespace {

bool toSpeed(int rate, speed_t *speed)
{
    static const struct
    {
        int rate;
        speed_t speed;
    } speeds[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000}};
    for (const auto &entry : speeds) {
        if (entry.rate == rate) {
            *speed = entry.speed;
            return true;
        }
    }
    return false;
}

bool toCharacterSize(int byteSize, tcflag_t *size)
{
    switch (byteSize) {
    case 5:
        *size = CS5;
        return true;
    case 6:
        *size = CS6;
        return true;
    case 7:
        *size = CS7;
        return true;
    case 8:
        *size = CS8;
        return true;
    default:
        return false;
    }
}

// Waits until every byte written to the port has left it.
bool drainOutput(int fd)
{
    int result;
    do {
        result = ::tcdrain(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

} // namespace

SerialPort::SerialPort(const QString &name) : m_os(std::make_unique<Platform>()), m_portName(name)
{}

SerialPort::~SerialPort()
{
    close();
}

bool SerialPort::open()
{
    if (isOpen())
        return false;
    const QByteArray path = QByteArray("/dev/") + m_portName.toLocal8Bit();
    int fd;
    do {
        fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    // TIOCEXCL refuses every further open of the line except root's; the lock refuses root
    // too, and every program that locks its ports the same way.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        ::close(fd);
        return false;
    }
    m_os->fd = fd;
    if (::tcgetattr(fd, &m_os->tio) != 0) {
        close();
        return false;
    }

    termios &tio = m_os->tio;
    applyBaudRate();
    ::cfmakeraw(&tio);
    tio.c_iflag &= ~(IXANY | IXOFF | IGNPAR);
    tio.c_cflag |= CREAD | CLOCAL;
    applyDataBits();
    applyParity();
    applyStopBits();
    applyFlowControl();
    // A read returns at once with what has arrived, without waiting for a byte.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (!applySettings()) {
        close();
        return false;
    }
    // Writes block until every byte is out; reads still return at once through VMIN/VTIME.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close();
        return false;
    }
    return true;
}

void SerialPort::close()
{
    if (m_os->fd < 0)
        return;
    ::ioctl(m_os->fd, TIOCNXCL);
    ::close(m_os->fd);
    m_os->fd = -1;
}

bool SerialPort::isOpen() const
{
    return m_os->fd >= 0;
}

bool SerialPort::flush()
{
    return isOpen() && drainOutput(m_os->fd);
}

bool SerialPort::clear()
{
    return isOpen() && ::tcflush(m_os->fd, TCIOFLUSH) == 0;
}

bool SerialPort::write(const char *data, int length)
{
    if (!isOpen() || length < 0)
        return false;
    int written = 0;
    while (written < length) {
        const ssize_t count = ::write(m_os->fd, data + written, size_t(length - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += int(count);
    }
    // The kernel has only queued the bytes; the caller's reply deadline starts once they are
    // on the line.
    return drainOutput(m_os->fd);
}

int SerialPort::read(char *buffer, int maxLength)
{
    if (!isOpen() || maxLength <= 0)
        return 0;
    ssize_t count;
    do {
        count = ::read(m_os->fd, buffer, size_t(maxLength));
    } while (count < 0 && errno == EINTR);
    return count > 0 ? int(count) : 0;
}

bool SerialPort::applySettings()
{
    if (!isOpen())
        return false;
    speed_t speed;
    tcflag_t size;
    // termios has no one and a half stop bits; a UART sends them for two stop bits only
    // with five data bits.
    if (!toSpeed(m_os->rate, &speed) || !toCharacterSize(m_os->byteSize, &size) ||
        (m_os->oneAndHalfStopBits && m_os->byteSize != 5))
        return false;
    termios tio = m_os->tio;
    tio.c_cflag = (tio.c_cflag & ~CSIZE) | size;
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0 ||
        ::tcsetattr(m_os->fd, TCSANOW, &tio) != 0)
        return false;
    m_os->tio = tio;
    // Without hardware handshake RTS stays low, as the Windows build leaves it. Lines that
    // have no modem signals (a pseudo-terminal) refuse this, which does not matter.
    if (!(tio.c_cflag & CRTSCTS)) {
        const int rts = TIOCM_RTS;
        ::ioctl(m_os->fd, TIOCMBIC, &rts);
    }
    return true;
}

void SerialPort::applyBaudRate()
{
    m_os->rate = m_baudRate;
}

void SerialPort::applyDataBits()
{
    m_os->byteSize = m_dataBits & 0xFF;
}

void SerialPort::applyParity()
{
    termios &tio = m_os->tio;
    tio.c_cflag &= ~(PARENB | PARODD | CMSPAR);
    tio.c_iflag &= ~INPCK;
    switch (m_parity) {
    case 2: // even
        tio.c_cflag |= PARENB;
        break;
    case 3: // odd
        tio.c_cflag |= PARENB | PARODD;
        break;
    case 4: // space: the parity bit is always 0
        tio.c_cflag |= PARENB | CMSPAR;
        break;
    case 5: // mark: the parity bit is always 1
        tio.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    default:
        return;
    }
    tio.c_iflag |= INPCK;
}

void SerialPort::applyStopBits()
{
    m_os->tio.c_cflag &= ~CSTOPB;
    m_os->oneAndHalfStopBits = m_stopBits == 3;
    if (m_stopBits == 2 || m_stopBits == 3)
        m_os->tio.c_cflag |= CSTOPB;
}

void SerialPort::applyFlowControl()
{
    termios &tio = m_os->tio;
    tio.c_cflag &= ~CRTSCTS;
    tio.c_iflag &= ~(IXON | IXOFF);
    if (m_flowControl == 1)
        tio.c_cflag |= CRTSCTS;
    else if (m_flowControl == 2)
        tio.c_iflag |= IXON | IXOFF;
}
