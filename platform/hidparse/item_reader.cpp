/*
 * Splits a report descriptor into items. ItemReader::Next decodes a short item's prefix into type,
 * tag, size and little-endian data, or steps over a long item, and advances past what it read. It
 * returns End at the end and Truncated, without advancing, when the declared data overruns the
 * buffer.
 */
#include "platform/hidparse/item_reader.h"

namespace kplat::hidparse::detail {

namespace {

constexpr std::uint8_t kLongItemPrefix = 0xFE;

// bytes[0] is least significant: 0x34 0x12 gives 0x1234; no bytes give 0.
std::uint32_t LittleEndian(const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value |= std::uint32_t{bytes[i]} << (8 * i);
    return value;
}

} // namespace

// An item without data, or a long item, gives 0.
std::int32_t Item::SignedData() const {
    switch (size) {
    case 1:
        return static_cast<std::int8_t>(data & 0xFF);
    case 2:
        return static_cast<std::int16_t>(data & 0xFFFF);
    case 4:
        return static_cast<std::int32_t>(data);
    default:
        return 0;
    }
}

ReadResult ItemReader::Next(Item& item) {
    if (FPos >= FLength)
        return ReadResult::End;
    const std::uint8_t prefix = FData[FPos];
    if (prefix == kLongItemPrefix)
        return NextLong(item);
    // Size code 3 means 4 bytes. Prefix 0x26 gives size code 2, type 1 (Global) and tag 2 (Logical
    // Maximum), so two data bytes follow.
    static constexpr std::uint8_t kSizes[4] = {0, 1, 2, 4};
    const std::uint8_t size = kSizes[prefix & 0x03];
    // FPos is below FLength here, so the subtraction cannot wrap, as FPos + 1 + size could.
    if (FLength - FPos - 1 < size)
        return ReadResult::Truncated;
    item.prefix = prefix;
    item.type = static_cast<ItemType>((prefix >> 2) & 0x03);
    item.tag = static_cast<std::uint8_t>(prefix >> 4);
    item.size = size;
    item.data = LittleEndian(FData + FPos + 1, size);
    FPos += 1 + size;
    return ReadResult::Item;
}

// Long items carry no meaning for HID 1.11; only their size is read, to skip them.
ReadResult ItemReader::NextLong(Item& item) {
    // A long item is the prefix, a data-size byte, a tag byte and that many data bytes.
    if (FLength - FPos < 3)
        return ReadResult::Truncated;
    const std::size_t size = FData[FPos + 1];
    if (FLength - FPos - 3 < size)
        return ReadResult::Truncated;
    item.prefix = kLongItemPrefix;
    item.type = ItemType::Long;
    item.tag = FData[FPos + 2];
    item.size = static_cast<std::uint8_t>(size);
    item.data = 0;
    FPos += 3 + size;
    return ReadResult::Item;
}

} // namespace kplat::hidparse::detail
