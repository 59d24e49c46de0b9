/*
 * Drives a COM port through a Win32 file handle. open() opens the port with no sharing, reads the
 * driver's DCB, overwrites its line fields from the stored settings and writes it back. It then
 * sets time-outs so that reads never wait. The apply methods patch only the DCB in memory, and
 * applySettings() hands it to the port.
 */
#include "serialport.h"

#include <windows.h>

// The Win32 back end. The port name is the COM port's name ("COM3"); the line record is the
// port's DCB, read from the port at open() and patched by the setters.
struct SerialPort::Platform
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    DCB dcb{};
};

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
    // The device-namespace prefix reaches every COM port by name, including those above COM9 that
    // the bare name does not open.
    const QString path = QStringLiteral("\\\\.\\%1").arg(m_portName);
    // Share mode 0: a port that another program holds does not open.
    m_os->handle = CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()),
                               GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (m_os->handle == INVALID_HANDLE_VALUE)
        return false;

    DCB &dcb = m_os->dcb;
    ZeroMemory(&dcb, sizeof(dcb));
    // GetCommState needs DCBlength set to the structure's size.
    dcb.DCBlength = sizeof(dcb);
    if (!GetCommState(m_os->handle, &dcb)) {
        close();
        return false;
    }
    // The stored settings overwrite what the driver reported; fields not set here keep the
    // driver's values.
    applyBaudRate();
    // Binary mode is the only one Win32 supports. There is no error-character or null-byte
    // handling and no aborting on errors, so reads and writes go on after a line error without a
    // ClearCommError call.
    dcb.fBinary = 1;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fErrorChar = 0;
    dcb.fNull = 0;
    dcb.fAbortOnError = 0;
    applyDataBits();
    applyParity();
    applyStopBits();
    applyFlowControl();
    // DTR is not left as a handshake line; any other DTR mode the driver reported stays.
    if (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE)
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
    if (!applySettings()) {
        close();
        return false;
    }

    // A read returns at once with what has arrived; a write has no time limit.
    COMMTIMEOUTS timeouts{};
    // A maximal interval time-out with both read totals at zero is the documented setting for a
    // ReadFile that returns at once. Zero write totals mean no write time-out.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    if (!SetCommTimeouts(m_os->handle, &timeouts)) {
        close();
        return false;
    }
    return true;
}

void SerialPort::close()
{
    if (m_os->handle != INVALID_HANDLE_VALUE)
        CloseHandle(m_os->handle);
    m_os->handle = INVALID_HANDLE_VALUE;
}

bool SerialPort::isOpen() const
{
    return m_os->handle != INVALID_HANDLE_VALUE;
}

bool SerialPort::flush()
{
    return isOpen() && FlushFileBuffers(m_os->handle);
}

bool SerialPort::clear()
{
    return isOpen() &&
           PurgeComm(m_os->handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
}

bool SerialPort::write(const char *data, int length)
{
    if (!isOpen() || length < 0)
        return false;
    DWORD written = 0;
    if (!WriteFile(m_os->handle, data, DWORD(length), &written, nullptr))
        return false;
    return written == DWORD(length);
}

int SerialPort::read(char *buffer, int maxLength)
{
    if (!isOpen() || maxLength <= 0)
        return 0;
    DWORD count = 0;
    if (!ReadFile(m_os->handle, buffer, DWORD(maxLength), &count, nullptr))
        return 0;
    return int(count);
}

bool SerialPort::applySettings()
{
    return SetCommState(m_os->handle, &m_os->dcb) != 0;
}

void SerialPort::applyBaudRate()
{
    m_os->dcb.BaudRate = DWORD(m_baudRate);
}

void SerialPort::applyDataBits()
{
    // Only the low byte fits the DCB field: 264 becomes 8.
    m_os->dcb.ByteSize = BYTE(m_dataBits & 0xFF);
}

void SerialPort::applyParity()
{
    DCB &dcb = m_os->dcb;
    // fParity switches on the parity check for every mode except none.
    dcb.fParity = 1;
    switch (m_parity) {
    case 2:
        dcb.Parity = EVENPARITY;
        break;
    case 3:
        dcb.Parity = ODDPARITY;
        break;
    case 4:
        dcb.Parity = SPACEPARITY;
        break;
    case 5:
        dcb.Parity = MARKPARITY;
        break;
    default:
        dcb.Parity = NOPARITY;
        dcb.fParity = 0;
        break;
    }
}

void SerialPort::applyStopBits()
{
    switch (m_stopBits) {
    case 2:
        m_os->dcb.StopBits = TWOSTOPBITS;
        break;
    case 3:
        m_os->dcb.StopBits = ONE5STOPBITS;
        break;
    default:
        m_os->dcb.StopBits = ONESTOPBIT;
        break;
    }
}

void SerialPort::applyFlowControl()
{
    DCB &dcb = m_os->dcb;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    // RTS stays off unless hardware handshake drives it.
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    if (m_flowControl == 1) {
        dcb.fOutxCtsFlow = 1;
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    } else if (m_flowControl == 2) {
        dcb.fOutX = 1;
        dcb.fInX = 1;
    }
}
