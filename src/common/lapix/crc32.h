#pragma once
// CRC-32 (IEEE 802.3: reflected polynomial 0xEDB88320, initial value and final
// XOR 0xFFFFFFFF; the check value of the ASCII text "123456789" is 0xCBF43926).
// Guards the reader protocol's newer frames and the entries of the read journal.

#include <cstddef>
#include <cstdint>

namespace lapix {

std::uint32_t crc32(const void *data, std::size_t size);

} // namespace lapix
