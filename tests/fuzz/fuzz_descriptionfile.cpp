// Hostile firmware description files: the input is the text of the file.

#include "devicedescription.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

DeviceDescription earlierRecord()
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

bool sameRecord(const DeviceDescription &a, const DeviceDescription &b)
{
    return a.type == b.type && a.cpu == b.cpu && sameVersion(a.hard, b.hard) &&
           sameVersion(a.boot, b.boot) && sameVersion(a.soft, b.soft) &&
           a.manufacturer == b.manufacturer && a.serial == b.serial &&
           a.dateOfManufacture == b.dateOfManufacture && a.reserved == b.reserved;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    static quint64 inputs = 0;
    if (!dir.isValid())
        std::abort();
    // A new name for every input: the settings class keeps what it read of a file and may
    // take a file rewritten within the same millisecond at the same size for unchanged.
    const QString path = dir.filePath(QStringLiteral("firmware-%1.dbf").arg(++inputs));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        std::abort();
    file.close();

    const DeviceDescription before = earlierRecord();
    DeviceDescription d = before;
    const bool loaded = d.loadFromIni(path);
    file.remove();
    if (!loaded) {
        // A file that does not count changes nothing.
        if (!sameRecord(d, before))
            std::abort();
        return 0;
    }
    // The file has nothing for these fields.
    if (d.manufacturer != before.manufacturer || d.serial != before.serial ||
        d.dateOfManufacture != before.dateOfManufacture || d.reserved != before.reserved ||
        d.hard.date != before.hard.date || d.boot.date != before.boot.date)
        std::abort();
    return 0;
}
