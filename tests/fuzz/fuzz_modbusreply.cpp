// Hostile replies to the Modbus requests: the input chooses the framing, the request and its
// arguments, link failures, and the bytes and chunking of the reply to every attempt.
//
// Input layout (missing bytes read as 0):
//   byte 0     bit 0: TCP instead of RTU; bits 1-2: function 3, 4, 16 or 17;
//              bit 3: function 3 through readHoldingRegisters itself, with one attempt;
//              bits 4-5: attempts - 1; bit 6: the first open fails; bit 7: the first write fails
//   byte 1     unit address
//   bytes 2-5  start and register count, high byte first
//   bytes 6-7  TCP: transaction identifier of the frame before the first one
//   function 16 with at most 127 registers: the 2 x count data bytes
//   then one reply per attempt: a chunk count, then per chunk a length byte n and n + 1 bytes
//
// Every attempt that fails and is followed by another waits 100 ms under the bus lock, and
// functions 4, 16 and 17 wait 100 ms more when they fail; nearly every input fails, so the
// requests themselves would run about ten inputs a second. Function 3 with one attempt never
// waits and runs through its request; the other cases run the attempts of a request step by
// step here with the framing's own build, exchange and check, as the request does, without
// the waits. A function 16 request with more than 127 registers is refused before anything
// is sent and also goes through the request itself.

#include "chunkinglink.h"
#include "error.h"
#include "modbusrtu.h"
#include "modbustcp.h"
#include "protocolprobe.h"
#include "referencecrc.h"

#include <QByteArray>

#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <type_traits>

namespace {

// Reads the input front to back; past its end every byte is 0.
class Input
{
public:
    Input(const uint8_t *data, size_t size) : data(data), size(size) {}

    quint8 byte() { return position < size ? data[position++] : 0; }
    quint16 word()
    {
        const quint8 high = byte();
        return quint16((high << 8) | byte());
    }
    QByteArray bytes(size_t count)
    {
        const size_t taken = qMin(count, size - position);
        QByteArray result(reinterpret_cast<const char *>(data + position), int(taken));
        position += taken;
        result.append(QByteArray(int(count - taken), '\0'));
        return result;
    }
    bool atEnd() const { return position >= size; }

private:
    const uint8_t *data;
    size_t size;
    size_t position = 0;
};

struct Request
{
    int function = 3;
    quint8 address = 0;
    quint16 start = 0;
    quint16 count = 0;
    QByteArray data;
};

// The framing with its protected steps open, and a short gap between the chunks of a reply:
// the chunks are all there at the write, so the gap that the link would allow is never
// needed, and a reply that stops short then costs 1 ms instead of 50 or 100.
template <typename Framing> class FuzzedFraming : public ProtocolProbe<Framing>
{
public:
    explicit FuzzedFraming(Connection *link) : ProtocolProbe<Framing>(link) {}

    using Framing::exchange;

    void setLastTransaction(quint16 id)
    {
        if constexpr (std::is_same<Framing, ModbusTcp>::value)
            this->transactionId = id;
    }

    // Bytes of the reply buffer that no reply has filled are poisoned, so that a framing
    // or check that looks at them is reported; the link unpoisons what it delivers.
    void poisonResponse() { ASAN_POISON_MEMORY_REGION(this->response, sizeof this->response); }
    void unpoisonResponse() { ASAN_UNPOISON_MEMORY_REGION(this->response, sizeof this->response); }

protected:
    void updateTimeouts() override
    {
        Framing::updateTimeouts();
        this->interByteTimeout = 1;
    }
};

QByteArray bigEndian(quint16 value)
{
    QByteArray bytes;
    bytes.append(char(value >> 8));
    bytes.append(char(value));
    return bytes;
}

// An accepted reply must begin with the frame that answers the request last sent, built here
// from the protocol's tables with the data the request handed out. Anything after it was
// never read.
bool answersRequest(bool tcp, const Request &r, const QByteArray &sent, const QByteArray &reply,
                    const QByteArray &out)
{
    QByteArray body;
    body.append(char(r.address));
    body.append(char(r.function));
    if (r.function == 3 || r.function == 4) {
        if (2 * r.count > 255)
            return false;
        body.append(char(2 * r.count));
        body.append(out);
    } else if (r.function == 16) {
        body.append(bigEndian(r.start));
        body.append(bigEndian(r.count));
    } else {
        body.append(char(out.size()));
        body.append(out);
    }
    QByteArray frame;
    if (tcp) {
        if (reply.size() < 4)
            return false;
        frame = sent.left(2) + reply.mid(2, 2) + bigEndian(quint16(body.size())) + body;
    } else {
        const quint16 crc = referenceCrc16(body);
        frame = body + char(crc & 0xFF) + char(crc >> 8);
    }
    return reply.startsWith(frame);
}

bool knownError(const Error *error)
{
    switch (error->typeId()) {
    case ProtocolError::TypeId:
        return error->code >= 0 && error->code <= 2 && !error->message.isEmpty();
    case ConnectionError::TypeId:
        return error->code >= 0 && error->code <= 1 && !error->message.isEmpty();
    case ModbusError::TypeId:
        return error->code >= 0 && error->code <= 8 && !error->message.isEmpty();
    default:
        return false;
    }
}

template <typename Framing> int build(FuzzedFraming<Framing> &modbus, const Request &r)
{
    switch (r.function) {
    case 3:
        return modbus.buildReadHoldingRegisters(r.address, r.start, r.count);
    case 4:
        return modbus.buildReadInputRegisters(r.address, r.start, r.count);
    case 16:
        return modbus.buildWriteMultipleRegisters(r.address, r.start, r.count, r.data.constData());
    default:
        return modbus.buildReportSlaveId(r.address);
    }
}

template <typename Framing> int expectedLength(FuzzedFraming<Framing> &modbus, const Request &r)
{
    switch (r.function) {
    case 3:
        return modbus.readHoldingRegistersResponseLength(r.count);
    case 4:
        return modbus.readInputRegistersResponseLength(r.count);
    case 16:
        return modbus.writeMultipleRegistersResponseLength();
    default:
        return modbus.reportSlaveIdResponseLength();
    }
}

template <typename Framing>
Error *check(FuzzedFraming<Framing> &modbus, const Request &r, quint8 *out, int *outLength)
{
    switch (r.function) {
    case 3:
        return modbus.checkReadHoldingRegisters(r.address, r.count, out);
    case 4:
        return modbus.checkReadInputRegisters(r.address, r.count, out);
    case 16:
        return modbus.checkWriteMultipleRegisters(r.address, r.start, r.count);
    default:
        return modbus.checkReportSlaveId(r.address, out, outLength);
    }
}

// The attempts of a request: a link that does not open ends it, any other failure is tried
// again with a newly built frame while attempts are left.
template <typename Framing>
Error *attempt(FuzzedFraming<Framing> &modbus, const Request &r, int attempts, quint8 *out,
               int *outLength)
{
    Error *error = nullptr;
    for (int left = attempts; left > 0; --left) {
        delete error;
        const int length = build(modbus, r);
        const int expected = expectedLength(modbus, r);
        modbus.poisonResponse();
        error = modbus.exchange(length, expected);
        if (!error)
            error = check(modbus, r, out, outLength);
        if (!error || (error->typeId() == ConnectionError::TypeId &&
                       error->code == ConnectionError::CouldNotOpenPort))
            break;
    }
    return error;
}

template <typename Framing> void run(Input &input, quint8 flags, Request &r)
{
    const bool tcp = std::is_same<Framing, ModbusTcp>::value;
    ChunkingLink link(tcp ? TcpIp : Serial);
    std::unique_ptr<FuzzedFraming<Framing>> modbus(new FuzzedFraming<Framing>(&link));
    modbus->setLastTransaction(input.word());

    const bool refused = r.function == 16 && r.count > Modbus::MaxWriteRegisters;
    if (r.function == 16 && !refused)
        r.data = input.bytes(2 * r.count);
    const bool throughRequest = refused || (r.function == 3 && (flags & 0x08));
    const int attempts = throughRequest ? 1 : 1 + ((flags >> 4) & 3);
    if (flags & 0x40)
        link.failOpens(1);
    if (flags & 0x80)
        link.failWrites(1);
    for (int i = 0; i < attempts && !input.atEnd(); ++i) {
        QList<QByteArray> chunks;
        for (int k = input.byte(); k > 0 && !input.atEnd(); --k)
            chunks.append(input.bytes(input.byte() + 1));
        link.addChunkedReply(chunks);
    }

    // Exactly as large as the request says, so that a write past the end is reported.
    const int outSize = r.function == 17 ? 255 : r.function == 16 ? 0 : 2 * r.count;
    std::unique_ptr<quint8[]> out(new quint8[outSize]);
    int outLength = -1;
    Error *error = nullptr;
    if (refused) {
        error = modbus->writeMultipleRegisters(r.address, r.start, r.count, nullptr, 1, 1, true);
    } else if (throughRequest) {
        modbus->poisonResponse();
        error = modbus->readHoldingRegisters(r.address, r.start, r.count, out.get(), 1, 1, true);
    } else {
        error = attempt(*modbus, r, attempts, out.get(), &outLength);
    }
    modbus->unpoisonResponse();

    if (error) {
        if (!knownError(error))
            std::abort();
        if (refused && !link.writes.isEmpty())
            std::abort();
        delete error;
        return;
    }
    if (refused || link.writes.isEmpty())
        std::abort();
    QByteArray handedOut;
    if (r.function == 17) {
        if (outLength < 0 || outLength > 255)
            std::abort();
        handedOut = QByteArray(reinterpret_cast<const char *>(out.get()), outLength);
    } else if (r.function != 16) {
        handedOut = QByteArray(reinterpret_cast<const char *>(out.get()), outSize);
    }
    if (!answersRequest(tcp, r, link.writes.last(), link.lastReply(), handedOut))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const int functions[] = {3, 4, 16, 17};
    Input input(data, size);
    const quint8 flags = input.byte();
    Request r;
    r.function = functions[(flags >> 1) & 3];
    r.address = input.byte();
    r.start = input.word();
    r.count = input.word();
    if (flags & 1)
        run<ModbusTcp>(input, flags, r);
    else
        run<ModbusRtu>(input, flags, r);
    return 0;
}
