#include "devicenames.h"

#include <QCoreApplication>
#include <QRegExp>
#include <QSettings>
#include <QStringList>

QMap<QString, quint32> deviceNames;
QMap<QString, quint32> mcuNames;

namespace {

const char *const DeviceContext = "Device ID";
const char *const McuContext = "MCU";
const char *const FactoryContext = "Factory";

const char *const Quelm3Name = QT_TRANSLATE_NOOP("Device ID", "Quelm 3");
const char *const Quelm4Name = QT_TRANSLATE_NOOP("Device ID", "Quelm 4");
const char *const UnknownDevice = QT_TRANSLATE_NOOP("Device ID", "uncknown");
const char *const UnknownMcu = QT_TRANSLATE_NOOP("MCU", "uncknown");
const char *const MakerName = QT_TRANSLATE_NOOP("Factory", "QUORVENTA");
const char *const UnknownMaker = QT_TRANSLATE_NOOP("Factory", "uncknown");

constexpr qint32 MakerCode = 22;

// A list stays empty while its file is missing or has no keys, so that a list
// put into place later is still found; once filled it is kept as it is.
void loadNames(const QString &fileName, QMap<QString, quint32> &names)
{
    if (!names.isEmpty())
        return;
    // Group prefixes are dropped, so entries may be grouped in sections freely.
    const QRegExp groupPrefix(QStringLiteral("[a-zA-Z0-9_\\-]{1,}/"));
    QSettings list(fileName, QSettings::IniFormat);
    const QStringList keys = list.allKeys();
    for (const QString &key : keys) {
        QString name = key;
        name.remove(groupPrefix);
        names[name] = list.value(key).toUInt();
    }
}

// The first name in name order that carries the code, or a null text.
QString nameOf(const QMap<QString, quint32> &names, quint32 code)
{
    for (auto it = names.constBegin(); it != names.constEnd(); ++it) {
        if (it.value() == code)
            return it.key();
    }
    return QString();
}

} // namespace

void loadDeviceNames()
{
    loadNames(QStringLiteral("device_id.ini"), deviceNames);
}

void loadMcuNames()
{
    loadNames(QStringLiteral("mcu_id.ini"), mcuNames);
}

QString deviceName(qint32 code)
{
    loadDeviceNames();
    const char *builtIn = code == 3 ? Quelm3Name : code == 4 ? Quelm4Name : UnknownDevice;
    const QString listed = nameOf(deviceNames, quint32(code));
    return listed.isNull() ? QCoreApplication::translate(DeviceContext, builtIn) : listed;
}

QString mcuName(quint32 id)
{
    loadMcuNames();
    const QString listed = nameOf(mcuNames, id);
    return listed.isNull() ? QCoreApplication::translate(McuContext, UnknownMcu) : listed;
}

QString factoryName(qint32 code)
{
    return QCoreApplication::translate(FactoryContext,
                                       code == MakerCode ? MakerName : UnknownMaker);
}
