// The archive reader on the values the node reads from outside. The first
// byte chooses the value, the rest is the archive:
//   0  the saved node state, read as the slave restores it (stream reader, no limit)
//   1  job parameters, under a byte limit as in an RPC block
//   2  an error as a result carries it
//   3  the records of the protocol's answers
// Whatever reads without error is written again, and that form must read and
// write back to the same bytes.

#include "NodeArchiving.h"

#include "distribution/ProtocolFunctions.h"
#include "distribution/SlaveJobRecord.h"
#include "vk/serialization/Archiver.h"
#include "vk/serialization/CombinedArchiving.h"
#include "vk/serialization/StreamArchiver.h"
#include "vk/serialization/Unarchiver.h"
#include "vk/serialization/Values.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Bytes = std::string;

const std::shared_ptr<vk::serialization::CombinedArchiving>& nodeArchiving()
{
    static const auto archiving = Fuzzing::makeNodeArchiving();
    return archiving;
}

template <class T>
T readLimited(const Bytes& bytes)
{
    std::size_t position = 0;
    vk::serialization::Unarchiver unarchiver(nodeArchiving(), [&](void* destination, std::uint64_t size) {
        if (size > bytes.size() - position)
            throw std::runtime_error("end of input");
        if (destination != nullptr)
            std::memcpy(destination, bytes.data() + position, size);
        position += size;
    });
    unarchiver.setLimit(static_cast<std::int64_t>(bytes.size()));
    T value{};
    vk::serialization::read(unarchiver, value);
    return value;
}

template <class T>
Bytes writeLimited(const T& value)
{
    Bytes bytes;
    vk::serialization::Archiver archiver(nodeArchiving(), [&](const void* data, std::uint64_t size) {
        bytes.append(static_cast<const char*>(data), size);
    });
    vk::serialization::write(archiver, value);
    return bytes;
}

template <class T>
T readStream(const Bytes& bytes)
{
    std::istringstream stream(bytes);
    vk::serialization::StreamUnarchiver unarchiver(stream);
    unarchiver.strategy()->add(nodeArchiving());
    T value{};
    vk::serialization::read(unarchiver, value);
    return value;
}

template <class T>
Bytes writeStream(const T& value)
{
    std::ostringstream stream;
    vk::serialization::StreamArchiver archiver(stream);
    archiver.strategy()->add(nodeArchiving());
    vk::serialization::write(archiver, value);
    return stream.str();
}

[[noreturn]] void unstable(const char* kind, const Bytes& first, const Bytes& second)
{
    std::cerr << kind << ": a value read back from its own archive archives differently (" << first.size()
              << " and " << second.size() << " bytes)\n";
    std::abort();
}

template <class T>
void roundTripLimited(const char* kind, const Bytes& input)
{
    Bytes first;
    try {
        first = writeLimited(readLimited<T>(input));
    } catch (const std::exception&) {
        return;
    }
    const Bytes second = writeLimited(readLimited<T>(first));
    if (second != first)
        unstable(kind, first, second);
}

template <class T>
void roundTripStream(const char* kind, const Bytes& input)
{
    Bytes first;
    try {
        first = writeStream(readStream<T>(input));
    } catch (const std::exception&) {
        return;
    }
    const Bytes second = writeStream(readStream<T>(first));
    if (second != first)
        unstable(kind, first, second);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Distribution::Protocol;
    if (size == 0)
        return 0;
    const Bytes input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
        roundTripStream<std::shared_ptr<Distribution::SlaveJobRecord>>("saved state", input);
        break;
    case 1:
        roundTripLimited<JobParameters>("job parameters", input);
        break;
    case 2:
        roundTripLimited<std::exception_ptr>("error", input);
        break;
    default:
        roundTripLimited<std::tuple<HandshakeInfo, JobDetails, std::vector<LogMessage>, NodeInformation>>(
            "answer records", input);
        break;
    }
    return 0;
}
