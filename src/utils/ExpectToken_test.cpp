/*
 * Checks the result together with the state the stream is left in: its position after a match or a
 * mismatch, and its flags after a failed read or a refused token.
 */
#include "utils/ExpectToken.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using KELMIRO::utils::expectToken;

std::istringstream binaryStream(const std::string& bytes)
{
    return std::istringstream(bytes, std::ios_base::in | std::ios_base::binary);
}

TEST(ExpectToken, ConsumesOnMatchAndRewindsOnMismatch)
{
    struct Case
    {
        std::string bytes;
        std::string token;
        bool expected;
        std::streamoff positionAfter;
        const char* why;
    };
    const Case cases[] = {
        {"BTF3rest", "BTF3", true, 4, "match consumes the token"},
        {"BTF2rest", "BTF3", false, 0, "same length, different bytes: back where it was"},
        {"XBTF3", "BTF3", false, 0, "token not at the current position"},
        {"abc", "", true, 0, "empty token always matches"},
    };
    for (const auto& c : cases) {
        auto stream = binaryStream(c.bytes);
        EXPECT_EQ(expectToken(stream, c.token), c.expected) << c.why;
        // Checked before the position, because tellg returns -1 on a failed stream.
        EXPECT_TRUE(stream.good()) << c.why;
        EXPECT_EQ(static_cast<std::streamoff>(stream.tellg()), c.positionAfter) << c.why;
    }
}

TEST(ExpectToken, RewindsRelativeToWhereTheReadStarted)
{
    auto stream = binaryStream("headBTF2");
    stream.seekg(4);
    // Reads bytes 4 to 7 and steps back from 8 to 4; a rewind to the start of the stream would
    // fail the next check.
    EXPECT_FALSE(expectToken(stream, "BTF3"));
    EXPECT_EQ(stream.tellg(), std::streampos(4));
    // Matches the same four bytes, which shows that the mismatch consumed nothing.
    EXPECT_TRUE(expectToken(stream, "BTF2"));
}

TEST(ExpectToken, FailedReadReturnsFalseAndLeavesStreamFailed)
{
    // Two bytes for a token of four, so the read itself fails and no comparison takes place.
    auto stream = binaryStream("BT");
    EXPECT_FALSE(expectToken(stream, "BTF3"));
    EXPECT_TRUE(stream.fail());
}

TEST(ExpectToken, RefusesTokensOf255BytesOrMoreWithoutReading)
{
    // 254 is the longest length accepted.
    const std::string longest(254, 'a');
    auto fits = binaryStream(longest);
    EXPECT_TRUE(expectToken(fits, longest));

    const std::string tooLong(255, 'a');
    auto refused = binaryStream(tooLong);
    EXPECT_FALSE(expectToken(refused, tooLong));
    // A good stream still at position 0 shows that the refusal came before the read, although the
    // bytes would have matched.
    EXPECT_TRUE(refused.good());
    EXPECT_EQ(refused.tellg(), std::streampos(0));
}

} // namespace
