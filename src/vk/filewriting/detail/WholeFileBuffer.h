#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <functional>
#include <streambuf>
#include <utility>
#include <vector>

namespace vk::detail {

// A buffered output stream over a descriptor that keeps the errno of the
// first failed call; after it every write fails.
class WholeFileBuffer : public std::streambuf
{
public:
    // Writes what is left of a piece to the file open at `descriptor`,
    // from where the last call stopped: 0, or the errno of the call that
    // failed.
    using Write = std::function<int(int descriptor)>;
    // For a file whose place may lack room: makes each write of `bytes` at
    // `offset` through `write`, once it has the room for it, and again on the
    // file moved where there is room where it fails for want of room (ENOSPC,
    // EDQUOT). 0, or the errno the write fails with.
    using RoomKeeping = std::function<int(std::uint64_t offset, std::uint64_t bytes, const Write& write)>;

    explicit WholeFileBuffer(int descriptor, RoomKeeping keepRoom = {})
        : descriptor(descriptor), keepRoom(std::move(keepRoom)), buffer(1 << 16)
    {
        setp(buffer.data(), buffer.data() + buffer.size());
    }

    int error() const noexcept { return firstError; }

protected:
    int_type overflow(int_type c) override
    {
        if (!flushBuffer())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char* data, std::streamsize count) override
    {
        if (count <= epptr() - pptr()) {
            std::memcpy(pptr(), data, static_cast<std::size_t>(count));
            pbump(static_cast<int>(count));
            return count;
        }
        if (!flushBuffer())
            return 0;
        if (count >= static_cast<std::streamsize>(buffer.size()))
            return writeAll(data, static_cast<std::size_t>(count)) ? count : 0;
        std::memcpy(pptr(), data, static_cast<std::size_t>(count));
        pbump(static_cast<int>(count));
        return count;
    }

    int sync() override { return flushBuffer() ? 0 : -1; }

    // Writers such as OpenEXR's go back to fill in offsets.
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override
    {
        const pos_type failed(off_type(-1));
        if ((which & std::ios_base::out) == 0 || !flushBuffer())
            return failed;
        const int whence = direction == std::ios_base::beg ? SEEK_SET
                           : direction == std::ios_base::cur ? SEEK_CUR
                                                             : SEEK_END;
        const off_t at = ::lseek(descriptor, static_cast<off_t>(offset), whence);
        if (at < 0) {
            record(errno);
            return failed;
        }
        position = static_cast<std::uint64_t>(at);
        return pos_type(off_type(at));
    }

    pos_type seekpos(pos_type position, std::ios_base::openmode which) override
    {
        return seekoff(off_type(position), std::ios_base::beg, which);
    }

private:
    void record(int error) noexcept
    {
        if (firstError == 0)
            firstError = error != 0 ? error : EIO;
    }

    bool writeAll(const char* data, std::size_t size)
    {
        if (size == 0 || firstError != 0)
            return firstError == 0;
        const Write write = [&](int to) {
            // The file may have moved: later seeks go to the one written.
            descriptor = to;
            while (size > 0) {
                const ssize_t written = ::write(to, data, size);
                if (written < 0 && errno == EINTR)
                    continue;
                if (written <= 0)
                    return written < 0 ? errno : EIO;
                data += written;
                size -= static_cast<std::size_t>(written);
                position += static_cast<std::uint64_t>(written);
            }
            return 0;
        };
        if (const int error = keepRoom ? keepRoom(position, size, write) : write(descriptor); error != 0)
            record(error);
        return firstError == 0;
    }

    bool flushBuffer()
    {
        const bool written = writeAll(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        setp(buffer.data(), buffer.data() + buffer.size());
        return written;
    }

    int descriptor;
    RoomKeeping keepRoom;
    // The file's offset, where the next write goes.
    std::uint64_t position = 0;
    std::vector<char> buffer;
    int firstError = 0;
};

} // namespace vk::detail
