// A digest of a run of bytes, to tell a file that was read or written from what is there now.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct XXH3_state_s; // libxxhash's streaming state

namespace rt {

// XXH3's 64-bit hash, fed in pieces of any size: the same bytes give the same value however
// they were cut. Enough to see another program's save or write; not a defence against someone
// who crafts a collision, who could as well save in the instant before the rename.
class Digest {
public:
    Digest();
    void Reset();
    void Add(const char *data, std::size_t size);
    std::uint64_t Value() const;
    std::uint64_t Bytes() const { return bytes_; }

private:
    struct Free {
        void operator()(XXH3_state_s *state) const;
    };
    std::uint64_t bytes_ = 0;
    // On the heap, where the library puts it on the boundary of 64 bytes that it needs.
    std::unique_ptr<XXH3_state_s, Free> state_;
};

} // namespace rt
