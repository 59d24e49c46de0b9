/*
 * Frames Modbus requests for TCP. beginFrame writes a header with a new transaction identifier,
 * the shared body follows, and finishFrame fills the length field with the body size. A reply
 * carries no checksum, so it is sized from the bytes after its header. It is accepted only if
 * checkHeader finds the same transaction identifier and a length field that matches the bytes
 * received; only then does the body check run.
 */
#include "modbustcp.h"

#include "error.h"

namespace {

// Transaction identifier, protocol identifier and length field.
const int HeaderSize = 6;
// The header, unit identifier, function code and the byte after it (the byte count, or the
// exception code that ends an exception reply).
const int ReplyHeadSize = HeaderSize + 3;

quint16 word(const quint8 *buffer)
{
    return quint16((buffer[0] << 8) | buffer[1]);
}

} // namespace

ModbusTcp::ModbusTcp(Connection *connection) : Modbus(connection)
{
    setDefaultTimeout(250);
    setDefaultAttempts(2);
}

ModbusTcp::~ModbusTcp() = default;

Connection *ModbusTcp::connection() const
{
    return SerialProtocol::connection;
}

int ModbusTcp::buildReadHoldingRegisters(quint8 address, quint16 start, quint16 count)
{
    // Example: a 6-byte read body gives length field 6 and a 12-byte frame.
    return HeaderSize + finishFrame(putReadRequest(beginFrame(), address,
                                                   ReadHoldingRegistersFunction, start, count));
}

int ModbusTcp::buildWriteMultipleRegisters(quint8 address, quint16 start, quint16 count,
                                           const void *data)
{
    return HeaderSize +
           finishFrame(putWriteMultipleRequest(beginFrame(), static_cast<const quint8 *>(data),
                                               address, start, count));
}

int ModbusTcp::buildReadInputRegisters(quint8 address, quint16 start, quint16 count)
{
    return HeaderSize + finishFrame(putReadRequest(beginFrame(), address,
                                                   ReadInputRegistersFunction, start, count));
}

int ModbusTcp::buildReportSlaveId(quint8 address)
{
    return HeaderSize + finishFrame(putReportSlaveIdRequest(beginFrame(), address));
}

int ModbusTcp::readHoldingRegistersResponseLength(quint16 count)
{
    // Example: 10 registers give 20 data bytes, plus 9, for 29 in all.
    return 2 * count + ReplyHeadSize;
}

int ModbusTcp::writeMultipleRegistersResponseLength()
{
    // The header, then the unit, function code, start and count echoed.
    return HeaderSize + 6;
}

int ModbusTcp::readInputRegistersResponseLength(quint16 count)
{
    return 2 * count + ReplyHeadSize;
}

int ModbusTcp::reportSlaveIdResponseLength()
{
    return UnknownLength;
}

Error *ModbusTcp::checkReadHoldingRegisters(quint8 address, quint16 count, void *out)
{
    return checkRead(address, ReadHoldingRegistersFunction, count, out);
}

Error *ModbusTcp::checkWriteMultipleRegisters(quint8 address, quint16 start, quint16 count)
{
    if (Error *error = checkHeader())
        return error;
    return checkWriteMultipleResponse(responsePdu(), address, start, count);
}

Error *ModbusTcp::checkReadInputRegisters(quint8 address, quint16 count, void *out)
{
    return checkRead(address, ReadInputRegistersFunction, count, out);
}

Error *ModbusTcp::checkReportSlaveId(quint8 address, void *out, int *outLength)
{
    if (Error *error = checkHeader())
        return error;
    Error *error = checkReportSlaveIdResponse(responsePdu(), address, out, outLength);
    if (!error && received - ReplyHeadSize != *outLength)
        error = makeProtocolError(ProtocolError::InvalidResponseFormat);
    return error;
}

void ModbusTcp::resetChecksum() {}

bool ModbusTcp::updateChecksum(const quint8 *, int)
{
    // Nothing to check here; exchange ignores this return value, and checksumValid always answers
    // true.
    return false;
}

bool ModbusTcp::checksumValid()
{
    return true;
}

int ModbusTcp::adjustResponseLength(int current)
{
    // The function code sits at byte 7, after the header and the unit identifier.
    if (received <= HeaderSize + 1)
        return current;
    const quint8 function = response[HeaderSize + 1];
    // An exception reply ends after its exception code, at 9 bytes.
    if (function & ExceptionFlag)
        return ReplyHeadSize;
    if (current != UnknownLength)
        return current;
    // Reached only while the length is unknown; the function code of the reply picks the rule.
    switch (function) {
    case WriteMultipleRegistersFunction:
        return writeMultipleRegistersResponseLength();
    case ReadHoldingRegistersFunction:
    case ReadInputRegistersFunction:
    case ReportSlaveIdFunction:
        // Byte 8 is the byte count of the data that follows it.
        if (received == HeaderSize + 2)
            return UnknownLength;
        // Example: a byte count of 12 gives 12 + 9 = 21 bytes in all.
        return response[HeaderSize + 2] + ReplyHeadSize;
    default:
        // An unexpected function code keeps the length unknown, so the exchange waits out its
        // deadline and reports a timeout.
        return UnknownLength;
    }
}

int ModbusTcp::exceptionCode()
{
    if (response[HeaderSize + 1] & ExceptionFlag)
        return response[HeaderSize + 2];
    return 0;
}

// The length field counts the bytes after the header: a 29-byte reply must carry 23.
Error *ModbusTcp::checkHeader()
{
    // An older identifier is the late reply to an earlier attempt.
    if (word(response) != transactionId || word(response + 4) != received - HeaderSize)
        return makeProtocolError(ProtocolError::InvalidResponseFormat);
    return nullptr;
}

quint8 *ModbusTcp::beginFrame()
{
    // Incremented before every build, and runRequest rebuilds the frame for each attempt, so every
    // attempt sends a new identifier.
    ++transactionId;
    request[0] = quint8(transactionId >> 8);
    request[1] = quint8(transactionId);
    // Protocol identifier 0; the length field stays 0 until finishFrame writes it.
    request[2] = 0;
    request[3] = 0;
    request[4] = 0;
    request[5] = 0;
    return request + HeaderSize;
}

int ModbusTcp::finishFrame(quint8 *end)
{
    // Counts the unit identifier and the PDU, which is everything after the header.
    const int length = int(end - (request + HeaderSize));
    request[4] = quint8(length >> 8);
    request[5] = quint8(length);
    return length;
}

quint8 *ModbusTcp::responsePdu()
{
    // The body, unit identifier first, that the shared Modbus checks read.
    return response + HeaderSize;
}

Error *ModbusTcp::checkRead(quint8 address, quint8 function, quint16 count, void *out)
{
    if (Error *error = checkHeader())
        return error;
    return checkReadResponse(responsePdu(), address, function, count, out);
}
