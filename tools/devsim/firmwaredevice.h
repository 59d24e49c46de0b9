#ifndef FIRMWAREDEVICE_H
#define FIRMWAREDEVICE_H

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

namespace devsim {

// The Modbus side of a device of the family: its description (function 17)
// and the holding registers through which it takes a firmware image and
// restarts (functions 3 and 16). Not thread-safe; the simulator guards it.
class FirmwareDevice
{
public:
    enum ExceptionCode : quint8
    {
        IllegalFunction = 1,
        IllegalDataAddress = 2,
        IllegalDataValue = 3,
        DeviceFailure = 4,
    };

    // A "Quelm 3" with application 2.5 of 26.08.2017, board 1.2, boot 1.0.
    static QByteArray defaultDescription();

    FirmwareDevice();

    // Any length that the byte count of the reply can carry, 0 to 255 bytes.
    bool setDescription(const QByteArray &payload);
    // Where a finished image is written; empty: nowhere.
    void setImageFile(const QString &path);
    // The first `tries` data writes of block `block` (counted from 0; -1: of
    // every block; tries -1: all of them) take their first byte with one bit
    // flipped, so the running CRC read back is wrong until the block is
    // re-armed and sent again. tries 0 turns this off.
    void setCrcMismatch(int block, int tries);

    // Carries out one request PDU (function code first, at least one byte) and
    // returns the reply PDU; an exception reply is the function code with bit 7
    // set and the exception code. What the request set off goes to events.
    QByteArray execute(const QByteArray &pdu, QStringList *events);

    // The image bytes the device holds now; a re-arm drops those after the
    // block it names, a restart drops all.
    QByteArray image() const { return taken; }
    // The image as it stood, cut to the written size, when the end flags came.
    QByteArray completedImage() const { return completed; }
    int restarts() const { return restartCount; }

private:
    QByteArray readHoldingRegisters(const QByteArray &pdu) const;
    QByteArray writeMultipleRegisters(const QByteArray &pdu, QStringList *events);
    QByteArray reportServerId() const;
    quint16 registerValue(int address) const;
    bool takeBlock(const QByteArray &data, QStringList *events);
    bool writeControlRegisters(int start, const QByteArray &data, QStringList *events);
    void rearm(QStringList *events);
    bool finish(QStringList *events);
    void writeRestartKey(quint16 value, QStringList *events);
    void restart(QStringList *events);

    QByteArray description;
    QString imageFile;
    int mismatchBlock = 0;
    int mismatchTries = 0;
    QHash<quint16, int> dataWrites; // per block number, while mismatches are on

    quint16 blockNumber = 0;
    quint16 crc = 0xFFFF;
    quint16 sizeLow = 0;
    quint16 sizeHigh = 0;
    quint16 endFlags[2] = {0, 0};
    int restartStep = 0; // guard words taken in a row
    int restartCount = 0;
    QByteArray taken;
    QByteArray completed;
};

} // namespace devsim

#endif // FIRMWAREDEVICE_H
