/*
 * Folds each byte into the given CRC, so blocks chain by passing in the previous result.
 */
#include "simcrc.h"

namespace devsim {

quint16 crc16(const QByteArray &bytes, quint16 crc)
{
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

} // namespace devsim
