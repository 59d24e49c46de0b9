#ifndef BYTEORDER_H
#define BYTEORDER_H

#include <QtGlobal>

struct Version;

// Readers and writers of multi-byte values in a raw buffer. The readers fill
// their argument and return the position just after the bytes they took.

const quint8 *readVersionLE(const quint8 *position, Version &version);
const quint8 *readU16LE(const quint8 *position, quint16 &value);
const quint8 *readU32LE(const quint8 *position, quint32 &value);
// Writes the value high byte first; returns the same position.
quint8 *writeU16BE(quint8 *position, quint16 value);
quint16 readU16BE(const quint8 *position);

#endif // BYTEORDER_H
