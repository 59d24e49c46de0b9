/*
 * Simulates the register interface through which a device takes a firmware image, behind Modbus
 * functions 3, 16 and 17. execute dispatches a request PDU by function code. A write into the data
 * window appends one block to the image and advances the block number and the running CRC. A write
 * to the control registers can set the block number and CRC together (a re-arm, which drops later
 * bytes), finish the image through the end flags, or step the restart-key sequence. Events are
 * appended to the caller's list for the request log, and a restart clears the transfer state while
 * the finished image stays.
 */
#include "firmwaredevice.h"

#include "firmwareregisters.h"
#include "simcrc.h"

#include <QSaveFile>

namespace devsim {

namespace {

// Far beyond any firmware of the family; keeps a runaway writer from eating
// the machine's memory.
constexpr int MaxImageSize = 64 * 1024 * 1024;
// The block number is 16 bits wide, so block numbers repeat every this many bytes.
constexpr qint64 BlockNumberPeriod = 65536LL * FirmwareBlockSize;
// A block write must lie wholly inside this one block's worth of registers.
constexpr int WindowEnd = REG_DATA_WINDOW + FirmwareBlockRegisters;
// Exclusive upper bound of the control registers; reads and control writes must end at or before
// it.
constexpr int ControlEnd = REG_RESTART_KEY + 1;

// Big-endian word at byte offset at, as Modbus sends it; the caller makes sure at+1 is in range.
quint16 wordAt(const QByteArray &bytes, int at)
{
    return quint16(quint8(bytes[at]) << 8 | quint8(bytes[at + 1]));
}

void appendWord(QByteArray *bytes, quint16 value)
{
    bytes->append(char(value >> 8));
    bytes->append(char(value & 0xFF));
}

// Function 16 with code 2 gives the two bytes 0x90 0x02.
QByteArray exceptionReply(quint8 function, quint8 code)
{
    QByteArray reply;
    reply.append(char(function | 0x80));
    reply.append(char(code));
    return reply;
}

} // namespace

QByteArray FirmwareDevice::defaultDescription()
{
    return QByteArray::fromHex("02051a23" // application 2.5, 26.08.2017
                               "01026120" // board 1.2, 01.03.2016
                               "01002f20" // boot 1.0, 15.01.2016
                               "13040000" // CPU identifier 0x413
                               "d2040000" // serial number 1234
                               "2e23"     // made 14.09.2017
                               "0000"     // not used
                               "16"       // maker 22
                               "03");     // device type 3
}

FirmwareDevice::FirmwareDevice() : description(defaultDescription()) {}

bool FirmwareDevice::setDescription(const QByteArray &payload)
{
    // The reply's byte count is a single byte, so a longer payload is refused and the old
    // description stays.
    if (payload.size() > 255)
        return false;
    description = payload;
    return true;
}

void FirmwareDevice::setImageFile(const QString &path)
{
    imageFile = path;
}

void FirmwareDevice::setCrcMismatch(int block, int tries)
{
    mismatchBlock = block;
    mismatchTries = tries;
    // Tries are counted afresh for the new setting.
    dataWrites.clear();
}

QByteArray FirmwareDevice::execute(const QByteArray &pdu, QStringList *events)
{
    // The PDU must hold at least the function code.
    const quint8 function = quint8(pdu[0]);
    switch (function) {
    case 3:
        return readHoldingRegisters(pdu);
    case 16:
        return writeMultipleRegisters(pdu, events);
    case 17:
        return reportServerId();
    default:
        return exceptionReply(function, IllegalFunction);
    }
}

QByteArray FirmwareDevice::readHoldingRegisters(const QByteArray &pdu) const
{
    // A read request is exactly function, start and count: 5 bytes.
    if (pdu.size() != 5)
        return exceptionReply(3, IllegalDataValue);
    const int start = wordAt(pdu, 1);
    const int count = wordAt(pdu, 3);
    // 125 registers keep the reply's 2 * count data bytes, at most 250, within its one-byte byte
    // count.
    if (count < 1 || count > 125)
        return exceptionReply(3, IllegalDataValue);
    // The whole range must lie among the control registers; a read that starts below the block
    // number or runs past the restart key gets IllegalDataAddress.
    if (start < REG_BLOCK_NUMBER || start + count > ControlEnd)
        return exceptionReply(3, IllegalDataAddress);
    QByteArray reply;
    reply.append(char(3));
    reply.append(char(2 * count));
    for (int address = start; address < start + count; ++address)
        appendWord(&reply, registerValue(address));
    return reply;
}

QByteArray FirmwareDevice::writeMultipleRegisters(const QByteArray &pdu, QStringList *events)
{
    if (pdu.size() < 6)
        return exceptionReply(16, IllegalDataValue);
    const int start = wordAt(pdu, 1);
    const int count = wordAt(pdu, 3);
    const int byteCount = quint8(pdu[5]);
    // With count 2, byteCount must be 4 and the PDU 10 bytes long.
    if (count < 1 || count > 123 || byteCount != 2 * count || pdu.size() != 6 + byteCount)
        return exceptionReply(16, IllegalDataValue);
    const QByteArray data = pdu.mid(6);
    bool done;
    // Any write that fits in the data window is taken as one block, whatever its length; a range
    // that fits neither area is refused.
    if (start >= REG_DATA_WINDOW && start + count <= WindowEnd)
        done = takeBlock(data, events);
    else if (start >= REG_BLOCK_NUMBER && start + count <= ControlEnd)
        done = writeControlRegisters(start, data, events);
    else
        return exceptionReply(16, IllegalDataAddress);
    // The normal reply echoes function, start and count, the first 5 bytes of the request.
    return done ? pdu.left(5) : exceptionReply(16, DeviceFailure);
}

QByteArray FirmwareDevice::reportServerId() const
{
    QByteArray reply;
    reply.append(char(17));
    reply.append(char(description.size()));
    reply.append(description);
    return reply;
}

quint16 FirmwareDevice::registerValue(int address) const
{
    switch (address) {
    case REG_BLOCK_NUMBER:
        return blockNumber;
    case REG_RUNNING_CRC:
        return crc;
    case REG_IMAGE_SIZE:
        return sizeLow;
    case REG_IMAGE_SIZE + 1:
        return sizeHigh;
    case REG_END_FLAGS:
        return endFlags[0];
    case REG_END_FLAGS + 1:
        return endFlags[1];
    default: // the restart key reads as 0
        return 0;
    }
}

bool FirmwareDevice::takeBlock(const QByteArray &data, QStringList *events)
{
    // Checked before anything is stored, so a refused block leaves the image, CRC and block number
    // as they were, and the writer gets DeviceFailure.
    if (taken.size() + data.size() > MaxImageSize) {
        *events << "image-too-large";
        return false;
    }
    QByteArray block = data;
    // Tries are counted per block number, so a block sent again after a re-arm counts its next
    // try. With block 3 and tries 2, the first two writes while blockNumber is 3 are spoiled and
    // the third is stored intact.
    if (mismatchTries != 0 && (mismatchBlock < 0 || mismatchBlock == blockNumber)) {
        const int tries = ++dataWrites[blockNumber];
        if (mismatchTries < 0 || tries <= mismatchTries) {
            // The spoiled byte goes into both the image and the CRC, so the CRC read back differs
            // from the one the writer computed.
            block[0] = char(block[0] ^ 0x01);
            *events << "crc-mismatch";
        }
    }
    taken.append(block);
    crc = crc16(block, crc);
    // quint16, so the block number wraps from 65535 to 0.
    ++blockNumber;
    return true;
}

bool FirmwareDevice::writeControlRegisters(int start, const QByteArray &data, QStringList *events)
{
    bool blockWritten = false;
    bool crcWritten = false;
    bool flagsWritten = false;
    // Words are applied in address order, so a block number and CRC written together are both in
    // place before the re-arm check below.
    for (int i = 0; i < data.size() / 2; ++i) {
        const quint16 value = wordAt(data, 2 * i);
        // Any address in the control range not named above is taken as the restart key.
        switch (start + i) {
        case REG_BLOCK_NUMBER:
            blockNumber = value;
            blockWritten = true;
            break;
        case REG_RUNNING_CRC:
            crc = value;
            crcWritten = true;
            break;
        case REG_IMAGE_SIZE:
            sizeLow = value;
            break;
        case REG_IMAGE_SIZE + 1:
            sizeHigh = value;
            break;
        case REG_END_FLAGS:
        case REG_END_FLAGS + 1:
            endFlags[start + i - REG_END_FLAGS] = value;
            flagsWritten = true;
            break;
        default:
            writeRestartKey(value, events);
            break;
        }
    }
    // A re-arm needs the block number and the CRC in the same request; either one alone only sets
    // its register.
    if (blockWritten && crcWritten)
        rearm(events);
    // Finishing runs only when this request wrote an end flag and both flags then read 1; if it
    // fails, the writer gets DeviceFailure.
    if (flagsWritten && endFlags[0] == 1 && endFlags[1] == 1)
        return finish(events);
    return true;
}

// Goes back to the state before block `blockNumber`: the bytes taken since are
// dropped, the CRC has just been written.
void FirmwareDevice::rearm(QStringList *events)
{
    // The bytes the image held before block blockNumber was sent.
    qint64 length = qint64(blockNumber) * FirmwareBlockSize;
    // Re-arming past the end of the image changes nothing beyond the two registers just written.
    if (taken.size() < length) {
        *events << "rearm-beyond-image";
        return;
    }
    // Block numbers repeat every 65536 blocks, so whole periods beyond length are kept and the
    // latest block with that number is chosen. With 65543 blocks taken and block 5 re-armed,
    // length becomes 5 + 65536 = 65541 blocks and the last two are dropped.
    length += (taken.size() - length) / BlockNumberPeriod * BlockNumberPeriod;
    taken.truncate(int(length));
    *events << "rearm";
}

bool FirmwareDevice::finish(QStringList *events)
{
    // sizeHigh 1 and sizeLow 0x0200 give 66048 bytes.
    const quint32 size = quint32(sizeHigh) << 16 | sizeLow;
    QByteArray result = taken;
    // A longer image is cut to the written size; a shorter one is kept whole and flagged.
    if (size <= quint32(result.size()))
        result.truncate(int(size));
    else
        *events << "image-shorter-than-size";
    // The completed image is kept even when the file below cannot be written.
    completed = result;
    *events << "image-complete";
    if (imageFile.isEmpty())
        return true;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any earlier file as it was.
    QSaveFile file(imageFile);
    if (file.open(QIODevice::WriteOnly) && file.write(result) == result.size() && file.commit())
        return true;
    *events << "image-file-failed";
    return false;
}

void FirmwareDevice::writeRestartKey(quint16 value, QStringList *events)
{
    // The key takes the three guard words in a row and then 0. A wrong word sets the count to 1 if
    // it is the first guard word and to 0 otherwise, so a new sequence can begin at once.
    if (restartStep < 3 && value == RestartGuardWords[restartStep])
        ++restartStep;
    else if (restartStep == 3 && value == 0)
        restart(events);
    else
        restartStep = value == RestartGuardWords[0] ? 1 : 0;
}

// The device comes back up with a fresh transfer state; what it finished
// before stays.
void FirmwareDevice::restart(QStringList *events)
{
    ++restartCount;
    restartStep = 0;
    blockNumber = 0;
    crc = 0xFFFF;
    sizeLow = 0;
    sizeHigh = 0;
    endFlags[0] = 0;
    endFlags[1] = 0;
    // The per-block tries are cleared too, so a configured CRC mismatch hits the next transfer
    // again.
    taken.clear();
    dataWrites.clear();
    *events << "restart";
}

} // namespace devsim
