#include "platform/PixelArena.h"

#include <sys/mman.h>

namespace vex {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kAlign = 64;

}  // namespace

std::shared_ptr<TPixelArena> TPixelArena::Create(size_t bytes) {
    if (bytes < MinBytes || bytes > (size_t{1} << 40)) return nullptr;
    const size_t size = (bytes + 4095) & ~size_t{4095};
    // Map a huge page more than asked for, then cut the mapping down to start
    // on a huge-page boundary, so that every whole 2 MiB of it can be one page.
    void* raw =
        mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t base = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t start = (base + kHugePage - 1) & ~(kHugePage - 1);
    if (start > base) munmap(raw, start - base);
    const uintptr_t end = base + size + kHugePage;
    if (end > start + size) munmap(reinterpret_cast<void*>(start + size), end - (start + size));
    uint8_t* p = reinterpret_cast<uint8_t*>(start);
    // A hint only: without huge pages the arena works with ordinary ones.
    madvise(p, size, MADV_HUGEPAGE);
    std::shared_ptr<uint8_t> mapping(p, [size](uint8_t* q) { munmap(q, size); });
    return std::shared_ptr<TPixelArena>(new TPixelArena(std::move(mapping), size));
}

uint8_t* TPixelArena::Take(size_t bytes, std::shared_ptr<const void>& keepAlive) {
    const size_t need = (bytes + kAlign - 1) & ~(kAlign - 1);
    if (need < bytes || need > FSize) return nullptr;
    size_t used = FUsed.load(std::memory_order_relaxed);
    do {
        if (need > FSize - used) return nullptr;
    } while (!FUsed.compare_exchange_weak(used, used + need, std::memory_order_relaxed));
    keepAlive = FMapping;
    return FMapping.get() + used;
}

}  // namespace vex
