#ifndef SERIALPORTCONNECTION_H
#define SERIALPORTCONNECTION_H

#include "connection.h"

#include <QString>

class SerialPort;
class SerialSettings;

// The serial link: every operation goes to the owned SerialPort, with its return rules.
// The link holds no QObject, so moveToThread() has nothing to move.
class SerialPortConnection : public Connection
{
public:
    explicit SerialPortConnection(const QString &portName);
    ~SerialPortConnection() override;
    SerialPortConnection(const SerialPortConnection &) = delete;
    SerialPortConnection &operator=(const SerialPortConnection &) = delete;

    bool open() override;
    void close() override;
    bool isOpen() override;
    bool flush() override;
    bool clear() override;
    bool write(const char *data, int length) override;
    int read(char *buffer, int maxLength) override;
    void moveToThread(QThread *thread) override;

    // Applies rate, parity and stop bits (9600, none, one for null); the data bits stay 8.
    void setSettings(const SerialSettings *settings);

    // "COM" in any letter case followed by an unsigned decimal number.
    static bool isComPortName(const QString &name);

    // Owned; the protocol object reads the rate from it for its inter-byte time-out.
    SerialPort *port;
};

#endif // SERIALPORTCONNECTION_H
