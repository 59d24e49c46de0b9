#ifndef MODBUSTCP_H
#define MODBUSTCP_H

#include "modbus.h"

// Modbus TCP framing: every request goes out behind an MBAP header whose transaction
// identifier grows with every frame built, retries included; a reply must carry the
// identifier of the last frame and a length field that matches its size. No checksum.
class ModbusTcp : public Modbus
{
public:
    explicit ModbusTcp(Connection *connection);
    ~ModbusTcp() override;

    Connection *connection() const;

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

    // The reply's transaction identifier and length field; the protocol identifier is not
    // examined and the unit identifier is left to the body check.
    Error *checkHeader();
    // Numbers a new frame and writes its header with a length field of 0; returns where the
    // body starts.
    quint8 *beginFrame();
    // Stores the length field for a body ending at end and returns its value.
    int finishFrame(quint8 *end);
    // Where the body of the reply starts.
    quint8 *responsePdu();

    quint16 transactionId = 0;

private:
    Error *checkRead(quint8 address, quint8 function, quint16 count, void *out);
};

#endif // MODBUSTCP_H
