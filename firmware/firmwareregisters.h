#ifndef FIRMWAREREGISTERS_H
#define FIRMWAREREGISTERS_H

#include <QtGlobal>

// Holding registers through which a device of the family takes a firmware image
// and restarts. The device keeps a CRC-16/MODBUS over every image byte it has
// taken, started from 0xFFFF; writing the block number and the CRC together sets
// it back to the state before that block.
enum FirmwareRegister : quint16 {
    REG_BLOCK_NUMBER = 0xEE70,
    REG_RUNNING_CRC = 0xEE71,
    REG_IMAGE_SIZE = 0xEE72, // two registers, low word first
    REG_END_FLAGS = 0xEE74,  // two registers, each written 1 after the last block
    REG_RESTART_KEY = 0xEE76,
    REG_DATA_WINDOW = 0xEE80,
};

// Registers in the data window: one block of the image.
constexpr int FirmwareBlockRegisters = 64;
constexpr int FirmwareBlockSize = 2 * FirmwareBlockRegisters;

// The device restarts only after these three words, in this order, and then 0
// reach REG_RESTART_KEY; any other sequence leaves it running.
constexpr quint16 RestartGuardWords[3] = {0x5155, 0x454C, 0x4D21};

#endif // FIRMWAREREGISTERS_H
