// A digest of a run of bytes, to tell a file that was read or written from what is there now.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rt {

// xxHash64's round on eight lanes (so that the multiplies overlap), fed in pieces of any size: the
// same bytes give the same value however they were cut. Enough to see another program's save or
// write; not a defence against someone who crafts a collision, who could as well save in the
// instant before the rename.
class Digest {
public:
    Digest() { Reset(); }
    void Reset();
    void Add(const char *data, std::size_t size);
    std::uint64_t Value() const;
    std::uint64_t Bytes() const { return bytes_; }

private:
    std::uint64_t bytes_ = 0;
    static constexpr std::size_t kLanes = 8;
    std::uint64_t lanes_[kLanes] = {};
    unsigned char stash_[8 * kLanes] = {}; // the bytes of an unfinished stripe
    std::size_t stashed_ = 0;
};

} // namespace rt
