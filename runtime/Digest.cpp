// The digest of a run of bytes.
#include "Digest.h"

#include <xxhash.h>

#include <new>

namespace rt {

void Digest::Free::operator()(XXH3_state_s *state) const { (void)XXH3_freeState(state); }

Digest::Digest() : state_(XXH3_createState())
{
    if (!state_)
        throw std::bad_alloc();
    Reset();
}

// With the default secret and no seed neither call can fail.
void Digest::Reset()
{
    bytes_ = 0;
    (void)XXH3_64bits_reset(state_.get());
}

void Digest::Add(const char *data, std::size_t size)
{
    bytes_ += size;
    (void)XXH3_64bits_update(state_.get(), data, size);
}

std::uint64_t Digest::Value() const { return XXH3_64bits_digest(state_.get()); }

} // namespace rt
