#ifndef REFERENCECRC_H
#define REFERENCECRC_H

#include <QByteArray>

// CRC-16/MODBUS bit by bit, the tests' own: a test that checks frames with it trusts neither
// the program's table nor the simulator's copy. Chained by passing the CRC so far as crc.
inline quint16 referenceCrc16(const QByteArray &bytes, quint16 crc = 0xFFFF)
{
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

#endif // REFERENCECRC_H
