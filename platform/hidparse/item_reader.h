// Splits a report descriptor into its short and long items.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kplat::hidparse::detail {

enum class ItemType : std::uint8_t { Main = 0, Global = 1, Local = 2, Reserved = 3, Long = 4 };

struct Item {
    std::uint8_t prefix = 0; // the item's first byte, as it stands
    ItemType type = ItemType::Main;
    std::uint8_t tag = 0;
    std::uint8_t size = 0;  // data bytes: 0, 1, 2 or 4 (long items: their data size)
    std::uint32_t data = 0; // little-endian, zero-extended

    // The data read as a signed number of its own size, as the HID rules say
    // for logical and physical extents.
    std::int32_t SignedData() const;
};

enum class ReadResult { Item, End, Truncated };

class ItemReader {
public:
    ItemReader(const std::uint8_t* descriptor, std::size_t length)
        : FData(descriptor), FLength(length) {}

    // The next item; Truncated when its data runs past the end.
    ReadResult Next(Item& item);

private:
    ReadResult NextLong(Item& item);

    const std::uint8_t* FData;
    std::size_t FLength;
    std::size_t FPos = 0;
};

} // namespace kplat::hidparse::detail
