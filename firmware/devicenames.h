#ifndef DEVICENAMES_H
#define DEVICENAMES_H

#include <QMap>
#include <QString>
#include <QtGlobal>

// Display names of device types and CPUs, from the name lists "device_id.ini"
// and "mcu_id.ini" in the current directory. Each key of a list, less every
// "section/" run before it, is a name; its value is the code. A map stays empty
// until its list yields a key, and once filled is never read again.
extern QMap<QString, quint32> deviceNames;
extern QMap<QString, quint32> mcuNames;

void loadDeviceNames();
void loadMcuNames();

// A name from a list wins over a built-in one; among several names with the same
// code the first in name order is shown. Built-in names are translated at each
// call, so they follow the translator installed at that moment.
QString deviceName(qint32 code);
QString mcuName(quint32 id);
QString factoryName(qint32 code);

#endif // DEVICENAMES_H
