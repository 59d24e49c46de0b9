#ifndef FUZZSUPPORT_H
#define FUZZSUPPORT_H

// Shared by the fuzz targets that hand their input to the program as a file or compare a
// description record with what it held before.

#include "devicedescription.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

// Values no input field starts with, so that a field taken or left shows.
inline DeviceDescription earlierRecord()
{
    DeviceDescription d;
    d.type = -7;
    d.cpu = 0xC0FFEE01;
    d.hard.major = 0xA1;
    d.hard.minor = 0xA2;
    d.hard.date.setWord(0xA3A4);
    d.boot.major = 0xB1;
    d.boot.minor = 0xB2;
    d.boot.date.setWord(0xB3B4);
    d.soft.major = 0xC1;
    d.soft.minor = 0xC2;
    d.soft.date.setWord(0xC3C4);
    d.manufacturer = 0xD1;
    d.serial = -123456789;
    d.dateOfManufacture.setWord(0xE1E2);
    d.reserved = 0x0F0F;
    return d;
}

// A path no earlier input had, in a temporary folder that lasts the whole run: pattern's %1
// becomes the input's number. The settings class keeps what it read of a file and may take
// a file rewritten within the same millisecond at the same size for unchanged.
inline QString newInputPath(const QString &pattern)
{
    static QTemporaryDir dir;
    static quint64 inputs = 0;
    if (!dir.isValid())
        std::abort();
    return dir.filePath(pattern.arg(++inputs));
}

// Writes the input as the whole file at path.
inline bool writeInput(const QString &path, const uint8_t *data, size_t size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size);
}

#endif // FUZZSUPPORT_H
