#include "rtuframesplitter.h"

namespace devsim {

bool RtuFrameSplitter::append(const QByteArray &bytes)
{
    if (buffer.size() + bytes.size() > MaxBuffered) {
        buffer.clear();
        return false;
    }
    buffer.append(bytes);
    return true;
}

bool RtuFrameSplitter::takeFrame(QByteArray *frame)
{
    const int length = frameLength(buffer);
    if (length <= 0 || buffer.size() < length)
        return false;
    *frame = buffer.left(length);
    buffer.remove(0, length);
    return true;
}

QByteArray RtuFrameSplitter::takeRest()
{
    QByteArray rest;
    rest.swap(buffer);
    return rest;
}

bool RtuFrameSplitter::lengthUnknown(const QByteArray &rest)
{
    return frameLength(rest) < 0;
}

int RtuFrameSplitter::frameLength(const QByteArray &head)
{
    if (head.size() < 2)
        return 0;
    switch (quint8(head[1])) {
    case 1: // reads and single writes: address, function, two words, CRC
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
        return 8;
    case 7: // requests without data
    case 11:
    case 12:
    case 17:
        return 4;
    case 15: // multiple writes: the byte count follows start and count
    case 16:
        return head.size() < 7 ? 0 : 9 + quint8(head[6]);
    default:
        return -1;
    }
}

} // namespace devsim
