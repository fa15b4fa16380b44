#pragma once

// Fixtures for the tests of the protocol's archived forms: a builder that
// spells expected bytes field by field, the strategy chains of the node's RPC
// transports and of its saved state, and a parameters class to carry.

#include "distribution/ProtocolErrors.h"
#include "distribution/ProtocolRecords.h"
#include "vk/serialization/CombinedArchiving.h"
#include "vk/serialization/PolymorphicArchiving.h"
#include "vk/serialization/Values.h"
#include "vk/serialization/testing/ArchiveTesting.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>

namespace Distribution::Testing {

using archive_test::Bytes;
using archive_test::ByteReader;
using archive_test::hex;

// Expected archive bytes through the archive's byte-level writes. Sizes and
// trailers are given as plain numbers by the test, so a layout is pinned
// independently of the code that writes it.
class ByteBuilder
{
public:
    ByteBuilder& u8(std::uint8_t value) { return add([&](auto& a) { a.writeUInt8(value); }); }
    ByteBuilder& i32(std::int32_t value) { return add([&](auto& a) { a.writeInt32(value); }); }
    ByteBuilder& u64(std::uint64_t value) { return add([&](auto& a) { a.writeUInt64(value); }); }
    ByteBuilder& i64(std::int64_t value) { return add([&](auto& a) { a.writeInt64(value); }); }
    ByteBuilder& f64(double value) { return add([&](auto& a) { a.writeDouble(value); }); }
    ByteBuilder& text(std::string_view value) { return add([&](auto& a) { a.writeString(value); }); }
    ByteBuilder& wtext(std::wstring_view value) { return add([&](auto& a) { a.writeWString(value); }); }
    ByteBuilder& raw(const Bytes& bytes) { return add([&](auto& a) { a.writeBytes(bytes.data(), bytes.size()); }); }

    // Identifier form: version 0, the 16 bytes, payload size 16.
    ByteBuilder& uuid(const boost::uuids::uuid& value)
    {
        i32(0);
        add([&](auto& a) { a.writeBytes(value.data, sizeof value.data); });
        return i32(16);
    }

    // Enumeration form: version 0, then the value.
    ByteBuilder& enumeration(std::int32_t value) { return i32(0).i32(value); }

    Bytes bytes() const { return writer.bytes(); }
    std::size_t size() const { return writer.bytes().size(); }

private:
    template <class Write>
    ByteBuilder& add(Write&& write)
    {
        write(writer.archiver);
        return *this;
    }

    archive_test::ByteWriter writer;
};

// An identifier whose bytes count up from `first`.
inline boost::uuids::uuid countingUuid(std::uint8_t first)
{
    boost::uuids::uuid value;
    for (std::uint8_t i = 0; i < 16; ++i)
        value.data[i] = static_cast<std::uint8_t>(first + i);
    return value;
}

// Job parameters with one field, standing in for the post-processing wrapper.
class NamedParameters : public Protocol::ProcessingParameters
{
public:
    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const
    {
        vk::serialization::write(archiver, static_cast<const Protocol::ProcessingParameters&>(*this));
        vk::serialization::write(archiver, name);
    }
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t)
    {
        vk::serialization::read(unarchiver, static_cast<Protocol::ProcessingParameters&>(*this));
        vk::serialization::read(unarchiver, name);
    }

    std::wstring name;
};

// Occupies the type indexes of the packets and RPC errors that come first on
// an RPC transport; it knows no class.
class ReservedIndexes : public vk::serialization::ArchivingStrategy
{
public:
    explicit ReservedIndexes(std::uint64_t count) : count(count) {}

    bool write(vk::serialization::Archiver&, const WriteRequest&, std::uint64_t) const override { return false; }
    bool read(vk::serialization::Unarchiver&, ReadRequest&, std::uint64_t) const override { return false; }
    std::uint64_t typeCount() const override { return count; }

private:
    std::uint64_t count;
};

// The node's own combined strategy: the protocol errors, then the parameters.
inline std::shared_ptr<vk::serialization::CombinedArchiving> nodeArchiving()
{
    auto combined = std::make_shared<vk::serialization::CombinedArchiving>();
    combined->add(Protocol::makeExceptionArchiving());
    combined->add(std::make_shared<vk::serialization::PolymorphicArchiving<Protocol::ProcessingParameters,
                                                                          std::tuple<NamedParameters>>>());
    return combined;
}

// The saved node state's chain: the node's strategy alone (errors 1 to 5,
// parameters 6).
inline std::shared_ptr<vk::serialization::ArchivingStrategy> savedStateChain()
{
    return nodeArchiving();
}

// An RPC transport's chain: packets 1 to 4 and RPC errors 5 to 9 first, so the
// errors take 10 to 14 and the parameters 15.
inline std::shared_ptr<vk::serialization::ArchivingStrategy> rpcTransportChain()
{
    auto combined = std::make_shared<vk::serialization::CombinedArchiving>();
    combined->add(std::make_shared<ReservedIndexes>(9));
    combined->add(nodeArchiving());
    return combined;
}

inline std::shared_ptr<Protocol::ProcessingParameters> namedParameters(std::wstring name)
{
    auto parameters = std::make_shared<NamedParameters>();
    parameters->name = std::move(name);
    return parameters;
}

// Writes a value through the chain.
template <class T>
Bytes archived(const T& value, std::shared_ptr<vk::serialization::ArchivingStrategy> chain = nullptr)
{
    return archive_test::archived(value, std::move(chain));
}

// Reads a value of type T from exactly these bytes; every byte must be used.
template <class T>
T readAll(const Bytes& bytes, std::shared_ptr<vk::serialization::ArchivingStrategy> chain = nullptr)
{
    ByteReader reader(bytes, std::move(chain));
    reader.limited();
    T value = vk::serialization::read<T>(reader.unarchiver);
    if (reader.consumed() != reader.size())
        throw std::logic_error("not all bytes were read");
    return value;
}

} // namespace Distribution::Testing
