/*
 * Computes CRC-32 one byte per step through a 256-entry table that is built at compile time.
 */
#include "lapix/crc32.h"

#include <array>

namespace lapix {
namespace {

// Each entry is the CRC contribution of one byte value, got by eight shift-and-conditional-XOR
// steps of the reflected algorithm.
constexpr std::array<std::uint32_t, 256> makeTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr auto Table = makeTable();

} // namespace

std::uint32_t crc32(const void *data, std::size_t size)
{
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        crc = Table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

} // namespace lapix
