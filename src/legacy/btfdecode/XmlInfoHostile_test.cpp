/*
 * Feeds damaged and oversized headers to the parser while a cap limits memory blocks to 64 MiB.
 * Each bad header has to end in the reader's own error text; running into the cap shows up as a
 * different outcome and fails the test. One test first checks that the cap itself works, since the
 * others rest on it.
 */
#include "legacy/btfdecode/XmlInfo.h"

#include "legacy/testing/AllocationCap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <new>
#include <string>

namespace KELMIRO::legacy::btfdecode {
namespace {

using ::testing::HasSubstr;

constexpr std::size_t k64MiB = std::size_t{64} << 20;

// What a parse of a hostile header ended with.
std::string outcomeOf(XmlInfo& info, const std::string& text)
{
    // The order of the handlers matters: bad_alloc derives from std::exception, so behind the
    // general handler it would not get its own fixed result.
    try {
        info.parse(text, {});
    } catch (const std::bad_alloc&) {
        return "bad_alloc";
    } catch (const std::exception& error) {
        return error.what();
    }
    return "parsed";
}

// A file that cannot be opened yields an empty string, which the caller's size check turns into a
// test failure.
std::string seedHeader()
{
    std::ifstream file(KELMIRO_XML_HEADER_SEED, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// One byte over the limit has to be refused.
TEST(XmlInfoHostile, CapRefusesLargeBlocks)
{
    testing::AllocationCap cap(k64MiB);
    EXPECT_THROW(static_cast<void>(std::string(k64MiB + 1, 'x')), std::bad_alloc);
}

TEST(XmlInfoHostile, ForgedSizesEndWithTheReadersError)
{
    const std::string sampler = R"(<brdfsampler thetao="2" phio="2" thetah="2" phih="2" K="%K%">
        <matrix name="G" M="%M%" N="%N%">1 2 3 4</matrix><matrix name="F" M="1" N="4">1 1 1 1</matrix></brdfsampler>)";
    // Each placeholder is three characters long, which is the 3 in the replacements.
    const auto withSampler = [&](const std::string& k, const std::string& m, const std::string& n) {
        std::string text = sampler;
        text.replace(text.find("%K%"), 3, k);
        text.replace(text.find("%M%"), 3, m);
        text.replace(text.find("%N%"), 3, n);
        return text;
    };
    // Several sizes are picked to wrap: 65536 * 65536 is 2^32, which is 0 in 32 bits, and
    // 4294967296 squared is 2^64, which is 0 in 64 bits. The 4 x 2 map with seven values is short
    // by just one.
    const struct
    {
        std::string inner;
        std::string error;
    } cases[] = {
        {R"(<SynthMap width="65536" height="65536">1 2 3</SynthMap>)", "SynthMap of 65536 x 65536 texels holds only 3"},
        {R"(<SynthMap width="2147483647" height="2147483647">1</SynthMap>)", "holds only 1 values"},
        {R"(<SynthMap width="-65536" height="-65536">1</SynthMap>)", "SynthMap of -65536 x -65536"},
        {R"(<SynthMap width="4" height="2">1 2 3 4 5 6 7</SynthMap>)", "holds only 7 values"},
        {withSampler("1", "4294967296", "4294967296"), "holds only 4 numbers"},
        {withSampler("1", "100000000", "100"), "holds only 4 numbers"},
        {withSampler("2147483647", "4", "1"), "BRDF sampler of rank 2147483647"},
        {withSampler("-1", "4", "1"), "BRDF sampler of rank -1"},
        {withSampler("1", "4", "-1"), "failed to interpret \"-1\""},
        {R"(<brdfsampler thetao="2" phio="2" thetah="1000000" phih="2" K="1"><matrix name="G" M="4" N="1">1 2 3 4</matrix>
            <matrix name="F" M="1" N="4">1 1 1 1</matrix></brdfsampler>)",
         "Static data assumption violated"},
        {R"(<spectralresp><wavelengths>1</wavelengths><response channel="2000000000">1</response></spectralresp>)",
         "Spectral response channel 2000000000"},
    };
    // Set up after the table of cases, so it covers the parses.
    testing::AllocationCap cap(k64MiB);
    for (const auto& c : cases) {
        XmlInfo info;
        EXPECT_THAT(outcomeOf(info, "<measurement>" + c.inner + "</measurement>"), HasSubstr(c.error)) << c.inner;
    }
}

TEST(XmlInfoHostile, EveryTruncationOfAHeaderEndsWithAParseError)
{
    const std::string header = seedHeader();
    ASSERT_GT(header.size(), 1000u);
    XmlInfo info;
    // The whole header has to parse first; otherwise the failures below could come from the seed
    // and not from the cuts.
    ASSERT_EQ(outcomeOf(info, header), "parsed");
    ASSERT_EQ(info.cameras.size(), 2u);

    testing::AllocationCap cap(k64MiB);
    // The root closes at the very end, so every shorter prefix is malformed.
    const std::size_t end = header.rfind("</measurement>");
    // Starts at 1 because an empty text is no error. The same record takes all the cuts, so a
    // failed parse must also leave it fit for the next one.
    for (std::size_t length = 1; length < end; ++length) {
        const std::string outcome = outcomeOf(info, header.substr(0, length));
        ASSERT_THAT(outcome, HasSubstr("Error parsing XML")) << "cut after " << length << " bytes";
    }
}

} // namespace
} // namespace KELMIRO::legacy::btfdecode
