#ifndef DEVICEDESCRIPTION_H
#define DEVICEDESCRIPTION_H

#include "version.h"

#include <QString>
#include <QtGlobal>

// What a device is, or what a firmware is made for. A plain value, copied whole.
//
// The device reports it as a 26-byte payload (Report Server ID), numbers low
// byte first:
//   0-3   soft: major, minor, date        16-19  serial
//   4-7   hard: major, minor, date        20-21  dateOfManufacture
//   8-11  boot: major, minor, date        22-23  reserved
//   12-15 cpu                             24     manufacturer
//                                         25     type (0-255, no sign extension)
struct DeviceDescription
{
    qint32 type = 3;
    quint32 cpu = 0;
    Version hard;
    Version boot;
    Version soft;
    quint8 manufacturer = 22;
    qint32 serial = 0;
    PackedDate dateOfManufacture;
    qint16 reserved = 0;

    // Fills type, cpu, the three versions and the application date from a
    // firmware description file. Returns false, leaving the record untouched,
    // unless the file has all six keys; an ill-formed value leaves its field as
    // it was and does not fail the load.
    bool loadFromIni(const QString &path);
    // Replaces the whole content of the file at path with this record's keys.
    void saveToIni(const QString &path) const;
};

// Readers of the payload above. Unlike the description read of the worker they
// turn all-ones values into 0: a version's major, minor and date each on its
// own, and a 16-bit value; a 32-bit value, the maker and the type stay as they
// are. Each returns the position after the bytes it read; the caller supplies
// enough readable bytes.
const quint8 *fromRaw(const quint8 *pos, DeviceDescription &d);
const quint8 *versionFromRaw(const quint8 *pos, Version &v);
const quint8 *u16FromRaw(const quint8 *pos, quint16 &value);
const quint8 *u32FromRaw(const quint8 *pos, quint32 &value);

#endif // DEVICEDESCRIPTION_H
