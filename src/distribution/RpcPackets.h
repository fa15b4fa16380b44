#pragma once

#include "distribution/RpcTransport.h"
#include "vk/serialization/ObjectArchiving.h"

#include <cstdint>
#include <string>
#include <type_traits>

namespace Rpc {

// The packets of a Transport, each archived as a versioned object of
// version 1 whose payload begins with its base's object. On every transport
// they take the type indexes 1 Invocation, 2 ResultValue, 3 ResultException,
// 4 ResultInternalError.
class Transport::Packet
{
public:
    Packet() = default;
    explicit Packet(std::uint64_t transaction) : transaction(transaction) {}
    virtual ~Packet() = default;

    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);

    std::uint64_t transaction = noTransaction;
};

// A call; its arguments follow it in the block.
class Transport::Invocation : public Transport::Packet
{
public:
    Invocation() = default;
    Invocation(std::uint64_t transaction, std::string name) : Packet(transaction), name(std::move(name)) {}

    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);

    std::string name;
};

// The answer to a call; notify hands it to the transport's handler of its kind.
class Transport::Result : public Transport::Packet
{
public:
    using Packet::Packet;

    virtual void notify(Transport& transport) const = 0;

    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);
};

// Followed by the call's result value.
class Transport::ResultValue : public Transport::Result
{
public:
    using Result::Result;

    void notify(Transport& transport) const override;

    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);
};

// Followed by the exception the called function threw, as a std::exception_ptr.
class Transport::ResultException : public Transport::Result
{
public:
    using Result::Result;

    void notify(Transport& transport) const override;

    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);
};

// A failure of the RPC layer itself; nothing follows it.
class Transport::ResultInternalError : public Transport::Result
{
public:
    using ErrorType = InternalErrorType;
    using enum InternalErrorType;

    ResultInternalError() = default;
    ResultInternalError(std::uint64_t transaction, ErrorType errorType, std::string text)
        : Result(transaction), errorType(errorType), text(std::move(text))
    {
    }

    // After the handler, a BrokenTransport kind breaks this side's connection too.
    void notify(Transport& transport) const override;

    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);

    ErrorType errorType = StdException;
    std::string text;
};

} // namespace Rpc

// The object sizes of the static-type form, fixed by the format.
template <>
struct vk::serialization::ObjectSize<Rpc::Transport::Packet> : std::integral_constant<std::uint64_t, 16>
{
};
template <>
struct vk::serialization::ObjectSize<Rpc::Transport::Invocation> : std::integral_constant<std::uint64_t, 48>
{
};
template <>
struct vk::serialization::ObjectSize<Rpc::Transport::ResultInternalError> : std::integral_constant<std::uint64_t, 56>
{
};
