#ifndef MODBUSRTU_H
#define MODBUSRTU_H

#include "modbus.h"

class SerialSettings;

// Modbus RTU framing: address, function code and data closed by a CRC-16/MODBUS, low byte
// first. The reply's CRC runs over each chunk as it arrives; a reply must have the exact
// length of its kind before its body is checked.
class ModbusRtu : public Modbus
{
public:
    explicit ModbusRtu(Connection *connection);
    ~ModbusRtu() override;

    Connection *connection() const;
    // Hands the settings to the serial link; null and a link of another kind do nothing.
    void setPortSettings(const SerialSettings *settings);

protected:
    int buildReadHoldingRegisters(quint8 address, quint16 start, quint16 count) override;
    int buildWriteMultipleRegisters(quint8 address, quint16 start, quint16 count,
                                    const void *data) override;
    int buildReadInputRegisters(quint8 address, quint16 start, quint16 count) override;
    int buildReportSlaveId(quint8 address) override;
    int readHoldingRegistersResponseLength(quint16 count) override;
    int writeMultipleRegistersResponseLength() override;
    int readInputRegistersResponseLength(quint16 count) override;
    int reportSlaveIdResponseLength() override;
    Error *checkReadHoldingRegisters(quint8 address, quint16 count, void *out) override;
    Error *checkWriteMultipleRegisters(quint8 address, quint16 start, quint16 count) override;
    Error *checkReadInputRegisters(quint8 address, quint16 count, void *out) override;
    Error *checkReportSlaveId(quint8 address, void *out, int *outLength) override;
    void resetChecksum() override;
    bool updateChecksum(const quint8 *data, int length) override;
    bool checksumValid() override;
    int adjustResponseLength(int current) override;
    int exceptionCode() override;

    // Appends the CRC of request up to end; returns the position after it.
    quint8 *appendCrc(quint8 *end);

    // Running CRC of the reply so far; 0 over a whole intact frame with its own CRC.
    quint16 crc;

private:
    int frameLength(quint8 *bodyEnd);
};

#endif // MODBUSRTU_H
