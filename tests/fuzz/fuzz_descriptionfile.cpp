// Hostile firmware description files: the input is the text of the file.

#include "devicedescription.h"
#include "fuzzsupport.h"

#include <QFile>

#include <cstdint>
#include <cstdlib>

namespace {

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
    const QString path = newInputPath(QStringLiteral("firmware-%1.dbf"));
    if (!writeInput(path, data, size))
        std::abort();

    const DeviceDescription before = earlierRecord();
    DeviceDescription d = before;
    const bool loaded = d.loadFromIni(path);
    QFile::remove(path);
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
