/*
 * Builds three lookup tables at compile time and offers each CRC two ways: a per-byte update, and
 * a loop that feeds a buffer through that update while carrying the caller's running value.
 * CRC-16/MODBUS, CRC-8 and CRC-32 use one table lookup per byte. CRC-16/CCITT and a second CRC-8
 * shift bit by bit. The table and bitwise CRC-8 give the same value, because each table entry is
 * the bitwise step applied to its own index.
 */
#include "crc.h"

#include <array>

namespace {

// The tables are built at compile time, so they are ready before any caller
// runs, whatever the order of static initialisation.

constexpr std::array<quint16, 256> makeCrc16ModbusTable()
{
    // Entry i is register value i after eight right shifts, least significant bit first; the
    // static_asserts below pin two entries.
    std::array<quint16, 256> table{};
    for (int i = 0; i < 256; ++i) {
        quint16 value = quint16(i);
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? quint16((value >> 1) ^ 0xA001) : quint16(value >> 1);
        table[i] = value;
    }
    return table;
}

constexpr std::array<quint8, 256> makeCrc8Table()
{
    std::array<quint8, 256> table{};
    for (int i = 0; i < 256; ++i) {
        quint8 value = quint8(i);
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 0x80) ? quint8((value << 1) ^ 0x31) : quint8(value << 1);
        table[i] = value;
    }
    return table;
}

constexpr std::array<quint32, 256> makeCrc32Table()
{
    std::array<quint32, 256> table{};
    for (int i = 0; i < 256; ++i) {
        // The index goes into the top byte, because this CRC shifts the most significant bit
        // first.
        quint32 value = quint32(i) << 24;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 0x80000000u) ? (value << 1) ^ 0x04C11DB7u : value << 1;
        table[i] = value;
    }
    return table;
}

constexpr std::array<quint16, 256> crc16ModbusTable = makeCrc16ModbusTable();
constexpr std::array<quint8, 256> crc8Table = makeCrc8Table();
constexpr std::array<quint32, 256> crc32Table = makeCrc32Table();

static_assert(crc16ModbusTable[1] == 0xC0C1 && crc16ModbusTable[3] == 0x0140);
static_assert(crc8Table[1] == 0x31 && crc8Table[3] == 0x53);
static_assert(crc32Table[1] == 0x04C11DB7u);

} // namespace

quint16 crc16ModbusUpdate(quint16 crc, quint8 byte)
{
    // Example: crc 0xFFFF and byte 0xFE give index 0x01 and table value 0xC0C1, so the result is
    // 0x00FF ^ 0xC0C1 = 0xC03E.
    return quint16((crc >> 8) ^ crc16ModbusTable[(crc ^ byte) & 0xFF]);
}

quint16 crc16Modbus(const quint8 *data, int length, quint16 crc)
{
    for (int i = 0; i < length; ++i)
        crc = crc16ModbusUpdate(crc, data[i]);
    return crc;
}

quint8 crc8UpdateBitwise(quint8 crc, quint8 byte)
{
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 0x80) ? quint8((crc << 1) ^ 0x31) : quint8(crc << 1);
    return crc;
}

quint8 crc8Bitwise(const quint8 *data, int length, quint8 crc)
{
    for (int i = 0; i < length; ++i)
        crc = crc8UpdateBitwise(crc, data[i]);
    return crc;
}

quint8 crc8Update(quint8 crc, quint8 byte)
{
    return crc8Table[crc ^ byte];
}

quint8 crc8(const quint8 *data, int length, quint8 crc)
{
    for (int i = 0; i < length; ++i)
        crc = crc8Update(crc, data[i]);
    return crc;
}

quint16 crc16CcittUpdate(quint16 crc, quint8 byte)
{
    // The byte enters the high half, since this CRC shifts the most significant bit out first; no
    // table is used.
    crc ^= quint16(byte << 8);
    for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    return crc;
}

quint16 crc16Ccitt(const quint8 *data, int length, quint16 crc)
{
    for (int i = 0; i < length; ++i)
        crc = crc16CcittUpdate(crc, data[i]);
    return crc;
}

quint32 crc32Update(quint32 crc, quint8 byte)
{
    // The top byte of the register meets the new byte; from crc 0 and byte 0x01 the result is the
    // table entry 0x04C11DB7.
    return (crc << 8) ^ crc32Table[((crc >> 24) ^ byte) & 0xFF];
}

quint32 crc32(const quint8 *data, int length, quint32 crc)
{
    for (int i = 0; i < length; ++i)
        crc = crc32Update(crc, data[i]);
    return crc;
}
