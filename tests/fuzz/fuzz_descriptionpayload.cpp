// Hostile description payloads: the input is the payload of a Report Server ID reply, its
// size the byte count (inputs longer than 255 bytes are cut to 255, the most a reply holds).

#include "devicedescription.h"
#include "fuzzsupport.h"
#include "netthread.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

quint16 u16(const quint8 *p)
{
    return quint16(p[0] | (p[1] << 8));
}

quint32 u32(const quint8 *p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

bool versionFrom(const Version &v, const quint8 *p)
{
    return v.major == p[0] && v.minor == p[1] && v.date.word() == u16(p + 2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int count = int(size < 255 ? size : 255);
    // A copy of exactly count bytes, so that a read past the byte count is reported.
    std::unique_ptr<quint8[]> payload(new quint8[count]);
    std::memcpy(payload.get(), data, count);

    const DeviceDescription before = earlierRecord();
    DeviceDescription d = before;
    NetThread::takeDescription(payload.get(), count, d);

    // The four-byte fields go while more than four bytes remain; of the rest, the date of
    // manufacture takes two when more than two remain, then the maker and the type sit two
    // and three bytes further on when the bytes reach them.
    const int fourByteFields = count > 4 ? qMin(5, (count - 1) / 4) : 0;
    const int rest = count - 4 * fourByteFields;
    const quint8 *p = payload.get();
    Version *const versions[] = {&d.soft, &d.hard, &d.boot};
    const Version *const earlier[] = {&before.soft, &before.hard, &before.boot};
    for (int i = 0; i < 3; ++i) {
        if (i < fourByteFields ? !versionFrom(*versions[i], p + 4 * i)
                               : !sameVersion(*versions[i], *earlier[i]))
            std::abort();
    }
    if (d.cpu != (fourByteFields > 3 ? u32(p + 12) : before.cpu))
        std::abort();
    if (d.serial != (fourByteFields > 4 ? qint32(u32(p + 16)) : before.serial))
        std::abort();
    const int at = 4 * fourByteFields;
    if (d.dateOfManufacture.word() != (rest > 2 ? u16(p + at) : before.dateOfManufacture.word()))
        std::abort();
    if (d.manufacturer != (rest > 4 ? p[at + 4] : before.manufacturer))
        std::abort();
    if (d.type != (rest > 5 ? qint32(p[at + 5]) : before.type))
        std::abort();
    if (d.reserved != before.reserved)
        std::abort();
    return 0;
}
