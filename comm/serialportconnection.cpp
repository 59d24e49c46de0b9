/*
 * Adapts the Connection interface to a SerialPort that it creates and owns, passing each link
 * operation straight to the port. The line starts at 9600 baud, no parity and one stop bit until
 * setSettings() replaces these from a SerialSettings record.
 */
#include "serialportconnection.h"

#include "serialport.h"
#include "serialsettings.h"

SerialPortConnection::SerialPortConnection(const QString &portName)
    : Connection(Serial), port(new SerialPort(portName))
{
    port->setBaudRate(9600);
    port->setParity(0);
    port->setStopBits(1);
}

SerialPortConnection::~SerialPortConnection()
{
    delete port;
}

bool SerialPortConnection::open()
{
    return port->open();
}

void SerialPortConnection::close()
{
    port->close();
}

bool SerialPortConnection::isOpen()
{
    return port->isOpen();
}

bool SerialPortConnection::flush()
{
    return port->flush();
}

bool SerialPortConnection::clear()
{
    return port->clear();
}

bool SerialPortConnection::write(const char *data, int length)
{
    return port->write(data, length);
}

int SerialPortConnection::read(char *buffer, int maxLength)
{
    return port->read(buffer, maxLength);
}

void SerialPortConnection::moveToThread(QThread *) {}

void SerialPortConnection::setSettings(const SerialSettings *settings)
{
    const SerialSettings defaults;
    const SerialSettings &s = settings ? *settings : defaults;
    port->setBaudRate(s.baudRate);
    port->setParity(s.parity);
    port->setStopBits(s.stopBits);
}

bool SerialPortConnection::isComPortName(const QString &name)
{
    // "com12" and "COM3" pass; "COM" fails because the empty rest does not convert, and "LPT1"
    // fails on the prefix.
    if (name.left(3).toLower() != QLatin1String("com"))
        return false;
    bool ok = false;
    name.mid(3).toUInt(&ok, 10);
    return ok;
}
