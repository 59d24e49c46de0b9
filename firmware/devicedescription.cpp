#include "devicedescription.h"

#include <QDate>
#include <QSettings>
#include <QStringList>

namespace {

// The keys of a firmware description file, in the order they are checked.
const char *const FileKeys[] = {"device/id",    "mcu/id",       "hard/version",
                                "boot/version", "soft/version", "soft/date"};

// Qt ignores the letter case of INI keys only on Windows, where these files are
// made; elsewhere each key is found in the file's own spelling, an exact match
// first, so that a file reads the same on every system.
QString keyInFile(const QStringList &keys, const QString &wanted)
{
    if (keys.contains(wanted))
        return wanted;
    for (const QString &key : keys) {
        if (key.compare(wanted, Qt::CaseInsensitive) == 0)
            return key;
    }
    return QString();
}

QString majorMinorText(const Version &v)
{
    return QStringLiteral("%1.%2").arg(uint(v.major)).arg(uint(v.minor));
}

} // namespace

bool DeviceDescription::loadFromIni(const QString &path)
{
    QSettings ini(path, QSettings::IniFormat);
    const QStringList fileKeys = ini.allKeys();
    QStringList keys;
    for (const char *wanted : FileKeys) {
        const QString key = keyInFile(fileKeys, QLatin1String(wanted));
        if (key.isNull())
            return false;
        keys << key;
    }

    type = ini.value(keys[0]).toInt();
    cpu = quint32(ini.value(keys[1]).toInt());
    parseVersion(hard, ini.value(keys[2]).toString());
    parseVersion(boot, ini.value(keys[3]).toString());
    parseVersion(soft, ini.value(keys[4]).toString());
    parseDate(soft, ini.value(keys[5]).toString());
    return true;
}

void DeviceDescription::saveToIni(const QString &path) const
{
    QSettings ini(path, QSettings::IniFormat);
    ini.clear();
    ini.setValue(QStringLiteral("device/id"), QString::number(quint32(type)));
    ini.setValue(QStringLiteral("mcu/id"), QString::number(cpu));
    ini.setValue(QStringLiteral("hard/version"), majorMinorText(hard));
    ini.setValue(QStringLiteral("boot/version"), majorMinorText(boot));
    ini.setValue(QStringLiteral("soft/version"), majorMinorText(soft));
    // An invalid calendar date gives an empty text rather than a date the file
    // reader would take for a real one.
    const QDate date(int(soft.date.year()) + 2000, int(soft.date.month()), int(soft.date.day()));
    ini.setValue(QStringLiteral("soft/date"), date.toString(QStringLiteral("dd.MM.yyyy")));
}

const quint8 *u16FromRaw(const quint8 *pos, quint16 &value)
{
    value = quint16(pos[0] | (pos[1] << 8));
    if (value == 0xFFFF)
        value = 0;
    return pos + 2;
}

const quint8 *u32FromRaw(const quint8 *pos, quint32 &value)
{
    value = quint32(pos[0]) | (quint32(pos[1]) << 8) | (quint32(pos[2]) << 16) |
            (quint32(pos[3]) << 24);
    return pos + 4;
}

const quint8 *versionFromRaw(const quint8 *pos, Version &v)
{
    // An erased field of the device reads as all ones; it stands for "not set".
    v.major = pos[0] == 0xFF ? 0 : pos[0];
    v.minor = pos[1] == 0xFF ? 0 : pos[1];
    quint16 date = 0;
    u16FromRaw(pos + 2, date);
    v.date.setWord(date);
    return pos + 4;
}

const quint8 *fromRaw(const quint8 *pos, DeviceDescription &d)
{
    const quint8 *p = versionFromRaw(pos, d.soft);
    p = versionFromRaw(p, d.hard);
    p = versionFromRaw(p, d.boot);
    p = u32FromRaw(p, d.cpu);
    quint32 serial = 0;
    p = u32FromRaw(p, serial);
    d.serial = qint32(serial);
    quint16 date = 0;
    p = u16FromRaw(p, date);
    d.dateOfManufacture.setWord(date);
    // The reserved word is kept as the device sends it, all ones included.
    d.reserved = qint16(p[0] | (p[1] << 8));
    d.manufacturer = p[2];
    d.type = p[3];
    return p + 4;
}
