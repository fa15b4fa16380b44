/*
 * Tests the BRDF text parser from outside, by feeding it whole texts. Well-formed inputs check the
 * parsed fields, a table of malformed ones checks the exact messages, and a loop cuts a valid text
 * at every length. Texts with forged counts are parsed in a child process with limited memory,
 * where the exit code tells how the parser gave up. binaryChunk and gridColors supply the building
 * blocks.
 */
#include "carpaint/carpaint/CarPaintBrdfText.h"

#include "vk/base/testing/AddressSpaceCap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace KELMIRO::carpaint {
namespace {

// A binary chunk: 'B', little-endian count, little-endian doubles.
std::string binaryChunk(const std::vector<double>& values, std::uint32_t count)
{
    // The count is written as given and not derived from values, so a test can announce more than
    // follows: {1} with a count of 2 promises 16 bytes of doubles and delivers 8.
    std::string bytes = "B";
    for (int i = 0; i < 4; ++i)
        bytes += static_cast<char>((count >> (8 * i)) & 0xff);
    for (double value : values) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        for (int i = 0; i < 8; ++i)
            bytes += static_cast<char>((bits >> (8 * i)) & 0xff);
    }
    return bytes;
}

std::string binaryChunk(const std::vector<double>& values)
{
    return binaryChunk(values, static_cast<std::uint32_t>(values.size()));
}

// One lobe, an 1 × 1 × 2 grid of RGB.
const std::string gridColors = "(-1, 1, 1, 2),(0.1,0.2,0.3,0.4,0.5,0.6)";

// Also covers a lower-case tag, words after the tag, blanks inside a list and ';' in place of ','
// between chunks.
TEST(CarPaintBrdfText, ReadsTagsChunksAndColorTable)
{
    CarPaintBRDF brdf;
    CarPaintColorTable table;
    // Two lobes need 3 * 2 + 2 = 8 values in the first chunk; the last three, 2, 0.3 and 0.05,
    // belong to lobes[1].
    readCarPaintBrdfText("carpaint(2) trailing words\n3;( 1.5 , 0.25 ,1,0.1,0.04 , 2,0.3,0.05 );" + gridColors, brdf,
                         table);
    EXPECT_EQ(brdf.model, carPaintModelCarpaint);
    EXPECT_EQ(brdf.lobeCount, 2);
    EXPECT_FLOAT_EQ(brdf.binderIOR, 1.5f);
    EXPECT_FLOAT_EQ(brdf.diffuse, 0.25f);
    EXPECT_FLOAT_EQ(brdf.lobes[1].weight, 2.0f);
    EXPECT_FLOAT_EQ(brdf.lobes[1].roughness, 0.3f);
    EXPECT_FLOAT_EQ(brdf.lobes[1].f0, 0.05f);
    EXPECT_TRUE(table.isGrid);
    EXPECT_EQ(table.channels, 3);
    // One by one by two cells with three channels make the 6 values.
    EXPECT_EQ(table.values.size(), 6u);
}

// The fourth chunk is empty and beyond those kept, so it must be read without disturbing the
// result.
TEST(CarPaintBrdfText, MixesBinaryAndTextChunksAndSkipsTaggedPrefix)
{
    CarPaintBRDF brdf;
    CarPaintColorTable table;
    const std::string text = "M.TESK.V2(0)\n4; " + binaryChunk({1.3, 0.5}) + ", T\x01\x02\x03\x04"
        + binaryChunk({-1, 1, 1, 1}) + " ,(7, 8) ;" + binaryChunk({});
    readCarPaintBrdfText(text, brdf, table);
    EXPECT_EQ(brdf.model, carPaintModelTeskV2);
    EXPECT_EQ(brdf.lobeCount, 0);
    EXPECT_FLOAT_EQ(brdf.binderIOR, 1.3f);
    // The grid has a single cell, so the two values of the third chunk are its two channels.
    EXPECT_EQ(table.channels, 2);
    EXPECT_THAT(table.values, testing::ElementsAre(7.0f, 8.0f));
}

// The eight values satisfy the size check for two lobes, yet no weight may arrive in the record.
// With diffuse at 0 as well, nothing is left for evaluate to return.
TEST(CarPaintBrdfText, OrmundModelChecksButDropsLobes)
{
    CarPaintBRDF brdf;
    CarPaintColorTable table;
    readCarPaintBrdfText("M.ORMUND.V1(2\n3,(1.4,0,1,2,3,4,5,6)," + gridColors, brdf, table);
    EXPECT_EQ(brdf.model, carPaintModelOrmundV1);
    EXPECT_EQ(brdf.lobes[0].weight, 0.0f);
    float rv = 0.0f;
    float rl = 0.0f;
    EXPECT_EQ(brdf.evaluate(Direction(0, 0, 1), Direction(0, 0, 1), rv, rl), 0.0f);
}

// Compares whole messages, which pins the numbering too: chunks count from 0, values within a
// chunk from 1.
TEST(CarPaintBrdfText, RefusesMalformedTextWithItsMessage)
{
    struct Case
    {
        std::string text;
        std::string message;
    };
    // Binder IOR and diffuse alone, which is a complete first chunk only when the tag states 0
    // lobes.
    const std::string lobe0 = "(1.5,0.2)";
    // Some cases fail for indirect reasons. 1e99 overflows a float, so the read fails just as for
    // a letter. "T12(1)" loses "12(1" as the four skipped bytes, which leaves ')' as the type. The
    // 65536 by 65536 grid has 2^32 cells, a product that would be 0 in 32 bits. The chunk count of
    // 2000000000 fails at the fourth chunk, where the text ends.
    const Case cases[] = {
        {"CARPAINT(\n3,(1.5,0.2)," + gridColors, "Cannot understand carpaint BRDF"},
        {"PAINT(1\n", "Cannot understand carpaint BRDF"},
        {"", "Cannot understand carpaint BRDF"},
        {"CARPAINT(0\n3,(1.5;0.2)," + gridColors, "Unexpected character ; in BRDF data (chunk 0, index 1)"},
        {"CARPAINT(0\n3,(1.5,x)," + gridColors, "Error parsing BRDF chunk 0, index 2)"},
        {"CARPAINT(0\n3,()," + gridColors, "Unexpected character ( in BRDF data (chunk 0, index 1)"},
        {"CARPAINT(0\n3,(0.2,1e99)," + gridColors, "Error parsing BRDF chunk 0, index 2)"},
        {"CARPAINT(0\n3,(1e99,0.2)," + gridColors, "Unexpected character ( in BRDF data (chunk 0, index 1)"},
        {"CARPAINT(0\n3,X(1)," + gridColors, "Error in BRDF parameter chunks"},
        {"CARPAINT(0\n3,T12(1)," + gridColors, "Error in BRDF parameter chunks"},
        {"CARPAINT(0\nthree", "Error in BRDF parameter chunks"},
        {"CARPAINT(1\n3," + lobe0 + "," + gridColors, "First parameter chunk of car paint BRDF has wrong size"},
        {"CARPAINT(6\n3,(1)," + gridColors, "Car paint BRDF states 6 lobes (0 to 5 possible)"},
        {"CARPAINT(-1\n3,(1)," + gridColors, "Car paint BRDF states -1 lobes (0 to 5 possible)"},
        {"CARPAINT(0\n2," + lobe0 + ",(-1,1,1,2)", "Car paint BRDF has 2 parameter chunks (3 needed)"},
        {"CARPAINT(0\n-4,", "Car paint BRDF has 0 parameter chunks (3 needed)"},
        {"CARPAINT(0\n3," + lobe0 + ",(-1,2,1,2),(1,2,3)", "Color table has incorrect size!"},
        {"CARPAINT(0\n3," + lobe0 + ",(-1,0,1,2),(1,2,3)", "Color table has incorrect size!"},
        {"CARPAINT(0\n3," + lobe0 + ",(-1,-3,1,2),(1,2,3)", "Color table has incorrect size!"},
        {"CARPAINT(0\n3," + lobe0 + ",(-1,65536,65536,1),(1,2,3)", "Color table has incorrect size!"},
        {"CARPAINT(0\n3," + lobe0 + ",(1,1,0,0),(1,2,3)", "hemisphere sampling param table has incorrect size!"},
        {"CARPAINT(0\n3," + lobe0 + ",(2,1,0,0,0,0,0,0),(1,2,3)", "Color table has wrong size"},
        {"CARPAINT(0\n3," + lobe0 + "," + binaryChunk({-1, 1, 1, NAN}) + ",(1,2)", "Color table has incorrect size!"},
        {"CARPAINT(0\n3," + lobe0 + "," + binaryChunk({-1, 1, 1, 1e300}) + ",(1,2)", "Color table has incorrect size!"},
        {"CARPAINT(0\n3," + lobe0 + "," + binaryChunk({1, 2}, 0xffffffffu), "BRDF chunk 1 is truncated"},
        {"CARPAINT(0\n3," + lobe0 + "," + binaryChunk({1}, 2), "BRDF chunk 1 is truncated"},
        {"CARPAINT(0\n3," + lobe0 + ",B\x01", "BRDF chunk 1 is truncated"},
        {"CARPAINT(0\n2000000000," + lobe0 + "," + gridColors, "Error in BRDF parameter chunks"},
    };
    for (const Case& c : cases) {
        // Fresh objects for each case, because a failed parse leaves them partly filled.
        CarPaintBRDF brdf;
        CarPaintColorTable table;
        EXPECT_THAT([&] { readCarPaintBrdfText(c.text, brdf, table); },
                    testing::ThrowsMessage<std::runtime_error>(testing::StrEq(c.message)))
            << testing::PrintToString(c.text);
    }
}

// The text ends with the last byte of a binary chunk, so nothing in it is optional; with a closing
// separator, the cut just before it would still parse.
TEST(CarPaintBrdfText, EveryTruncationIsAnError)
{
    const std::string text = "CARPAINT(1\n3," + binaryChunk({1.5, 0.2, 1, 0.1, 0.04})
        + ", T\x01\x02\x03\x04(-1, 1, 1, 2), " + binaryChunk({0.1, 0.2, 0.3, 0.4, 0.5, 0.6});
    CarPaintBRDF brdf;
    CarPaintColorTable table;
    // The full text has to parse first, or the failures below could have some other cause than the
    // cut.
    ASSERT_NO_THROW(readCarPaintBrdfText(text, brdf, table));
    for (std::size_t length = 0; length < text.size(); ++length) {
        CarPaintBRDF partial;
        CarPaintColorTable partialTable;
        EXPECT_THROW(readCarPaintBrdfText(text.substr(0, length), partial, partialTable), std::runtime_error)
            << "cut after " << length << " bytes";
    }
}

// Runs in the death test's child: exits 0 when the parser refuses the text
// with a runtime_error, 2 on any other exception (bad_alloc included).
[[noreturn]] void parseUnderAllocationCap(const std::string& text)
{
    // 256 MiB beyond what the process holds: the forged sizes would need
    // gigabytes.
    if (!vk::testing::capAddressSpaceGrowth(std::uint64_t{256} << 20))
        std::_Exit(3);
    CarPaintBRDF brdf;
    CarPaintColorTable table;
    try {
        readCarPaintBrdfText(text, brdf, table);
    } catch (const std::runtime_error&) {
        std::_Exit(0);
    } catch (...) {
        // std::bad_alloc and std::length_error are not runtime_errors, so a parser that tries to
        // allocate a forged size ends up here.
        std::_Exit(2);
    }
    // 1 means the text was accepted, and 3 above that the cap could not be set. _Exit ends the
    // child at once, without running static destructors or exit handlers.
    std::_Exit(1);
}

// EXPECT_EXIT runs the call in a child process, so the cap does not affect the other tests.
TEST(CarPaintBrdfTextDeathTest, ForgedCountsFailWithinAnAllocationCap)
{
    // The first count asks for about 32 GiB of doubles; the second, times 8, is 2^34 and would
    // wrap to 0 in 32 bits. The third text passes three chunks and then has only blanks, which the
    // stream skips, so the fourth chunk fails at once.
    const std::vector<std::string> forged = {
        "CARPAINT(0\n3,(1.5,0.2)," + binaryChunk({1}, 0xffffffffu),
        "CARPAINT(0\n3,(1.5,0.2),(-1,65536,65536,65536)," + binaryChunk({1, 2, 3}, 0x80000000u),
        "CARPAINT(0\n2147483647,(1.5,0.2),(-1,1,1,1),(1)" + std::string(64, ' '),
    };
    for (const std::string& text : forged) {
        EXPECT_EXIT(parseUnderAllocationCap(text), testing::ExitedWithCode(0), "") << testing::PrintToString(text);
    }
}

} // namespace
} // namespace KELMIRO::carpaint
