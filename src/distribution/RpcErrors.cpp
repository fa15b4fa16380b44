/*
 * Fixes the what() texts of the RPC errors, which reach std::runtime_error through Exception. The
 * endpoint tests compare these texts literally, so rewording one means changing them too.
 */
#include "distribution/RpcErrors.h"

namespace Rpc {

Exception::Exception(const std::string& text)
    : std::runtime_error(text)
{
}

BrokenTransport::BrokenTransport()
    : Exception("RPC connection failed.")
{
}

ClosedTransport::ClosedTransport()
    : Exception("RPC connection closed.")
{
}

TransportTimeout::TransportTimeout()
    : Exception("RPC connection timed out.")
{
}

UnknownPacketType::UnknownPacketType()
    : Exception("Type of RPC packet not known.")
{
}

BadFunctionCall::BadFunctionCall()
    : Exception("Bad RPC function call.")
{
}

UnknownException::UnknownException()
    : Exception("Unknown exception type returned.")
{
}

InvocationAborted::InvocationAborted()
    : Exception("RPC invocation was aborted.")
{
}

InvalidTransaction::InvalidTransaction()
    : Exception("RPC result does not match any previous invocation.")
{
}

// Takes its text from the caller, so a peer's message such as "disk full" is kept.
InternalError::InternalError(const std::string& text)
    : Exception(text)
{
}

} // namespace Rpc
