#ifndef MODBUS_H
#define MODBUS_H

#include "serialprotocol.h"

class ModbusError;

// The Modbus request engine shared by RTU and TCP: each request is a loop of attempts
// under the bus lock, and each attempt one exchange of a request frame for a complete,
// checked reply. How a body goes on the wire is left to the framing operations.
//
// A body is the unit address followed by the PDU. Register data travels in wire order
// (each register big-endian) and is copied unchanged in both directions.
class Modbus : public SerialProtocol
{
public:
    enum FunctionCode : quint8
    {
        ReadHoldingRegistersFunction = 0x03,
        ReadInputRegistersFunction = 0x04,
        WriteMultipleRegistersFunction = 0x10,
        ReportSlaveIdFunction = 0x11,
    };
    enum : quint8
    {
        ExceptionFlag = 0x80
    };
    // An expected reply length that the bytes received so far do not tell yet.
    enum
    {
        UnknownLength = 0x7FFF
    };
    // The byte count of a function 16 request is one byte.
    enum
    {
        MaxWriteRegisters = 127
    };

    explicit Modbus(Connection *connection);

    // Each request returns a new error that the caller owns, or null on success. A time-out
    // of 0 or less means defaultTimeout(), attempts of 0 or less defaultAttempts(); attempts
    // is the number of exchanges the request may make. Priority queues for the bus lock at
    // the front. Outputs are meaningful only on success.
    //
    // out receives 2 * count bytes.
    Error *readHoldingRegisters(quint8 address, quint16 start, quint16 count, void *out,
                                int timeout, int attempts, bool priority);
    Error *readInputRegisters(quint8 address, quint16 start, quint16 count, void *out, int timeout,
                              int attempts, bool priority);
    // data holds 2 * count bytes; a count above MaxWriteRegisters is refused unsent with
    // "Invalid response format", since its byte count would not fit the frame.
    Error *writeMultipleRegisters(quint8 address, quint16 start, quint16 count, const void *data,
                                  int timeout, int attempts, bool priority);
    // out receives the reply's data bytes, at most 255, and outLength their number.
    Error *reportSlaveId(quint8 address, void *out, int *outLength, int timeout, int attempts,
                         bool priority);

    // Body writers; each returns the position after the body.
    static quint8 *putReadRequest(quint8 *buffer, quint8 address, quint8 function, quint16 start,
                                  quint16 count);
    static quint8 *putWriteMultipleRequest(quint8 *buffer, const quint8 *data, quint8 address,
                                           quint16 start, quint16 count);
    static quint8 *putReportSlaveIdRequest(quint8 *buffer, quint8 address);

    // Body checks of a complete reply; null when it answers the request, else "Invalid
    // response format" and nothing is copied.
    static Error *checkReadResponse(const quint8 *body, quint8 address, quint8 function,
                                    quint16 count, void *out);
    static Error *checkWriteMultipleResponse(const quint8 *body, quint8 address, quint16 start,
                                             quint16 count);
    static Error *checkReportSlaveIdResponse(const quint8 *body, quint8 address, void *out,
                                             int *outLength);

    // Codes 1 to 8 keep their code and text; any other code becomes 0, "uncknown error".
    static ModbusError *makeModbusError(int exceptionCode);

protected:
    Error *exchange(int requestLength, int expectedLength) override;

    // The framing. Builders write a whole frame into request and return its length.
    virtual int buildReadHoldingRegisters(quint8 address, quint16 start, quint16 count) = 0;
    virtual int buildWriteMultipleRegisters(quint8 address, quint16 start, quint16 count,
                                            const void *data) = 0;
    virtual int buildReadInputRegisters(quint8 address, quint16 start, quint16 count) = 0;
    virtual int buildReportSlaveId(quint8 address) = 0;
    // Frame length of an accepted reply; UnknownLength when only the reply can tell.
    virtual int readHoldingRegistersResponseLength(quint16 count) = 0;
    virtual int writeMultipleRegistersResponseLength() = 0;
    virtual int readInputRegistersResponseLength(quint16 count) = 0;
    virtual int reportSlaveIdResponseLength() = 0;
    // Check the whole reply of received bytes in response: its length and framing fields,
    // then its body.
    virtual Error *checkReadHoldingRegisters(quint8 address, quint16 count, void *out) = 0;
    virtual Error *checkWriteMultipleRegisters(quint8 address, quint16 start, quint16 count) = 0;
    virtual Error *checkReadInputRegisters(quint8 address, quint16 count, void *out) = 0;
    virtual Error *checkReportSlaveId(quint8 address, void *out, int *outLength) = 0;
    // The reply checksum, fed chunk by chunk as the reply arrives; a framing without one
    // answers valid.
    virtual void resetChecksum() = 0;
    virtual bool updateChecksum(const quint8 *data, int length) = 0;
    virtual bool checksumValid() = 0;
    // The total reply length now expected, from the received bytes: an exception reply's as
    // soon as its function code shows it, else current unless that is UnknownLength, else
    // what the bytes tell once they tell it.
    virtual int adjustResponseLength(int current) = 0;
    // The exception code of an exception reply, 0 for any other reply.
    virtual int exceptionCode() = 0;

private:
    template <typename Build, typename Length, typename Check>
    Error *runRequest(int timeout, int attempts, bool priority, Build build, Length length,
                      Check check);
};

#endif // MODBUS_H
