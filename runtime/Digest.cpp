// The digest of a run of bytes.
#include "Digest.h"

#include <algorithm>
#include <cstring>

namespace rt {
namespace {

// Hashes a byte stream in 64-byte stripes: Add feeds each stripe's eight words to eight lanes and
// stashes the leftover, and Value folds length, lanes and leftover into one number without
// changing them, so adding may go on afterwards.
constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;

std::uint64_t Round(std::uint64_t lane, std::uint64_t word)
{
    lane += word * kPrime2;
    lane = (lane << 31) | (lane >> 33);
    return lane * kPrime1;
}

std::uint64_t Word(const unsigned char *p)
{
    std::uint64_t w;
    // Copied because p may be unaligned; the word takes the machine's byte order, and so the
    // digest depends on it.
    std::memcpy(&w, p, sizeof w);
    return w;
}

} // namespace

void Digest::Reset()
{
    bytes_ = 0;
    for (std::size_t i = 0; i < kLanes; ++i)
        lanes_[i] = kPrime1 * (i + 1) + kPrime2;
    stashed_ = 0;
}

void Digest::Add(const char *data, std::size_t size)
{
    bytes_ += size;
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    // With 40 bytes stashed and 100 added, 24 complete the stripe, 64 go straight to the lanes and
    // 12 are stashed.
    if (stashed_ > 0) {
        const std::size_t take = std::min(size, sizeof stash_ - stashed_);
        std::memcpy(stash_ + stashed_, p, take);
        stashed_ += take;
        p += take;
        size -= take;
        if (stashed_ < sizeof stash_)
            return;
        for (std::size_t i = 0; i < kLanes; ++i)
            lanes_[i] = Round(lanes_[i], Word(stash_ + 8 * i));
        stashed_ = 0;
    }
    for (; size >= sizeof stash_; p += sizeof stash_, size -= sizeof stash_)
        for (std::size_t i = 0; i < kLanes; ++i)
            lanes_[i] = Round(lanes_[i], Word(p + 8 * i));
    std::memcpy(stash_, p, size);
    stashed_ = size;
}

std::uint64_t Digest::Value() const
{
    std::uint64_t h = bytes_;
    for (const std::uint64_t lane : lanes_)
        h = Round(h ^ Round(0, lane), kPrime1);
    // The index sits above the byte's eight bits: 0x41 at index 2 goes in as 0x241.
    for (std::size_t i = 0; i < stashed_; ++i)
        h = Round(h, stash_[i] + (std::uint64_t{i} << 8));
    return h;
}

} // namespace rt
