#pragma once

#include <stdexcept>
#include <string>

namespace Rpc {

// The errors of the RPC layer. The five that travel (BadFunctionCall,
// UnknownException, UnknownPacketType, TransportTimeout, BrokenTransport) are
// rebuilt by the reader with their default texts, so each has a default
// constructor that sets its fixed text.
class Exception : public std::runtime_error
{
public:
    explicit Exception(const std::string& text);
};

class BrokenTransport : public Exception
{
public:
    BrokenTransport();
};

class ClosedTransport : public Exception
{
public:
    ClosedTransport();
};

class TransportTimeout : public Exception
{
public:
    TransportTimeout();
};

class UnknownPacketType : public Exception
{
public:
    UnknownPacketType();
};

class BadFunctionCall : public Exception
{
public:
    BadFunctionCall();
};

class UnknownException : public Exception
{
public:
    UnknownException();
};

class InvocationAborted : public Exception
{
public:
    InvocationAborted();
};

class InvalidTransaction : public Exception
{
public:
    InvalidTransaction();
};

// A failure the peer reported with its own text.
class InternalError : public Exception
{
public:
    explicit InternalError(const std::string& text);
};

} // namespace Rpc
