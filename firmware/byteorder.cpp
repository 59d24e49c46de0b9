/*
 * Packs and unpacks 16- and 32-bit values and four-byte version records at a position in a raw
 * buffer.
 */
#include "byteorder.h"

#include "version.h"

const quint8 *readVersionLE(const quint8 *position, Version &version)
{
    version.major = position[0];
    version.minor = position[1];
    // Bytes 2 and 3 form the date word low byte first: 0x34, 0x12 give 0x1234.
    version.date.setWord(quint16(position[2] | (position[3] << 8)));
    return position + 4;
}

const quint8 *readU16LE(const quint8 *position, quint16 &value)
{
    value = quint16(position[0] | (position[1] << 8));
    return position + 2;
}

const quint8 *readU32LE(const quint8 *position, quint32 &value)
{
    // Each byte is widened before shifting, so a top byte of 0x80 or more does not shift into the
    // sign of an int.
    value = quint32(position[0]) | (quint32(position[1]) << 8) | (quint32(position[2]) << 16) |
            (quint32(position[3]) << 24);
    return position + 4;
}

quint8 *writeU16BE(quint8 *position, quint16 value)
{
    position[0] = quint8(value >> 8);
    position[1] = quint8(value);
    return position;
}

quint16 readU16BE(const quint8 *position)
{
    return quint16((position[0] << 8) | position[1]);
}
