// The directory search: the folder read with getdents64, each name matched, keyed and sorted
// into runs as its entry arrives, the runs merged, and the names put in their order.
#include "DirectorySearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

namespace rt {
namespace {

unsigned char Lower(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? u + ('a' - 'A') : u;
}

struct Descriptor {
    int fd;
    explicit Descriptor(int f) : fd(f) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// A name's sort key: kKeyBytes of its folded bytes (zeros past its end: a name holds no NUL) as
// big-endian numbers, and its place in the list as read. The sort compares integers where a
// comparison of strings would follow a pointer into memory that is not in the cache; 24 bytes
// hold most of a name, so that few names tie on them and need their own bytes looked at again.
constexpr std::size_t kParts = 3;
constexpr std::size_t kKeyBytes = 8 * kParts;

struct Key {
    std::uint64_t part[kParts];
    std::uint32_t index;
};

// The key of the name's bytes from offset on.
void MakeKey(Key &key, std::string_view name, std::size_t offset)
{
    unsigned char folded[kKeyBytes] = {};
    const std::size_t end = std::min(name.size(), offset + kKeyBytes);
    for (std::size_t i = offset; i < end; ++i)
        folded[i - offset] = Lower(name[i]);
    for (std::size_t p = 0; p < kParts; ++p) {
        std::uint64_t v = 0;
        for (std::size_t b = 0; b < 8; ++b)
            v = v << 8 | folded[8 * p + b];
        key.part[p] = v;
    }
}

bool KeyLess(const Key &a, const Key &b)
{
    return std::lexicographical_compare(a.part, a.part + kParts, b.part, b.part + kParts);
}

bool SameKey(const Key &a, const Key &b) { return std::equal(a.part, a.part + kParts, b.part); }

unsigned Byte(const Key &k, std::size_t i) // byte i of the key, from its first
{
    return static_cast<unsigned>(k.part[i / 8] >> (56 - 8 * (i % 8))) & 0xff;
}

// A few keys sort faster by comparison than by a pass over them for each byte.
constexpr std::ptrdiff_t kRadixFrom = 32;

// Puts keys into groups by their byte byte, in the order of its values (count: how many keys hold
// each). spare: room for as many keys.
void Group(Key *first, Key *last, Key *spare, std::size_t byte, const std::uint32_t *count)
{
    std::uint32_t place[256];
    std::uint32_t sum = 0;
    for (unsigned b = 0; b < 256; ++b)
        place[b] = std::exchange(sum, sum + count[b]);
    for (const Key *k = first; k != last; ++k)
        spare[place[Byte(*k, byte)]++] = *k;
    std::copy(spare, spare + (last - first), first);
}

// A radix sort of keys alike in their bytes before byte, from the most significant: the keys are
// split into groups by a byte, each group by the next byte, until a group is small enough to
// sort by comparison. A group is split no further than the byte that tells its keys apart, so
// that the 24 bytes are seldom all looked at, and a byte that all of a group's keys hold moves
// nothing; no branch that the processor cannot foresee but in the small groups. spare: room for
// as many keys.
void RadixSort(Key *first, Key *last, Key *spare, std::size_t byte)
{
    const auto n = static_cast<std::size_t>(last - first);
    for (; last - first > kRadixFrom && byte < kKeyBytes; ++byte) {
        std::uint32_t count[256] = {};
        for (const Key *k = first; k != last; ++k)
            ++count[Byte(*k, byte)];
        if (count[Byte(*first, byte)] != n) {
            Group(first, last, spare, byte, count);
            for (unsigned b = 0; b < 256; ++b) {
                if (count[b] > 1)
                    RadixSort(first, first + count[b], spare, byte + 1);
                first += count[b];
                spare += count[b];
            }
            return;
        }
    }
    std::sort(first, last, KeyLess);
}

void SortTies(Key *first, Key *last, Key *spare, std::size_t offset,
              const std::vector<std::string> &names);

// Sorts keys by their names' folded bytes from offset on, the keys made anew.
void SortFrom(Key *first, Key *last, Key *spare, std::size_t offset,
              const std::vector<std::string> &names)
{
    for (Key *k = first; k != last; ++k)
        MakeKey(*k, names[k->index], offset);
    RadixSort(first, last, spare, 0);
    SortTies(first, last, spare, offset, names);
}

// Keys sorted, made from the names' folded bytes at offset on: the names that tie on a key are
// sorted again by the next bytes, and those that tie to their end by their bytes.
void SortTies(Key *first, Key *last, Key *spare, std::size_t offset,
              const std::vector<std::string> &names)
{
    while (first != last) {
        Key *run = first + 1;
        while (run != last && SameKey(*run, *first))
            ++run;
        if (run - first > 1) {
            // Equal keys with the zeros of an end in them are names that end at the same byte.
            if (names[first->index].size() <= offset + kKeyBytes)
                std::sort(first, run, [&](const Key &a, const Key &b) {
                    return names[a.index] < names[b.index];
                });
            else
                SortFrom(first, run, spare, offset + kKeyBytes, names);
        }
        spare += run - first;
        first = run;
    }
}

// The entries as getdents64 returns them: a buffer as large as the one readdir uses.
constexpr std::size_t kBufferBytes = std::size_t{32} * 1024;

// The names that match, gathered as the folder's entries arrive, with their keys sorted as they
// come, so that once the folder is read little of the sort is left.
class Found {
public:
    Found(std::string_view pattern, std::size_t expected) : pattern_(pattern)
    {
        names_.reserve(expected);
        keys_.reserve(expected);
        spare_.reserve(expected);
        ordered_.reserve(expected);
    }

    // Takes the entries of one buffer that getdents64 filled with size bytes.
    void Take(const char *entries, std::size_t size)
    {
        const std::size_t begin = keys_.size();
        std::size_t at = 0;
        while (size - at > offsetof(dirent64, d_name)) {
            // The fields by their places in struct dirent64, which is what the kernel writes.
            const char *const entry = entries + at;
            unsigned short length = 0; // the record's, a multiple of 8
            std::memcpy(&length, entry + offsetof(dirent64, d_reclen), sizeof length);
            if (length <= offsetof(dirent64, d_name) || length > size - at)
                break; // not what the kernel writes: stop rather than read past the buffer
            at += length;
            ino64_t inode = 0;
            std::memcpy(&inode, entry + offsetof(dirent64, d_ino), sizeof inode);
            const char *const text = entry + offsetof(dirent64, d_name);
            const std::string_view name(text, ::strnlen(text, length - offsetof(dirent64, d_name)));
            // An entry without an inode is one that readdir skips as deleted.
            if (inode != 0 && name != "." && name != ".." && MatchesPattern(name, pattern_))
                Add(name);
        }
        if (keys_.size() != begin)
            AddRun(begin);
    }

    // The names in name order: ASCII case ignored, ties broken by the bytes, so that FOO.CGI
    // sorts beside foo.cgi, not after every lower-case name.
    std::vector<std::string> Sorted() &&
    {
        while (runs_.size() > 1)
            MergeLastTwo();
        SortTies(keys_.data(), keys_.data() + keys_.size(), spare_.data(), 0, names_);
        Move();
        return std::move(ordered_);
    }

private:
    void Add(std::string_view name)
    {
        Key &key = keys_.emplace_back();
        MakeKey(key, name, 0);
        key.index = static_cast<std::uint32_t>(names_.size());
        names_.emplace_back(name);
        // Touched now, while the folder is read, rather than in the sort.
        spare_.emplace_back();
        ordered_.emplace_back();
    }

    // Each buffer's keys are sorted as a run, in the cache, and a run is merged with the one
    // before it once that is no longer: each key is merged about log2(buffers) times, nearly all
    // of them while the folder is still being read, and at its end a last few merges are left.
    void AddRun(std::size_t begin)
    {
        std::sort(keys_.begin() + static_cast<std::ptrdiff_t>(begin), keys_.end(), KeyLess);
        runs_.push_back(begin);
        while (runs_.size() > 1
               && runs_.back() - runs_[runs_.size() - 2] <= keys_.size() - runs_.back())
            MergeLastTwo();
    }

    void MergeLastTwo()
    {
        const auto middle = keys_.begin() + static_cast<std::ptrdiff_t>(runs_.back());
        runs_.pop_back();
        const auto first = keys_.begin() + static_cast<std::ptrdiff_t>(runs_.back());
        const auto end = std::merge(first, middle, middle, keys_.end(), spare_.begin(), KeyLess);
        std::copy(spare_.begin(), end, first);
    }

    // The names into ordered_, in the order of the sorted keys.
    void Move()
    {
        // Looked up a few keys ahead: the names lie in the order the folder gave them, each a
        // miss in the cache, and fetched together they wait for memory once, not one by one.
        constexpr std::size_t kAhead = 16;
        const std::size_t n = keys_.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (i + kAhead < n)
                __builtin_prefetch(&names_[keys_[i + kAhead].index]);
            ordered_[i] = std::move(names_[keys_[i].index]);
        }
    }

    std::string_view pattern_;
    std::vector<std::string> names_; // as the folder gave them
    std::vector<Key> keys_; // one for each name
    std::vector<std::size_t> runs_; // where each sorted run of keys_ begins
    std::vector<Key> spare_; // room for a merge
    std::vector<std::string> ordered_; // the names, once sorted
};

// The buffers passed between the thread that reads the folder and the one that takes the
// entries, in turn round a ring: the reader waits only when every buffer is still full, the
// taker only when none is yet. A size of 0 or less ends the folder (its end, or an error: what
// was read before it is kept, as readdir does).
class Relay {
public:
    static constexpr std::size_t kBuffers = 8;

    // The reader's next buffer, once it is empty; nullptr when the taker has stopped.
    char *Empty(const std::stop_token &stop)
    {
        std::unique_lock lock(mutex_);
        emptied_.wait(lock, stop, [&] { return filled_ - taken_ < kBuffers; });
        return stop.stop_requested() ? nullptr : Buffer(filled_);
    }

    void Filled(ssize_t size)
    {
        {
            const std::lock_guard lock(mutex_);
            sizes_[filled_ % kBuffers] = size;
            ++filled_;
        }
        filledOne_.notify_one();
    }

    // The taker's next full buffer and its size.
    std::pair<const char *, ssize_t> Full()
    {
        std::unique_lock lock(mutex_);
        filledOne_.wait(lock, [&] { return taken_ < filled_; });
        return {Buffer(taken_), sizes_[taken_ % kBuffers]};
    }

    void Taken()
    {
        {
            const std::lock_guard lock(mutex_);
            ++taken_;
        }
        emptied_.notify_one();
    }

private:
    char *Buffer(std::size_t count) { return bytes_.get() + count % kBuffers * kBufferBytes; }

    std::mutex mutex_;
    std::condition_variable filledOne_;
    std::condition_variable_any emptied_;
    std::size_t filled_ = 0, taken_ = 0; // buffers filled and taken so far
    ssize_t sizes_[kBuffers] = {};
    const std::unique_ptr<char[]> bytes_
        = std::make_unique_for_overwrite<char[]>(kBuffers * kBufferBytes);
};

// The rest of a large folder. Reading it is mostly the kernel's own work on each entry, which no
// buffer size makes smaller, and takes as long as matching, copying, keying and sorting the names
// do: so a second thread reads while this one takes what was read, and once the last entry is
// read only the last merges and the names' moves are left.
void TakeTheRest(int fd, Found &found)
{
    Relay relay;
    std::jthread reader;
    try {
        reader = std::jthread([&relay, fd](const std::stop_token &stop) {
            while (char *const buffer = relay.Empty(stop)) {
                const ssize_t size = ::getdents64(fd, buffer, kBufferBytes);
                relay.Filled(size);
                if (size <= 0)
                    return;
            }
        });
    } catch (const std::system_error &) {
        // No thread to be had: read here, the longer way.
        const auto buffer = std::make_unique_for_overwrite<char[]>(kBufferBytes);
        ssize_t size;
        while ((size = ::getdents64(fd, buffer.get(), kBufferBytes)) > 0)
            found.Take(buffer.get(), static_cast<std::size_t>(size));
        return;
    }
    // Should a Take throw, reader's destructor asks the thread to stop, which ends its wait for
    // an empty buffer, and joins it.
    for (;;) {
        const auto [entries, size] = relay.Full();
        if (size <= 0)
            return;
        found.Take(entries, static_cast<std::size_t>(size));
        relay.Taken();
    }
}

} // namespace

bool MatchesPattern(std::string_view name, std::string_view pattern)
{
    // "*" and a tail without wildcards, as "*.cgi": the name's end alone decides.
    if (!pattern.empty() && pattern[0] == '*'
        && pattern.find_first_of("*?", 1) == std::string_view::npos) {
        const std::string_view tail = pattern.substr(1);
        if (name.size() < tail.size())
            return false;
        const std::string_view end = name.substr(name.size() - tail.size());
        for (std::size_t i = 0; i < tail.size(); ++i)
            if (Lower(end[i]) != Lower(tail[i]))
                return false;
        return true;
    }
    // Greedy with one backtrack point: linear in practice, never exponential.
    std::size_t n = 0, p = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size()
                   && (pattern[p] == '?' || Lower(pattern[p]) == Lower(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::vector<std::string> ListMatching(const std::string &folder, std::string_view pattern)
{
    const Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0)
        return {};
    // Room for as many names as the folder's size can hold (an entry takes 12 bytes or more on
    // ext4, 20 on tmpfs): reserved, not touched, so that a long list is not copied as it grows.
    std::size_t expected = 0;
    struct stat status {};
    if (::fstat(dir.fd, &status) == 0 && status.st_size > 0)
        expected = std::min<std::size_t>(static_cast<std::size_t>(status.st_size) / 12,
                                         std::size_t{1} << 20);
    Found found(pattern, expected);
    // A folder that one buffer holds (the usual few dozen scripts) is read here, in the two
    // calls that readdir makes too; only a folder that goes on past it gets a thread.
    const auto buffer = std::make_unique_for_overwrite<char[]>(kBufferBytes);
    for (int read = 0; read < 2; ++read) {
        const ssize_t size = ::getdents64(dir.fd, buffer.get(), kBufferBytes);
        if (size <= 0)
            return std::move(found).Sorted();
        found.Take(buffer.get(), static_cast<std::size_t>(size));
    }
    TakeTheRest(dir.fd, found);
    return std::move(found).Sorted();
}

} // namespace rt
