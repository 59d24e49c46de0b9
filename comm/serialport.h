#ifndef SERIALPORT_H
#define SERIALPORT_H

#include <QString>

#include <memory>

// A COM port opened for exclusive use in raw mode, set up so that a read never waits.
// The name is the one the port list shows, without any device prefix.
//
// Line settings use QSerialPort's numbering:
// - parity: 0 none, 2 even, 3 odd, 4 space, 5 mark; any other value is none;
// - stop bits: 1 one, 2 two, 3 one and a half; any other value is one;
// - flow control: 0 none, 1 RTS/CTS, 2 XON/XOFF; any other value is none.
//
// Return rules:
// - A setter always stores its value. On a closed port it returns true and the value takes
//   effect at the next open(); on an open port it returns whether the port accepted it.
// - open() on an open port returns false and changes nothing; a failed open() leaves the
//   port closed. close() is harmless on a closed port.
// - read() returns at once with at most maxLength bytes that have already arrived: 0 when
//   none have, on a closed port and on a failure; never negative.
// - write() returns once every byte has left the port; false on a closed port, a short write
//   or when waiting for the bytes to leave fails.
// - flush() and clear() are false on a closed port.
class SerialPort
{
public:
    SerialPort();
    explicit SerialPort(const QString &name);
    // Owners close the port first; a port still open is released here so it never stays locked.
    virtual ~SerialPort();
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    bool open();
    void close();
    bool isOpen() const;
    bool flush();
    bool clear();
    bool write(const char *data, int length);
    int read(char *buffer, int maxLength);

    // Clears the port, then writes the UTF-8 bytes of text.
    bool writeText(const QString &text);
    // Waits up to timeoutMs for the first byte, then collects until 25 ms pass without a new
    // one or 1024 bytes have come; the text ends at the first zero byte.
    QString readText(int timeoutMs);

    // Hands the line record to the open port unchanged.
    bool applySettings();
    // Write one setting into the line record without handing it to the port.
    void applyParity();
    void applyStopBits();
    void applyFlowControl();

    bool setBaudRate(int value);
    int baudRate() const { return m_baudRate; }
    bool setDataBits(int value);
    int dataBits() const { return m_dataBits; }
    bool setParity(int value);
    int parity() const { return m_parity; }
    bool setStopBits(int value);
    int stopBits() const { return m_stopBits; }
    bool setFlowControl(int value);
    int flowControl() const { return m_flowControl; }

    // An open port stays open on its old name; the new one is used at the next open().
    void setPortName(const QString &name) { m_portName = name; }
    QString portName() const { return m_portName; }

private:
    // The operating system's handle and line record; each back end defines its own.
    struct Platform;

    void applyBaudRate();
    void applyDataBits();

    std::unique_ptr<Platform> m_os;
    QString m_portName;
    int m_baudRate = 9600;
    int m_dataBits = 8;
    int m_parity = 0;
    int m_stopBits = 1;
    int m_flowControl = 0;
};

#endif // SERIALPORT_H
