#ifndef CRC_H
#define CRC_H

#include <QtGlobal>

// Cyclic redundancy checks over bytes. Every function continues from the CRC
// the caller passes in and applies no final XOR, so a long buffer can be fed in
// pieces; a length of 0 returns the starting value.
//
// crc16Modbus from 0xFFFF is CRC-16/MODBUS (reflected); the Modbus RTU frames
// and the device's running image CRC use it. From all-ones starting values,
// crc8 is CRC-8/NRSC-5, crc16Ccitt is CRC-16/IBM-3740 (CRC-16/XMODEM from 0)
// and crc32 is CRC-32/MPEG-2; these shift the most significant bit first.

quint16 crc16Modbus(const quint8 *data, int length, quint16 crc);
quint16 crc16ModbusUpdate(quint16 crc, quint8 byte);

quint8 crc8Bitwise(const quint8 *data, int length, quint8 crc);
quint8 crc8(const quint8 *data, int length, quint8 crc);
quint8 crc8UpdateBitwise(quint8 crc, quint8 byte);
quint8 crc8Update(quint8 crc, quint8 byte);

quint16 crc16Ccitt(const quint8 *data, int length, quint16 crc);
quint16 crc16CcittUpdate(quint16 crc, quint8 byte);

quint32 crc32(const quint8 *data, int length, quint32 crc);
quint32 crc32Update(quint32 crc, quint8 byte);

#endif // CRC_H
