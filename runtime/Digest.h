// A digest of a run of bytes, to tell a file that was read or written from what is there now.
#pragma once

#include <cstddef>
#include <cstdint>

#define XXH_STATIC_LINKING_ONLY // the streaming state as a member, not on the heap
#include <xxhash.h>

namespace rt {

// XXH3's 64-bit hash, fed in pieces of any size: the same bytes give the same value however
// they were cut. Enough to see another program's save or write; not a defence against someone
// who crafts a collision, who could as well save in the instant before the rename.
class Digest {
public:
    Digest() { Reset(); }
    void Reset();
    void Add(const char *data, std::size_t size);
    std::uint64_t Value() const;
    std::uint64_t Bytes() const { return bytes_; }

private:
    std::uint64_t bytes_ = 0;
    XXH3_state_t state_{};
};

} // namespace rt
