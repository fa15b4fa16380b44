#pragma once

#include <istream>
#include <streambuf>
#include <string>

namespace KELMIRO::mview::testing {

// An input stream that cannot seek, so readers cannot learn how many bytes
// it holds, like a pipe or a socket.
class OneWayStream : public std::istream
{
public:
    explicit OneWayStream(std::string bytes) : std::istream(nullptr), buffer(std::move(bytes)) { rdbuf(&buffer); }

private:
    class Buffer : public std::streambuf
    {
    public:
        explicit Buffer(std::string bytes) : bytes(std::move(bytes))
        {
            setg(this->bytes.data(), this->bytes.data(), this->bytes.data() + this->bytes.size());
        }

    private:
        std::string bytes;
    };
    Buffer buffer;
};

} // namespace KELMIRO::mview::testing
