/*
 * Checks a histogram's binning, its reset and clear rules and the text it writes to disk. The
 * in-memory tests build their own histogram, feed it floats through a pointer, a count and a
 * stride, and compare the bin counts exactly. The file tests share a fixture that supplies a
 * folder and reads the written text back.
 */
#include "utils/Histogram.h"

#include "vk/base/testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

using KELMIRO::utils::Histogram;
using Counts = std::vector<std::uint64_t>;

TEST(Histogram, StartsEmpty)
{
    const Histogram h;
    EXPECT_EQ(h.minimum(), 0.0f);
    EXPECT_EQ(h.maximum(), 0.0f);
    EXPECT_EQ(h.range(), 0.0f);
    EXPECT_EQ(h.binWidth(), 0.0f);
    EXPECT_TRUE(h.bins().empty());
}

TEST(Histogram, CountsValuesInsideTheClosedRange)
{
    struct Case { std::vector<float> values; Counts expected; const char* why; };
    const Case cases[] = {
        {{0.25f}, {0, 1, 0, 0}, "lower edge of bin 1"},
        {{1.0f}, {0, 0, 0, 1}, "maximum lands in the last bin"},
        {{0.0f}, {1, 0, 0, 0}, "minimum lands in the first bin"},
        {{1.5f, -0.1f, std::nanf("")}, {0, 0, 0, 0}, "outside and NaN ignored"},
        {{0.1f, 0.3f, 0.6f, 0.99f, 0.2f}, {2, 1, 1, 1}, "mixed"},
    };
    // Counts add up across calls to add, so each case starts from a new histogram.
    for (const auto& c : cases) {
        Histogram h;
        h.reset(4, 0.0f, 1.0f);
        h.add(c.values.data(), c.values.size(), 1);
        EXPECT_EQ(h.bins(), c.expected) << c.why;
    }
}

TEST(Histogram, ResetSetsRangeAndWidthAndAddHonoursStride)
{
    Histogram h;
    h.reset(4, -1.0f, 3.0f);
    EXPECT_EQ(h.range(), 4.0f);
    EXPECT_EQ(h.binWidth(), 1.0f);

    // With stride 2 the values read are -1, 0.5 and 2.5, which fall in bins 0, 1 and 3. Stride 1
    // would read -1, 9 and 0.5 and leave bin 3 empty.
    const float values[] = {-1.0f, 9.0f, 0.5f, 9.0f, 2.5f, 9.0f};
    h.add(values, 3, 2);
    EXPECT_EQ(h.bins(), (Counts{1, 1, 0, 1}));
    h.add(values, 1, 2);
    EXPECT_EQ(h.bins(), (Counts{2, 1, 0, 1}));

    // Clearing zeroes the counts but keeps the bins and the range, whereas reset replaces all
    // three.
    h.clear();
    EXPECT_EQ(h.bins(), (Counts{0, 0, 0, 0}));
    EXPECT_EQ(h.minimum(), -1.0f);

    h.reset(2, 0.0f, 1.0f);
    EXPECT_EQ(h.bins(), (Counts{0, 0}));
}

TEST(Histogram, RefusesValuesBeforeBinsExist)
{
    Histogram h;
    // Zero lies inside the default range of 0 to 0, so a range check alone would not stop it from
    // reaching a bin that does not exist.
    const float value = 0.0f;
    EXPECT_THROW(h.add(&value, 1, 1), std::logic_error);
}

TEST(Histogram, EmptyRangeCountsItsOnlyValueWithoutFault)
{
    Histogram h;
    // The bin width is 0 here. The value 2 equals the maximum and so goes to the last bin, while
    // 2.5 is outside.
    h.reset(3, 2.0f, 2.0f);
    const float values[] = {2.0f, 2.5f};
    h.add(values, 2, 1);
    EXPECT_EQ(h.bins(), (Counts{0, 0, 1}));
}

class HistogramFile : public ::testing::Test
{
protected:
    static std::string read(const std::filesystem::path& file)
    {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Must stay declared before m_dir, which is initialised from it.
    const vk::testing::StdTemporaryFolder m_temporary;
    std::filesystem::path m_dir = m_temporary.path();
};

TEST_F(HistogramFile, WritesRangeBinCountAndCentresWithCounts)
{
    Histogram h;
    h.reset(4, 0.0f, 1.0f);
    const float values[] = {0.25f, 1.0f, 0.9f, 1.5f};
    h.add(values, 4, 1);

    // The file name is non-ASCII to pin the UTF-8 encoding of the wide path.
    const std::filesystem::path file = m_dir / std::filesystem::path(u8"hist \u00fc.txt");
    {
        // The inner block closes this stream before write opens the same path.
        std::ofstream old(file);
        old << "older and much longer content that must disappear\n";
    }
    h.write(m_dir.wstring() + L"/hist \u00fc.txt");
    // Minimum, maximum and bin count come first, then a centre and a count per bin. Bin 3 spans
    // 0.75 to 1, so its centre is 0.875, and it holds 1.0 and 0.9.
    EXPECT_EQ(read(file), "0\n1\n4\n0.125 0\n0.375 1\n0.625 0\n0.875 2\n");
}

TEST_F(HistogramFile, ReportsAFileThatCannotBeOpened)
{
    Histogram h;
    h.reset(1, 0.0f, 1.0f);
    // The folder "missing" is not created, so opening the file fails.
    EXPECT_THROW(h.write((m_dir / "missing" / "h.txt").wstring()), std::runtime_error);
}

} // namespace
