#pragma once

#include <memory>

namespace Distribution {

class BufferedSocket;
class SocketEventDriver;

// Told by the driver thread after it moved bytes of a connection. A closed
// connection is reported through socketDidRead with isValid() false.
class SocketDelegate
{
public:
    virtual void socketDidRead(const std::shared_ptr<BufferedSocket>& socket, SocketEventDriver& driver) = 0;
    virtual void socketDidWrite(const std::shared_ptr<BufferedSocket>& socket, SocketEventDriver& driver) = 0;

protected:
    ~SocketDelegate() = default;
};

} // namespace Distribution
