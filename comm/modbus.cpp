/*
 * Runs each Modbus request as a retry loop around one exchange. runRequest takes the bus lock,
 * builds the frame through the framing's virtual builders and calls exchange until a checked reply
 * arrives, the attempts run out or the link cannot be opened. exchange sends the frame and gathers
 * the reply chunk by chunk, while the framing feeds its checksum and refines the expected length;
 * then it grades what arrived. The static body writers and checkers serve both framings, each of
 * which wraps the body in its own header or trailer.
 */
#include "modbus.h"

#include "error.h"

namespace {

// Between two attempts, under the bus lock, and after a failed request of the write side,
// so that a busy device gets time to recover.
const int RetryPauseMs = 100;

quint8 *putWord(quint8 *buffer, quint16 value)
{
    buffer[0] = quint8(value >> 8);
    buffer[1] = quint8(value);
    return buffer + 2;
}

quint16 word(const quint8 *buffer)
{
    return quint16((buffer[0] << 8) | buffer[1]);
}

// Pauses only when a request failed, and passes the error on unchanged, so the caller still owns
// it.
Error *pauseAfterFailure(Error *error)
{
    if (error)
        SerialProtocol::pause(RetryPauseMs);
    return error;
}

} // namespace

Modbus::Modbus(Connection *connection) : SerialProtocol(connection) {}

template <typename Build, typename Length, typename Check>
Error *Modbus::runRequest(int timeout, int attempts, bool priority, Build build, Length length,
                          Check check)
{
    lockBus(priority);
    // Example: a time-out of 0 and attempts of -1 take the defaults, which the RTU and TCP
    // framings set to 250 and 2.
    responseTimeout = timeout > 0 ? timeout : m_defaultTimeout;
    attemptsLeft = attempts > 0 ? attempts : m_defaultAttempts;
    int requestLength = build();
    int expectedLength = length();
    Error *error = nullptr;
    for (;;) {
        // Only the last attempt's error reaches the caller.
        deleteError(error);
        error = exchange(requestLength, expectedLength);
        if (error) {
            // Another attempt could not open the link either.
            if (error->typeId() == ConnectionError::TypeId &&
                error->code == ConnectionError::CouldNotOpenPort)
                break;
            // A timeout, a bad checksum or a Modbus exception from the device each uses up an
            // attempt and is retried while any remain.
            if (--attemptsLeft <= 0)
                break;
        } else {
            // A reply that arrived intact but answers the wrong request is retried too; on the
            // last attempt its error is what the caller gets.
            error = check();
            if (--attemptsLeft <= 0 || !error)
                break;
        }
        // Built anew, so that a framing that numbers its frames numbers every attempt.
        requestLength = build();
        expectedLength = length();
        // Example with 3 attempts: a timeout leaves 2, so the frame is rebuilt and the pause
        // taken; an accepted second reply then ends the loop with no pause.
        pause(RetryPauseMs);
    }
    unlockBus();
    return error;
}

Error *Modbus::readHoldingRegisters(quint8 address, quint16 start, quint16 count, void *out,
                                    int timeout, int attempts, bool priority)
{
    // Unlike the other requests, a failure here returns without the extra pause of
    // pauseAfterFailure.
    return runRequest(
        timeout, attempts, priority,
        [&] { return buildReadHoldingRegisters(address, start, count); },
        [&] { return readHoldingRegistersResponseLength(count); },
        [&] { return checkReadHoldingRegisters(address, count, out); });
}

Error *Modbus::readInputRegisters(quint8 address, quint16 start, quint16 count, void *out,
                                  int timeout, int attempts, bool priority)
{
    return pauseAfterFailure(runRequest(
        timeout, attempts, priority, [&] { return buildReadInputRegisters(address, start, count); },
        [&] { return readInputRegistersResponseLength(count); },
        [&] { return checkReadInputRegisters(address, count, out); }));
}

Error *Modbus::writeMultipleRegisters(quint8 address, quint16 start, quint16 count,
                                      const void *data, int timeout, int attempts, bool priority)
{
    // A larger count would wrap the byte count and could run past the request buffer.
    if (count > MaxWriteRegisters)
        return makeProtocolError(ProtocolError::InvalidResponseFormat);
    return pauseAfterFailure(runRequest(
        timeout, attempts, priority,
        [&] { return buildWriteMultipleRegisters(address, start, count, data); },
        [&] { return writeMultipleRegistersResponseLength(); },
        [&] { return checkWriteMultipleRegisters(address, start, count); }));
}

Error *Modbus::reportSlaveId(quint8 address, void *out, int *outLength, int timeout, int attempts,
                             bool priority)
{
    return pauseAfterFailure(runRequest(
        timeout, attempts, priority, [&] { return buildReportSlaveId(address); },
        [&] { return reportSlaveIdResponseLength(); },
        [&] { return checkReportSlaveId(address, out, outLength); }));
}

Error *Modbus::exchange(int requestLength, int expectedLength)
{
    // Cleared before the open, so a failed open or send leaves no count from an earlier exchange.
    received = 0;
    if (Error *error = openForExchange())
        return error;
    if (!sendRequest(requestLength)) {
        Error *error = makeConnectionError(ConnectionError::PortError);
        // The error is made before the link is closed and the exchange ended, and no reply is
        // awaited.
        closeAfterSendFailure();
        finishExchange();
        return error;
    }

    received = 0;
    resetChecksum();
    int expected = expectedLength < 0 ? int(UnknownLength) : expectedLength;
    // The first bytes must come within the reply time-out, every later chunk within the
    // inter-byte time-out of the one before. The deadline is tested after the read, so
    // every exchange reads at least once.
    restartDeadline(responseTimeout);
    for (;;) {
        // Asks for no more than the rest of the expected reply and never more than the buffer can
        // still hold; while the length is UnknownLength, the buffer bound decides.
        const int count = receive(received, qMin(expected - received, BufferSize - received));
        if (count > 0) {
            updateChecksum(response + received, count);
            received += count;
            // Each chunk may settle the length: an RTU read of 10 registers expects 25 bytes, but
            // a function code with ExceptionFlag set cuts that to 5.
            expected = adjustResponseLength(expected);
            restartDeadline(interByteTimeout);
        }
        if (remainingTime() == 0 || expected <= received)
            break;
    }

    const bool checksumOk = checksumValid();
    Error *result = nullptr;
    // Grading order: a short or never-sized reply is a timeout before its checksum is looked at,
    // and an exception code is read only from a reply whose checksum holds.
    if (expected == UnknownLength || received < expected)
        result = makeProtocolError(ProtocolError::Timeout);
    else if (!checksumOk)
        result = makeProtocolError(ProtocolError::InvalidChecksum);
    else if (const int code = exceptionCode())
        result = makeModbusError(code);
    finishExchange();
    return result;
}

quint8 *Modbus::putReadRequest(quint8 *buffer, quint8 address, quint8 function, quint16 start,
                               quint16 count)
{
    buffer[0] = address;
    buffer[1] = function;
    // Example: address 1, function 3, start 0x0010 and count 2 give the six bytes 01 03 00 10 00
    // 02.
    return putWord(putWord(buffer + 2, start), count);
}

quint8 *Modbus::putWriteMultipleRequest(quint8 *buffer, const quint8 *data, quint8 address,
                                        quint16 start, quint16 count)
{
    quint8 *p = putReadRequest(buffer, address, WriteMultipleRegistersFunction, start, count);
    *p++ = quint8(2 * count);
    return putBytes(data, p, 2 * count);
}

quint8 *Modbus::putReportSlaveIdRequest(quint8 *buffer, quint8 address)
{
    buffer[0] = address;
    buffer[1] = ReportSlaveIdFunction;
    return buffer + 2;
}

Error *Modbus::checkReadResponse(const quint8 *body, quint8 address, quint8 function, quint16 count,
                                 void *out)
{
    // The byte count is one byte, so a count above 127 never matches.
    if (body[1] != function || body[2] != 2 * count || body[0] != address)
        return makeProtocolError(ProtocolError::InvalidResponseFormat);
    copyBytes(body + 3, static_cast<quint8 *>(out), 2 * count);
    return nullptr;
}

Error *Modbus::checkWriteMultipleResponse(const quint8 *body, quint8 address, quint16 start,
                                          quint16 count)
{
    // A function 16 reply echoes the address, start and count, so each is compared with the
    // request.
    if (body[1] != WriteMultipleRegistersFunction || body[0] != address ||
        word(body + 2) != start || word(body + 4) != count)
        return makeProtocolError(ProtocolError::InvalidResponseFormat);
    return nullptr;
}

Error *Modbus::checkReportSlaveIdResponse(const quint8 *body, quint8 address, void *out,
                                          int *outLength)
{
    *outLength = 0;
    // A rejected reply leaves outLength at the 0 set above.
    if (body[1] != ReportSlaveIdFunction || body[0] != address)
        return makeProtocolError(ProtocolError::InvalidResponseFormat);
    *outLength = body[2];
    // The reply's own byte count decides how many bytes are copied, up to 255.
    copyBytes(body + 3, static_cast<quint8 *>(out), body[2]);
    return nullptr;
}

ModbusError *Modbus::makeModbusError(int exceptionCode)
{
    // Example: exception code 2 keeps entry 2, while 0 or 11 both become code 0 and take entry 0.
    const int code = exceptionCode >= 1 && exceptionCode <= 8 ? exceptionCode : 0;
    return new ModbusError(code, QString::fromLatin1(modbusExceptionText[code]));
}
