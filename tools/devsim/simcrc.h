#ifndef SIMCRC_H
#define SIMCRC_H

#include <QByteArray>

namespace devsim {

// CRC-16/MODBUS (reflected polynomial 0xA001), bit by bit. The simulator keeps
// its own so that it never shares a fault with the program it is testing.
quint16 crc16(const QByteArray &bytes, quint16 crc = 0xFFFF);

} // namespace devsim

#endif // SIMCRC_H
