/*
 * Writes a firmware image through libmodbus with blocking requests and times the whole write. Each
 * public function gives timed a factory for a TCP or RTU context. timed owns that context as a
 * Context and passes it to writeImage, which runs the request sequence. The first failing step
 * ends the write, and its reason comes back as text.
 */
#include "referencewriter.h"

#include "crc.h"
#include "firmwareregisters.h"
#include "threadcputime.h"

#include <QElapsedTimer>
#include <QFile>

#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace {

struct ContextDeleter
{
    // unique_ptr calls this only for a non-null pointer, so a context that was never created is
    // not freed here.
    void operator()(modbus_t *context) const
    {
        modbus_close(context);
        modbus_free(context);
    }
};

using Context = std::unique_ptr<modbus_t, ContextDeleter>;

QString lastError(const char *what)
{
    // libmodbus reports its failures through errno.
    return QString("%1: %2").arg(what, modbus_strerror(errno));
}

// The whole write; an empty text when every request succeeded.
QString writeImage(Context context, quint8 unit, const QString &imagePath)
{
    QFile file(imagePath);
    if (!file.open(QIODevice::ReadOnly))
        return QString("cannot open %1").arg(imagePath);
    const QByteArray image = file.readAll();
    // A short read counts as a failure.
    if (image.size() != file.size())
        return QString("cannot read %1").arg(imagePath);

    // Null when modbus_new_tcp or modbus_new_rtu failed.
    if (!context)
        return lastError("cannot make a context");
    if (modbus_set_slave(context.get(), unit) != 0 || modbus_connect(context.get()) != 0)
        return lastError("cannot connect");

    const uint16_t start[2] = {0, 0xFFFF};
    if (modbus_write_registers(context.get(), REG_BLOCK_NUMBER, 2, start) != 2)
        return lastError("start command");

    const auto *bytes = reinterpret_cast<const quint8 *>(image.constData());
    // The CRC is seeded once and carried across blocks, so each check covers every byte written so
    // far.
    quint16 crc = 0xFFFF;
    for (int done = 0; done < image.size(); done += FirmwareBlockSize) {
        const int count = qMin(FirmwareBlockSize, image.size() - done);
        // Rounds up: a last block of 127 bytes takes 64 registers, and its missing byte is padded
        // with 0xFF.
        const int registers = (count + 1) / 2;
        quint8 block[FirmwareBlockSize];
        std::copy(bytes + done, bytes + done + count, block);
        if (count % 2)
            block[count] = 0xFF;
        uint16_t values[FirmwareBlockRegisters];
        for (int k = 0; k < registers; ++k)
            values[k] = uint16_t(block[2 * k] << 8 | block[2 * k + 1]);
        crc = crc16Modbus(block, 2 * registers, crc);

        if (modbus_write_registers(context.get(), REG_DATA_WINDOW, registers, values) != registers)
            return lastError("data write");
        uint16_t state[2];
        if (modbus_read_registers(context.get(), REG_BLOCK_NUMBER, 2, state) != 2)
            return lastError("read-back");
        // The device's CRC is read from the register after the block number.
        if (state[1] != crc)
            return QString("block %1: the device's CRC does not match")
                .arg(done / FirmwareBlockSize);
    }

    const quint32 size = quint32(image.size());
    // The size is sent low word first. For example, 262144 bytes gives {0x0000, 0x0004, 1, 1}.
    const uint16_t final[4] = {uint16_t(size & 0xFFFF), uint16_t(size >> 16), 1, 1};
    if (modbus_write_registers(context.get(), REG_IMAGE_SIZE, 4, final) != 4)
        return lastError("final command");
    return QString();
}

} // namespace

WriteResult ReferenceWriter::writeTcp(const QString &address, quint8 unit, const QString &imagePath)
{
    return timed([&] { return modbus_new_tcp(address.toLatin1().constData(), 502); }, unit,
                 imagePath);
}

WriteResult ReferenceWriter::writeRtu(const QString &devicePath, int baud, quint8 unit,
                                      const QString &imagePath)
{
    return timed(
        [&] { return modbus_new_rtu(devicePath.toLocal8Bit().constData(), baud, 'N', 8, 1); }, unit,
        imagePath);
}

template <typename MakeLink>
WriteResult ReferenceWriter::timed(MakeLink makeLink, quint8 unit, const QString &imagePath)
{
    QElapsedTimer timer;
    const double cpuBefore = threadCpuSeconds();
    timer.start();
    // The measured time includes reading the file, creating the context and connecting.
    const QString failure = writeImage(Context(makeLink()), unit, imagePath);

    WriteResult result;
    result.seconds = double(timer.nsecsElapsed()) / 1e9;
    // libmodbus works in the calling thread, so this thread's CPU time covers the whole write.
    result.cpuSeconds = threadCpuSeconds() - cpuBefore;
    result.ok = failure.isEmpty();
    result.failure = failure;
    return result;
}
