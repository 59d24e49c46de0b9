/*
 * Frames Modbus requests for RTU. Each builder writes the shared body at the start of request and
 * appends the CRC. Each reply is sized, checksummed and checked through the hooks that the Modbus
 * exchange calls. The reply's CRC is carried in crc across chunks: it is reset before the first
 * chunk and tested once the reply is in.
 */
#include "modbusrtu.h"

#include "crc.h"
#include "error.h"
#include "serialportconnection.h"

namespace {

// Address, function code and the byte after it (the byte count, or the exception code
// that ends an exception reply), then the two CRC bytes.
const int ReplyOverhead = 5;
const quint16 CrcStart = 0xFFFF;

} // namespace

ModbusRtu::ModbusRtu(Connection *connection) : Modbus(connection)
{
    // These defaults apply when a request passes a time-out or attempt count of 0 or less.
    setDefaultTimeout(250);
    setDefaultAttempts(2);
}

ModbusRtu::~ModbusRtu() = default;

Connection *ModbusRtu::connection() const
{
    return SerialProtocol::connection;
}

void ModbusRtu::setPortSettings(const SerialSettings *settings)
{
    if (!settings)
        return;
    // Only a serial port link takes settings; any other link leaves them unused.
    if (auto *serial = dynamic_cast<SerialPortConnection *>(SerialProtocol::connection))
        serial->setSettings(settings);
}

int ModbusRtu::buildReadHoldingRegisters(quint8 address, quint16 start, quint16 count)
{
    return frameLength(
        putReadRequest(request, address, ReadHoldingRegistersFunction, start, count));
}

int ModbusRtu::buildWriteMultipleRegisters(quint8 address, quint16 start, quint16 count,
                                           const void *data)
{
    return frameLength(
        putWriteMultipleRequest(request, static_cast<const quint8 *>(data), address, start, count));
}

int ModbusRtu::buildReadInputRegisters(quint8 address, quint16 start, quint16 count)
{
    return frameLength(putReadRequest(request, address, ReadInputRegistersFunction, start, count));
}

int ModbusRtu::buildReportSlaveId(quint8 address)
{
    return frameLength(putReportSlaveIdRequest(request, address));
}

int ModbusRtu::readHoldingRegistersResponseLength(quint16 count)
{
    // Example: 10 registers give 20 data bytes, plus 5, for 25 in all.
    return 2 * count + ReplyOverhead;
}

int ModbusRtu::writeMultipleRegistersResponseLength()
{
    // The address, function code, start and count are echoed, followed by the 2 CRC bytes.
    return 8;
}

int ModbusRtu::readInputRegistersResponseLength(quint16 count)
{
    return 2 * count + ReplyOverhead;
}

int ModbusRtu::reportSlaveIdResponseLength()
{
    // The data length of this reply is known only from its byte count, which adjustResponseLength
    // reads.
    return UnknownLength;
}

Error *ModbusRtu::checkReadHoldingRegisters(quint8 address, quint16 count, void *out)
{
    // The exact length is tested first, so checkReadResponse sees only whole frames.
    if (received != readHoldingRegistersResponseLength(count))
        return makeProtocolError(ProtocolError::InvalidResponseFormat);
    return checkReadResponse(response, address, ReadHoldingRegistersFunction, count, out);
}

Error *ModbusRtu::checkWriteMultipleRegisters(quint8 address, quint16 start, quint16 count)
{
    if (received != writeMultipleRegistersResponseLength())
        return makeProtocolError(ProtocolError::InvalidResponseFormat);
    return checkWriteMultipleResponse(response, address, start, count);
}

Error *ModbusRtu::checkReadInputRegisters(quint8 address, quint16 count, void *out)
{
    if (received != readInputRegistersResponseLength(count))
        return makeProtocolError(ProtocolError::InvalidResponseFormat);
    return checkReadResponse(response, address, ReadInputRegistersFunction, count, out);
}

Error *ModbusRtu::checkReportSlaveId(quint8 address, void *out, int *outLength)
{
    if (Error *error = checkReportSlaveIdResponse(response, address, out, outLength))
        return error;
    // The byte count must agree with the bytes actually received: 17 bytes received need a byte
    // count of 12.
    if (received - ReplyOverhead != *outLength)
        return makeProtocolError(ProtocolError::InvalidResponseFormat);
    return nullptr;
}

void ModbusRtu::resetChecksum()
{
    crc = CrcStart;
}

bool ModbusRtu::updateChecksum(const quint8 *data, int length)
{
    crc = crc16Modbus(data, length, crc);
    return crc == 0;
}

bool ModbusRtu::checksumValid()
{
    return crc == 0;
}

int ModbusRtu::adjustResponseLength(int current)
{
    // The function code is byte 1, so nothing can be told before two bytes arrive.
    if (received <= 1)
        return current;
    const quint8 function = response[1];
    // An exception reply is the address, function, exception code and CRC, 5 bytes, whatever
    // length was expected.
    if (function & ExceptionFlag)
        return ReplyOverhead;
    // A report slave ID reply keeps UnknownLength until byte 2, its byte count, has arrived.
    if (current != UnknownLength || received == 2 || function != ReportSlaveIdFunction)
        return current;
    // Byte 2 is the byte count of the data that follows it.
    return response[2] + ReplyOverhead;
}

int ModbusRtu::exceptionCode()
{
    if (response[1] & ExceptionFlag)
        return response[2];
    return 0;
}

quint8 *ModbusRtu::appendCrc(quint8 *end)
{
    const quint16 c = crc16Modbus(request, int(end - request), CrcStart);
    // Low byte first, as RTU frames carry the CRC.
    end[0] = quint8(c);
    end[1] = quint8(c >> 8);
    return end + 2;
}

int ModbusRtu::frameLength(quint8 *bodyEnd)
{
    // Example: a 6-byte read body plus 2 CRC bytes makes an 8-byte frame.
    return int(appendCrc(bodyEnd) - request);
}
