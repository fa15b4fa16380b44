#pragma once

#include <istream>
#include <string>

namespace KELMIRO::utils {

// Tests whether the next bytes of a binary stream are `token`. On a match the
// bytes are consumed; on a mismatch the stream is moved back to where it was.
// A failed read (too few bytes) returns false and leaves the stream failed and
// where the read stopped. Tokens of 255 bytes or more are refused unread.
bool expectToken(std::istream& stream, const std::string& token);

} // namespace KELMIRO::utils
