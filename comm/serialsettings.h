#ifndef SERIALSETTINGS_H
#define SERIALSETTINGS_H

#include <QString>

// Line settings handed to a serial link, numbered as in SerialPort.
class SerialSettings
{
public:
    // Data bits, parity letter and stop bits, e.g. "8N1"; the rate is not part of it.
    QString settingsText() const;

    int baudRate = 9600;
    int parity = 0;
    int stopBits = 1;
    int dataBits = 8;
};

#endif // SERIALSETTINGS_H
