// Archive throughput on a large vector of small versioned records and on many
// small strings, beside two baselines in the same run: memcpy of the archive's
// bytes, and Boost.Serialization's binary archive on the same values, moving
// its bytes through the same preallocated buffer. The two archives write
// different bytes (ours carries a version and a size trailer per record), so
// compare them by items_per_second or time; memcpy by bytes_per_second.

#include "vk/serialization/Archiver.h"
#include "vk/serialization/Unarchiver.h"
#include "vk/serialization/Values.h"

#include <benchmark/benchmark.h>
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>

#include <cstring>
#include <streambuf>
#include <string>
#include <vector>

namespace {

using vk::serialization::Archiver;
using vk::serialization::Unarchiver;

// The two archivers use separate members: archive and unarchive serve ours, serialize serves
// Boost. All three must visit the fields in the same order, since a value read out of order would
// take the bytes of its neighbour.
struct Record
{
    static constexpr std::int32_t archiveVersion = 1;
    void archive(Archiver& archiver) const
    {
        vk::serialization::write(archiver, id);
        vk::serialization::write(archiver, value);
        vk::serialization::write(archiver, flag);
        vk::serialization::write(archiver, stamp);
    }
    // The version argument stays unnamed because this benchmark writes a single layout, version 1.
    // A second layout would have to branch on it here.
    void unarchive(Unarchiver& unarchiver, std::int32_t)
    {
        vk::serialization::read(unarchiver, id);
        vk::serialization::read(unarchiver, value);
        vk::serialization::read(unarchiver, flag);
        vk::serialization::read(unarchiver, stamp);
    }

    // One template covers both directions: Boost's operator& stores with an output archive and
    // loads with an input archive. That is why the method can't be const.
    template <class Archive>
    void serialize(Archive& archive, unsigned int)
    {
        archive & id & value & flag & stamp;
    }

    std::int32_t id = 0;
    double value = 0;
    bool flag = false;
    std::uint64_t stamp = 0;
};

constexpr std::size_t count = 100000;

// The fields are derived from the index, so each run archives the same data. Record 3, for
// example, is id 3, value 1.5, flag false and stamp 3000.
std::vector<Record> makeRecords()
{
    std::vector<Record> records(count);
    for (std::size_t i = 0; i < count; ++i)
        records[i] = Record{static_cast<std::int32_t>(i), i * 0.5, i % 2 == 0, i * 1000};
    return records;
}

// The largest suffix is 99999 * 7919 = 791892081, so a string has at most 14 characters. That fits
// the in-place storage of the common standard libraries, so reading these strings mostly measures
// per-string overhead, not heap allocation.
std::vector<std::string> makeStrings()
{
    std::vector<std::string> strings;
    strings.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        strings.push_back("name-" + std::to_string(i * 7919));
    return strings;
}

// Archives into a buffer that keeps its capacity between iterations.
class MemoryArchive
{
public:
    // Archives the value once, so that bytes and used already describe a complete archive when the
    // constructor returns. Both members have default initializers, which run before this body, so
    // append may use them although they are declared last.
    template <class T>
    explicit MemoryArchive(const T& value)
    {
        Archiver archiver(nullptr, [this](const void* data, std::uint64_t size) { append(data, size); });
        vk::serialization::write(archiver, value);
    }

    // Appends at used and never grows the buffer, so the callers' whole output has to fit into
    // bytes. This keeps the cost per call to one copy and one addition.
    void append(const void* data, std::uint64_t size)
    {
        std::memcpy(bytes.data() + used, data, size);
        used += size;
    }

    template <class T>
    void rewrite(const T& value)
    {
        // Starts again at the front of the buffer. Without this reset each iteration would append
        // behind the last one, and used would no longer be the size of one archive.
        used = 0;
        Archiver archiver(nullptr, [this](const void* data, std::uint64_t size) { append(data, size); });
        vk::serialization::write(archiver, value);
    }

    template <class T>
    void readBack(T& value) const
    {
        // The read position is local and captured by reference: it advances from callback to
        // callback within one call, yet each call starts at byte 0. The method can therefore stay
        // const and be repeated on the same archive.
        std::size_t position = 0;
        Unarchiver unarchiver(nullptr, [this, &position](void* destination, std::uint64_t size) {
            std::memcpy(destination, bytes.data() + position, size);
            position += size;
        });
        // The limit is the archive's length, not the buffer's size, because the bytes behind used
        // don't belong to the archive.
        unarchiver.setLimit(static_cast<std::int64_t>(used));
        vk::serialization::read(unarchiver, value);
    }

    // 64 MiB, or about 671 bytes for each of the 100000 values. Raise it together with count or
    // with larger values. Filling it with zeros also touches the memory before any timing starts.
    std::vector<char> bytes = std::vector<char>(64 << 20);
    std::size_t used = 0;
};

// A stream buffer over preallocated bytes: Boost's archive writes into and
// reads from the same kind of memory as MemoryArchive, with one copy.
class FixedStreamBuffer : public std::streambuf
{
public:
    // Resets the write position to the front, so each pass overwrites the last. The class doesn't
    // override overflow, so a full buffer makes the write fail instead of growing.
    void startWriting(std::vector<char>& bytes) { setp(bytes.data(), bytes.data() + bytes.size()); }
    std::size_t written() const { return static_cast<std::size_t>(pptr() - pbase()); }
    // The readable area ends after size bytes, not at the end of the vector, so a read past the
    // written archive meets end of file instead of stale bytes.
    void startReading(std::vector<char>& bytes, std::size_t size)
    {
        setg(bytes.data(), bytes.data(), bytes.data() + size);
    }
};

// Boost's binary archive without its header, so only the values are timed.
constexpr unsigned boostFlags = boost::archive::no_header;

template <class T>
void boostWrite(benchmark::State& state, const T& value)
{
    std::vector<char> bytes(64 << 20);
    FixedStreamBuffer buffer;
    std::size_t used = 0;
    for (auto _ : state) {
        buffer.startWriting(bytes);
        {
            // The inner scope destroys the archive before written() is asked for the size, so
            // whatever the destructor does is both finished and timed.
            boost::archive::binary_oarchive archive(buffer, boostFlags);
            archive << value;
        }
        used = buffer.written();
        // This and the clobber below make the compiler assume that the buffer is read after each
        // pass, so it can't drop the stores as unused.
        benchmark::DoNotOptimize(bytes.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * value.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * used));
}

template <class T>
void boostRead(benchmark::State& state, const T& value)
{
    std::vector<char> bytes(64 << 20);
    FixedStreamBuffer buffer;
    buffer.startWriting(bytes);
    {
        boost::archive::binary_oarchive archive(buffer, boostFlags);
        archive << value;
    }
    const std::size_t used = buffer.written();
    // Declared outside the loop so that later passes can reuse the vector's allocation;
    // archiveRead does the same.
    T copy;
    for (auto _ : state) {
        // The previous pass consumed the read area, so it is set anew before the next archive is
        // built. The flags must match those used for writing, or the reader would expect a header
        // that isn't there.
        buffer.startReading(bytes, used);
        boost::archive::binary_iarchive archive(buffer, boostFlags);
        archive >> copy;
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    // Tested after the loop, so it costs no measured time. It compares the number of values, not
    // their contents.
    if (copy.size() != value.size())
        state.SkipWithError("Boost read back another number of values");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * value.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * used));
}

template <class T>
void archiveWrite(benchmark::State& state, const T& value)
{
    // The constructor already runs one untimed pass, so the timed ones write to memory that has
    // been used before.
    MemoryArchive archive(value);
    for (auto _ : state) {
        archive.rewrite(value);
        benchmark::DoNotOptimize(archive.bytes.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * value.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * archive.used));
}

template <class T>
void archiveRead(benchmark::State& state, const T& value)
{
    const MemoryArchive archive(value);
    T copy;
    for (auto _ : state) {
        archive.readBack(copy);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * value.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * archive.used));
}

// Copies exactly the bytes that archiveWrite produces for the same value, which makes the byte
// rates comparable. It reports no item rate, as a raw copy knows no items.
template <class T>
void memcpyBaseline(benchmark::State& state, const T& value)
{
    const MemoryArchive archive(value);
    std::vector<char> target(archive.used);
    for (auto _ : state) {
        std::memcpy(target.data(), archive.bytes.data(), archive.used);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * archive.used));
}

// Built on the first call and kept until the program ends, so all record benchmarks share the same
// values. The wrappers below call it as an argument, before the timed loop begins.
const std::vector<Record>& records()
{
    static const auto value = makeRecords();
    return value;
}

const std::vector<std::string>& strings()
{
    static const auto value = makeStrings();
    return value;
}

void BoostWriteRecords(benchmark::State& state) { boostWrite(state, records()); }
void BoostReadRecords(benchmark::State& state) { boostRead(state, records()); }
void BoostWriteStrings(benchmark::State& state) { boostWrite(state, strings()); }
void BoostReadStrings(benchmark::State& state) { boostRead(state, strings()); }
void ArchiveWriteRecords(benchmark::State& state) { archiveWrite(state, records()); }
void ArchiveReadRecords(benchmark::State& state) { archiveRead(state, records()); }
void MemcpyRecords(benchmark::State& state) { memcpyBaseline(state, records()); }
void ArchiveWriteStrings(benchmark::State& state) { archiveWrite(state, strings()); }
void ArchiveReadStrings(benchmark::State& state) { archiveRead(state, strings()); }
void MemcpyStrings(benchmark::State& state) { memcpyBaseline(state, strings()); }

// Benchmarks run in the order of registration, which puts each baseline next to the archive result
// it is compared with.
BENCHMARK(MemcpyRecords);
BENCHMARK(ArchiveWriteRecords);
BENCHMARK(BoostWriteRecords);
BENCHMARK(ArchiveReadRecords);
BENCHMARK(BoostReadRecords);
BENCHMARK(MemcpyStrings);
BENCHMARK(ArchiveWriteStrings);
BENCHMARK(BoostWriteStrings);
BENCHMARK(ArchiveReadStrings);
BENCHMARK(BoostReadStrings);

} // namespace

BENCHMARK_MAIN();
