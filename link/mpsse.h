// The MPSSE commands of the bridge, one table for the SPI engine that builds
// frames, the trace reader and the virtual instrument's interpreter. The
// names say the edge and bit order: PVE = data changes / is sampled on the
// rising edge, NVE = on the falling edge, MSB/LSB = the first bit out.
#pragma once

#include <cstdint>

namespace mpsse {

// Bit fields of the data-shifting opcodes (0x10 to 0x3F).
inline constexpr uint8_t WRITE_NEG = 0x01;  // write on the falling edge
inline constexpr uint8_t BITMODE = 0x02;    // length in bits, not bytes
inline constexpr uint8_t READ_NEG = 0x04;   // sample on the falling edge
inline constexpr uint8_t LSB = 0x08;        // least significant bit first
inline constexpr uint8_t DO_WRITE = 0x10;
inline constexpr uint8_t DO_READ = 0x20;

inline constexpr uint8_t WRITE_BYTES_PVE_MSB = DO_WRITE;              // 0x10
inline constexpr uint8_t WRITE_BYTES_NVE_MSB = DO_WRITE | WRITE_NEG;  // 0x11
inline constexpr uint8_t READ_BYTES_PVE_MSB = DO_READ;                // 0x20
inline constexpr uint8_t READ_BYTES_NVE_MSB = DO_READ | READ_NEG;     // 0x24

inline constexpr uint8_t SET_BITS_LOW = 0x80;  // value, direction (1 = output)
inline constexpr uint8_t GET_BITS_LOW = 0x81;  // answers one byte: the levels
inline constexpr uint8_t SET_BITS_HIGH = 0x82;
inline constexpr uint8_t GET_BITS_HIGH = 0x83;
inline constexpr uint8_t LOOPBACK_START = 0x84;
inline constexpr uint8_t LOOPBACK_END = 0x85;
inline constexpr uint8_t TCK_DIVISOR = 0x86;  // low, high: SCK = 60 MHz / ((1 + d) * 2)
inline constexpr uint8_t SEND_IMMEDIATE = 0x87;
inline constexpr uint8_t DISABLE_CLK_DIV5 = 0x8A;
inline constexpr uint8_t ENABLE_CLK_DIV5 = 0x8B;
inline constexpr uint8_t ENABLE_3PHASE = 0x8C;
inline constexpr uint8_t DISABLE_3PHASE = 0x8D;
inline constexpr uint8_t ENABLE_ADAPTIVE = 0x96;
inline constexpr uint8_t DISABLE_ADAPTIVE = 0x97;
inline constexpr uint8_t BAD_COMMAND = 0xFA;  // answer to an unknown opcode, then the opcode

}  // namespace mpsse
