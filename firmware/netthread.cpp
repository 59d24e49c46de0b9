#include "netthread.h"

#include "byteorder.h"
#include "crc.h"
#include "error.h"
#include "firmwareregisters.h"
#include "modbusrtu.h"
#include "modbustcp.h"
#include "serialportconnection.h"
#include "serialsettings.h"
#include "tcpipconnection.h"

#include <QDir>
#include <QFile>

#include <memory>

namespace {

constexpr int BlockTries = 5;
constexpr int WriteAttempts = 3;
constexpr int RestartAttempts = 2;
constexpr int DescriptionAttempts = 2;
// The image size travels in two registers.
constexpr qint64 MaxImageSize = 0xFFFFFFFFLL;
// An odd last block is filled to a whole register with the value of erased flash.
constexpr quint8 PadByte = 0xFF;

} // namespace

NetThread::NetThread() : QThread(nullptr), busy(false) {}

NetThread::~NetThread() = default;

int NetThread::responseTimeoutFor(bool tcpEnabled, int baudRate)
{
    int timeout = 30;
    // A rate of 0 cannot open a port; it must not divide by zero either.
    if (!tcpEnabled && baudRate > 0)
        timeout += 2640000 / baudRate;
    return timeout;
}

int NetThread::progressFor(qint64 bytesDone, qint64 imageSize)
{
    // 64 bits, so that 100 times a size of up to 4 GiB does not overflow.
    return int(bytesDone * 100 / imageSize);
}

void NetThread::DeviceSetting(int td, int bd, uint8_t addr, bool TCPEn, QString strIP,
                              QString pname)
{
    if (isRunning())
        return;
    baudRate = bd;
    netAddress = addr;
    deviceType = qint16(td);
    portName = pname;
    ipAddress = strIP;
    tcpEnabled = TCPEn;
}

void NetThread::WriteFileToDev(QString fname)
{
    if (isRunning())
        return;
    fileName = fname;
    operation = OpWriteFile;
}

void NetThread::RestartDevice()
{
    if (isRunning())
        return;
    operation = OpRestart;
}

void NetThread::reqDevDescript()
{
    if (isRunning())
        return;
    operation = OpReadDescription;
}

void NetThread::run()
{
    responseTimeout = responseTimeoutFor(tcpEnabled, baudRate);
    std::unique_ptr<SerialSettings> settings;
    if (tcpEnabled) {
        tcpConnection = new TcpIpConnection(ipAddress);
        protocol = new ModbusTcp(tcpConnection);
    } else {
        serialConnection = new SerialPortConnection(portName);
        settings = std::make_unique<SerialSettings>();
        settings->baudRate = baudRate;
        settings->parity = 0;
        settings->stopBits = 1;
        settings->dataBits = 8;
        serialConnection->setSettings(settings.get());
        protocol = new ModbusRtu(serialConnection);
    }

    // The first request opens the link; it stays open for the rest of the run.
    switch (operation) {
    case OpReadDescription:
        doReadDescription();
        break;
    case OpRestart:
        doRestart();
        break;
    case OpWriteFile:
        doWriteFirmware();
        break;
    default:
        break;
    }

    protocol->close();
    delete protocol;
    protocol = nullptr;
    delete tcpConnection;
    tcpConnection = nullptr;
    delete serialConnection;
    serialConnection = nullptr;
}

bool NetThread::checkError(Error *error)
{
    if (!error)
        return true;
    const QString message = error->message;
    delete error;
    reportError(message);
    return false;
}

void NetThread::reportError(const QString &message)
{
    lastError = message;
    emit ErrMsg(lastError);
}

void NetThread::doReadDescription()
{
    int count = 0;
    if (!checkError(protocol->reportSlaveId(netAddress, buffer, &count, responseTimeout,
                                            DescriptionAttempts, true)))
        return;

    takeDescription(buffer, count, description);
    emit setDevDescript(&description);
}

void NetThread::takeDescription(const quint8 *payload, int count, DeviceDescription &description)
{
    // A short reply fills what it reaches; every byte is taken unchanged. The
    // four-byte fields come first, each taken only while more than four bytes
    // remain, so once one is left out so is every one after it.
    const quint8 *p = payload;
    int remaining = count;
    for (Version *version : {&description.soft, &description.hard, &description.boot}) {
        if (remaining <= 4)
            break;
        p = readVersionLE(p, *version);
        remaining -= 4;
    }
    if (remaining > 4) {
        p = readU32LE(p, description.cpu);
        remaining -= 4;
    }
    if (remaining > 4) {
        quint32 serial;
        p = readU32LE(p, serial);
        description.serial = qint32(serial);
        remaining -= 4;
    }
    if (remaining > 2) {
        quint16 date;
        p = readU16LE(p, date);
        description.dateOfManufacture.setWord(date);
        remaining -= 2;
        // The two bytes at p are not interpreted.
        if (remaining > 2)
            description.manufacturer = p[2];
        if (remaining > 3)
            description.type = p[3];
    }
}

void NetThread::doWriteFirmware()
{
    // Nothing is sent that was not read from the image: a file that cannot be
    // opened or read, or one too large for the size registers, ends the write
    // with an end message that names the file and the reason, instead of the
    // device getting a broken image.
    const QString shownName = QDir::toNativeSeparators(fileName);

    QFile image(fileName);
    if (!image.open(QIODevice::ReadOnly)) {
        emit setEndOperation(
            tr("Cannot open the firmware image %1. Recording is not done.").arg(shownName));
        return;
    }
    const qint64 imageSize = image.size();
    if (imageSize > MaxImageSize) {
        emit setEndOperation(
            tr("The firmware image %1 is larger than 4 GiB. Recording is not done.")
                .arg(shownName));
        return;
    }

    QString endMessage = tr("Operation completed successfully");
    const quint8 startCommand[4] = {0x00, 0x00, 0xFF, 0xFF};
    if (!checkError(protocol->writeMultipleRegisters(netAddress, REG_BLOCK_NUMBER, 2, startCommand,
                                                     responseTimeout, WriteAttempts, true))) {
        emit setEndOperation(tr("No communication with the device"));
        return;
    }

    qint64 done = 0;
    quint16 blockNumber = 0;
    quint16 runningCrc = 0xFFFF;
    while (done < imageSize) {
        const int count = int(qMin<qint64>(FirmwareBlockSize, imageSize - done));
        if (image.read(reinterpret_cast<char *>(buffer), count) != count) {
            emit setEndOperation(
                tr("Cannot read the firmware image %1. Recording is not done.").arg(shownName));
            return;
        }
        const int registers = (count + 1) / 2;
        if (count % 2)
            buffer[count] = PadByte;
        const quint16 blockCrc = crc16Modbus(buffer, 2 * registers, runningCrc);
        if (!writeBlock(registers, blockNumber, runningCrc, blockCrc)) {
            emit setEndOperation(tr("The number of communication errors has been exceeded. "
                                    "Recording is interrupted."));
            return;
        }
        done += count;
        ++blockNumber;
        emit setProgress(progressFor(done, imageSize));
        runningCrc = blockCrc;
    }

    if (!writeFinalCommand(quint32(imageSize)))
        endMessage = tr("No communication with the device");
    emit setEndOperation(endMessage);
}

bool NetThread::writeBlock(int registers, quint16 blockNumber, quint16 runningCrc, quint16 blockCrc)
{
    for (int attempt = 1;; ++attempt) {
        // A failed data write is shown, but only the CRC read back decides.
        checkError(protocol->writeMultipleRegisters(netAddress, REG_DATA_WINDOW, quint16(registers),
                                                    buffer, responseTimeout, WriteAttempts, true));
        quint8 state[4];
        if (checkError(protocol->readHoldingRegisters(netAddress, REG_BLOCK_NUMBER, 2, state,
                                                      responseTimeout, WriteAttempts, true)) &&
            readU16BE(state + 2) == blockCrc)
            return true;
        if (attempt == BlockTries)
            return false;

        // Set the device back to where it stood before this block.
        quint8 rearm[4];
        writeU16BE(rearm, blockNumber);
        writeU16BE(rearm + 2, runningCrc);
        checkError(protocol->writeMultipleRegisters(netAddress, REG_BLOCK_NUMBER, 2, rearm,
                                                    responseTimeout, WriteAttempts, true));
    }
}

bool NetThread::writeFinalCommand(quint32 imageSize)
{
    quint8 command[8];
    writeU16BE(command, quint16(imageSize & 0xFFFF));
    writeU16BE(command + 2, quint16(imageSize >> 16));
    writeU16BE(command + 4, 1);
    writeU16BE(command + 6, 1);
    return checkError(protocol->writeMultipleRegisters(netAddress, REG_IMAGE_SIZE, 4, command,
                                                       responseTimeout, WriteAttempts, true));
}

void NetThread::doRestart()
{
    quint8 word[2];
    for (quint16 guard : RestartGuardWords) {
        writeU16BE(word, guard);
        if (!checkError(protocol->writeMultipleRegisters(netAddress, REG_RESTART_KEY, 1, word,
                                                         responseTimeout, RestartAttempts, true)))
            return;
    }
    // A device that restarts at once may not answer this last write: its result
    // is not examined.
    writeU16BE(word, 0);
    SerialProtocol::deleteError(protocol->writeMultipleRegisters(
        netAddress, REG_RESTART_KEY, 1, word, responseTimeout, RestartAttempts, true));
}
