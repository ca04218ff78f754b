// Freed heap goes back to the system where the C library can hand it back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <vector>

#include "platform/MemoryRelease.hpp"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool ownAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool ownAllocator = true;
#else
constexpr bool ownAllocator = false;
#endif
#else
constexpr bool ownAllocator = false;
#endif

long residentBytes() {
    std::ifstream in("/proc/self/statm");
    long size = 0;
    long resident = 0;
    in >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

} // namespace

TEST(MemoryRelease, IsMadeWhereTheCLibraryCanMakeIt) {
#if defined(__GLIBC__)
    EXPECT_TRUE(hearthmill::platform::releaseFreedMemory());
#else
    EXPECT_FALSE(hearthmill::platform::releaseFreedMemory());
#endif
}

// Blocks below the mmap threshold, freed under a block still held: the
// heap cannot shrink from its top, so only the release returns their pages.
TEST(MemoryRelease, ReturnsThePagesOfBlocksFreedInsideTheHeap) {
    if (ownAllocator || !hearthmill::platform::releaseFreedMemory()) {
        GTEST_SKIP() << "the sanitizer's allocator (or this C library) keeps its own pages";
    }
    constexpr std::size_t blockBytes = std::size_t{64} * 1024;
    constexpr int blocks = 64;
    std::vector<char*> all;
    all.reserve(blocks + 1);
    for (int i = 0; i <= blocks; ++i) {
        auto* block = static_cast<char*>(std::malloc(blockBytes));
        ASSERT_NE(block, nullptr);
        // Every page written, in a way no optimiser drops before the free.
        auto* bytes = static_cast<volatile char*>(block);
        for (std::size_t at = 0; at < blockBytes; at += 512) {
            bytes[at] = 1;
        }
        all.push_back(block);
    }
    // The highest block stays: every other one lies below it.
    const auto highest = std::max_element(all.begin(), all.end(), std::less<>());
    char* held = *highest;
    all.erase(highest);
    for (char* block : all) {
        std::free(block);
    }
    const long before = residentBytes();
    hearthmill::platform::releaseFreedMemory();
    const long after = residentBytes();
    std::free(held);
    EXPECT_GT(before - after, static_cast<long>(blockBytes) * blocks / 2)
        << "resident " << before << " -> " << after << " bytes";
}
