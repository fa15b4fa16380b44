/*
 * Writes and reads the bodies of the RPC packets and hands each received answer to the transport
 * handler of its kind. Below Packet, every archive writes its direct base first and its own fields
 * after it, so a ResultValue nests Result, which nests Packet with the transaction. Each unarchive
 * reads in exactly the order its archive writes, and both must change together. The version passed
 * to unarchive is ignored.
 */
#include "distribution/RpcPackets.h"

#include "distribution/RpcErrors.h"
#include "vk/serialization/Values.h"

namespace Rpc {

using vk::serialization::Archiver;
using vk::serialization::Unarchiver;

void Transport::Packet::archive(Archiver& archiver) const
{
    vk::serialization::write(archiver, transaction);
}

void Transport::Packet::unarchive(Unarchiver& unarchiver, std::int32_t)
{
    vk::serialization::read(unarchiver, transaction);
}

void Transport::Invocation::archive(Archiver& archiver) const
{
    // archive is not virtual, so the static type chooses the body: the cast makes this write the
    // Packet part, not the Invocation again.
    vk::serialization::write(archiver, static_cast<const Packet&>(*this));
    vk::serialization::write(archiver, name);
}

void Transport::Invocation::unarchive(Unarchiver& unarchiver, std::int32_t)
{
    vk::serialization::read(unarchiver, static_cast<Packet&>(*this));
    vk::serialization::read(unarchiver, name);
}

void Transport::Result::archive(Archiver& archiver) const
{
    vk::serialization::write(archiver, static_cast<const Packet&>(*this));
}

void Transport::Result::unarchive(Unarchiver& unarchiver, std::int32_t)
{
    vk::serialization::read(unarchiver, static_cast<Packet&>(*this));
}

void Transport::ResultValue::notify(Transport& transport) const
{
    transport.handleResultValue(*this);
}

void Transport::ResultValue::archive(Archiver& archiver) const
{
    vk::serialization::write(archiver, static_cast<const Result&>(*this));
}

void Transport::ResultValue::unarchive(Unarchiver& unarchiver, std::int32_t)
{
    vk::serialization::read(unarchiver, static_cast<Result&>(*this));
}

void Transport::ResultException::notify(Transport& transport) const
{
    transport.handleResultException(*this);
}

void Transport::ResultException::archive(Archiver& archiver) const
{
    vk::serialization::write(archiver, static_cast<const Result&>(*this));
}

void Transport::ResultException::unarchive(Unarchiver& unarchiver, std::int32_t)
{
    vk::serialization::read(unarchiver, static_cast<Result&>(*this));
}

void Transport::ResultInternalError::notify(Transport& transport) const
{
    transport.handleResultInternalError(*this);
    // Thrown only after the handler has seen the error. The exception passes through
    // dispatchPacket to receiveOneBlock, whose failTransaction closes this transport and reports
    // the failure.
    if (errorType == ErrorType::BrokenTransport)
        throw Rpc::BrokenTransport();
}

void Transport::ResultInternalError::archive(Archiver& archiver) const
{
    vk::serialization::write(archiver, static_cast<const Result&>(*this));
    vk::serialization::write(archiver, errorType);
    vk::serialization::write(archiver, text);
}

void Transport::ResultInternalError::unarchive(Unarchiver& unarchiver, std::int32_t)
{
    vk::serialization::read(unarchiver, static_cast<Result&>(*this));
    vk::serialization::read(unarchiver, errorType);
    vk::serialization::read(unarchiver, text);
}

} // namespace Rpc
