/*
 * Reads as many bytes as the token has into a zeroed local buffer and compares them there.
 */
#include "utils/ExpectToken.h"

#include <array>
#include <cstring>

namespace KELMIRO::utils {

namespace {
constexpr std::size_t maxTokenLength = 254;
}

bool expectToken(std::istream& stream, const std::string& token)
{
    if (token.size() > maxTokenLength)
        return false;
    std::array<char, maxTokenLength + 1> buffer{};
    const auto length = static_cast<std::streamsize>(token.size());
    if (!stream.read(buffer.data(), length))
        return false;
    if (std::strncmp(buffer.data(), token.c_str(), token.size()) == 0)
        return true;
    // Reached only after a full read, so stepping back by the token's length returns to the
    // starting position, wherever that was.
    stream.seekg(-length, std::ios_base::cur);
    return false;
}

} // namespace KELMIRO::utils
