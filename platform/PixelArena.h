// Room for the pixels of many bitmaps in one mapping backed by huge pages where
// the system offers them. An image whose frames need much memory together takes
// their storage from one arena: the memory is then handed over 2 MiB at a time
// instead of 4 KiB at a time, which makes the first writes into fresh pixels
// (page faults, the kernel clearing pages) about twice as cheap.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vex {

class TPixelArena {
public:
    // Arenas below this size are not made: smaller amounts come and go through
    // the heap, which keeps freed memory for the next use, while memory of this
    // size goes back to the system when freed and must come again page by page.
    static constexpr size_t MinBytes = size_t{16} << 20;

    // An arena of bytes bytes (nothing is committed until written), or nullptr
    // when bytes is below MinBytes or the system refuses the mapping.
    static std::shared_ptr<TPixelArena> Create(size_t bytes);

    // A piece of bytes bytes, 64-byte aligned and not zero-filled, or nullptr
    // when the arena has no room left for it. keepAlive receives what keeps the
    // mapping alive for as long as the piece is used. Safe from any thread.
    uint8_t* Take(size_t bytes, std::shared_ptr<const void>& keepAlive);

    size_t Size() const { return FSize; }

private:
    TPixelArena(std::shared_ptr<uint8_t> mapping, size_t size) : FMapping(std::move(mapping)), FSize(size) {}

    std::shared_ptr<uint8_t> FMapping;  // unmapped when the arena and every piece are gone
    size_t FSize = 0;
    std::atomic<size_t> FUsed{0};
};

}  // namespace vex
