/*
 * Serves OpenEXR's sequential reads from a positioned reader by keeping its own offset, which a
 * failed read leaves where it was.
 */
#include "vk/imageio/ExrPositionedInput.h"

#include <OpenEXR/Iex.h>

#include <algorithm>
#include <string>

namespace vk {

ExrPositionedInput::ExrPositionedInput(const PositionedFileReader& file, const char* name)
    : Imf::IStream(name)
    , file(file)
{
}

bool ExrPositionedInput::read(char c[], int n)
{
    // Cast to size_t, a negative count would become a huge one.
    if (n < 0)
        throw Iex::ArgExc("Negative read of " + std::to_string(n) + " bytes.");
    if (!file.read(position, c, static_cast<std::size_t>(n))) {
        // The min stops the subtraction from wrapping: at position 12 of 10 bytes, left is 0.
        const std::uint64_t left = file.size() - std::min(position, file.size());
        if (left < static_cast<std::uint64_t>(n))
            throw Iex::InputExc("Early end of file: read " + std::to_string(left) + " out of " + std::to_string(n)
                                + " requested bytes.");
        throw Iex::InputExc("The file cannot be read at byte " + std::to_string(position) + ".");
    }
    position += static_cast<std::uint64_t>(n);
    return position < file.size();
}

std::uint64_t ExrPositionedInput::tellg()
{
    return position;
}

void ExrPositionedInput::seekg(std::uint64_t to)
{
    position = to;
}

} // namespace vk
