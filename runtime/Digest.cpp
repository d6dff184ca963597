// The digest of a run of bytes.
#include "Digest.h"

namespace rt {

// With the default secret and no seed neither call can fail.
void Digest::Reset()
{
    bytes_ = 0;
    (void)XXH3_64bits_reset(&state_);
}

void Digest::Add(const char *data, std::size_t size)
{
    bytes_ += size;
    (void)XXH3_64bits_update(&state_, data, size);
}

std::uint64_t Digest::Value() const { return XXH3_64bits_digest(&state_); }

} // namespace rt
