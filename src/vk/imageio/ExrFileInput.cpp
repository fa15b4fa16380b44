/*
 * Carries OpenEXR's reads and seeks to a file stream and turns failures into Iex exceptions. read
 * zeroes errno first, so that checked can tell a system error from a file that is merely too
 * short.
 */
#include "vk/imageio/ExrFileInput.h"

#include <OpenEXR/Iex.h>

#include <cerrno>
#include <string>

namespace vk {

namespace {

// As OpenEXR's own file stream reports a failed read.
bool checked(std::istream& in, std::streamsize expected = 0)
{
    if (in)
        return true;
    if (errno != 0)
        Iex::throwErrnoExc();
    if (in.gcount() < expected)
        throw Iex::InputExc("Early end of file: read " + std::to_string(in.gcount()) + " out of "
                            + std::to_string(expected) + " requested bytes.");
    return false;
}

} // namespace

ExrFileInput::ExrFileInput(const std::filesystem::path& path) : Imf::IStream(path.c_str()), in(path) {}

std::uint64_t ExrFileInput::size()
{
    const std::streampos here = in.tellg();
    // A stream that cannot be positioned tells -1, which is returned as size 0.
    const std::streamoff end = in.seekg(0, std::ios::end).tellg();
    in.seekg(here);
    return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

bool ExrFileInput::read(char c[], int n)
{
    // A short read leaves the stream failed, and later reads throw here until clear(); seeking
    // alone does not lift it.
    if (!in)
        throw Iex::InputExc("Unexpected end of file.");
    errno = 0;
    in.read(c, n);
    return checked(in, n);
}

std::uint64_t ExrFileInput::tellg()
{
    return static_cast<std::uint64_t>(std::streamoff(in.tellg()));
}

void ExrFileInput::seekg(std::uint64_t position)
{
    in.seekg(static_cast<std::streamoff>(position));
    errno = 0;
    checked(in);
}

void ExrFileInput::clear()
{
    in.clear();
}

} // namespace vk
