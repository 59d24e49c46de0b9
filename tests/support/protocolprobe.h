/*
 * Derives from a framing class and makes its protected buffers, timing fields and frame-building
 * and checking steps public through using-declarations, so that a test can call each step on its
 * own. The inherited constructors are kept, so a probe is made just as the framing would be. A
 * test reads what a build step wrote with requestBytes and puts a reply straight into the receive
 * buffer with setResponse.
 */
#ifndef PROTOCOLPROBE_H
#define PROTOCOLPROBE_H

#include "modbus.h"

#include <QByteArray>

#include <cstring>

// Opens a framing's protected state and steps to the tests.
template <typename Framing> class ProtocolProbe : public Framing
{
public:
    using Framing::Framing;

    using Framing::attemptsLeft;
    using Framing::interByteTimeout;
    using Framing::mutex;
    using Framing::ownsConnection;
    using Framing::received;
    using Framing::request;
    using Framing::response;
    using Framing::responseTimeout;
    using Framing::wasOpen;

    using Framing::closeAfterSendFailure;
    using Framing::openForExchange;
    using Framing::remainingTime;
    using Framing::restartDeadline;
    using Framing::updateTimeouts;

    using Framing::adjustResponseLength;
    using Framing::buildReadHoldingRegisters;
    using Framing::buildReadInputRegisters;
    using Framing::buildReportSlaveId;
    using Framing::buildWriteMultipleRegisters;
    using Framing::checkReadHoldingRegisters;
    using Framing::checkReadInputRegisters;
    using Framing::checkReportSlaveId;
    using Framing::checksumValid;
    using Framing::checkWriteMultipleRegisters;
    using Framing::exceptionCode;
    using Framing::readHoldingRegistersResponseLength;
    using Framing::readInputRegistersResponseLength;
    using Framing::reportSlaveIdResponseLength;
    using Framing::resetChecksum;
    using Framing::updateChecksum;
    using Framing::writeMultipleRegistersResponseLength;

    // The first length bytes of request.
    QByteArray requestBytes(int length) const
    {
        // length is the count a build step returned; the bytes are copied into a new array, so a
        // later build does not change an earlier result.
        return QByteArray(reinterpret_cast<const char *>(this->request), length);
    }

    // Puts bytes in response as if they had just been received.
    void setResponse(const QByteArray &bytes)
    {
        // bytes must fit in response; nothing here checks that.
        std::memcpy(this->response, bytes.constData(), bytes.size());
        // received is set to the size so that the adjust and check steps see exactly these bytes
        // as having arrived, and none from an earlier call.
        this->received = bytes.size();
    }
};

#endif // PROTOCOLPROBE_H
