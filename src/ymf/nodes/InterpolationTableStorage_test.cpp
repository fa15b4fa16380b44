/*
 * Checks that a hemisphere interpolation table stored as datasets of a node reads back unchanged,
 * and that damaged or incomplete datasets are refused. The fixture creates a node "lut" in a
 * temporary file; a test fills it through writeInterpolationTable or with raw datasets, then reads
 * it into a table. Some tests reopen the file before reading, so that the stored data is what gets
 * compared. A refusal shows as a target table that keeps its earlier entries, lines and
 * resolution.
 */
#include "ymf/nodes/InterpolationTableStorage.h"

#include "ymf/nodes/YmfSamplerNodes.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <H5Tpublic.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using KELMIRO::utils::HemisphereLerpLUT;
using KELMIRO::utils::readInterpolationTable;
using KELMIRO::utils::writeInterpolationTable;

HemisphereLerpLUT sampleTable()
{
    HemisphereLerpLUT table;
    // Both scalars differ from those of a fresh table, which are true and 0, so a read that
    // skipped them would be noticed.
    table.interpolateToZero = false;
    table.interpolationType = 1;
    // Each line holds first column, count and offset into the entries. Row 0 is empty, row 1 takes
    // entries 0 and 1 from column 0 on, and row 2 takes entry 2 at column 1. Three lines make a
    // grid of nine cells, of which the five entries cover more than half.
    table.lines = {{-1, 0, 0}, {0, 2, 0}, {1, 1, 2}};
    // Two entries beyond the lines' runs: the entries of a table cover at
    // least half its grid.
    table.entries = {{{0, 1, 2}, {0.5f, 0.25f, 0.25f}},
                     {{3, 4, 5}, {1.0f, 0.0f, 0.0f}},
                     {{6, 7, 8}, {0.1f, 0.2f, 0.7f}},
                     {{9, 10, 11}, {0.3f, 0.3f, 0.4f}},
                     {{12, 13, 14}, {0.6f, 0.2f, 0.2f}}};
    table.samples = {{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}};
    return table;
}

void expectSameEntries(const HemisphereLerpLUT& a, const HemisphereLerpLUT& b)
{
    // ASSERT_EQ leaves only this function, which keeps the loop from indexing past the shorter
    // vector; the calling test goes on.
    ASSERT_EQ(a.entries.size(), b.entries.size());
    for (std::size_t i = 0; i < a.entries.size(); ++i) {
        EXPECT_EQ(a.entries[i].indices, b.entries[i].indices);
        EXPECT_EQ(a.entries[i].weights, b.entries[i].weights);
    }
}

class InterpolationTableStorageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        file.root().createChild<ymf::YmfHemisphereLUTNode>("lut", false);
        node = file.root().getChild("lut");
        // A fatal failure in SetUp keeps googletest from running the test body, so the tests can
        // use the node without checking it.
        ASSERT_NE(node, nullptr);
    }

    // Reopens the file so that reading sees the stored datasets.
    ymf::YmfBaseNode* reread()
    {
        // The member `node` is not updated here, so the tests use it only before this call and
        // take the returned node afterwards.
        file.reopen(true, false);
        return file.root().getChild("lut");
    }

    ymf::node_testing::TemporaryYmfFile file;
    ymf::YmfBaseNode* node = nullptr;
};

TEST_F(InterpolationTableStorageTest, TableReadsBackAsWritten)
{
    const HemisphereLerpLUT written = sampleTable();
    writeInterpolationTable(written, node);
    EXPECT_EQ(node->getFlags("InterpolationToZero"), 1);
    EXPECT_EQ(node->getFlags("InterpolationType"), 1);

    HemisphereLerpLUT read;
    readInterpolationTable(reread(), read);
    expectSameEntries(read, written);
    ASSERT_EQ(read.lines.size(), 3u);
    EXPECT_EQ(read.lines[2].firstColumn, 1);
    EXPECT_EQ(read.lines[2].count, 1);
    EXPECT_EQ(read.lines[2].offset, 2);
    // The written table kept its default resolution; the 3 comes from the number of lines.
    EXPECT_EQ(read.resolution, 3);
    EXPECT_FALSE(read.interpolateToZero);
    EXPECT_EQ(read.interpolationType, 1);
    EXPECT_EQ(read.samples, written.samples);
}

TEST_F(InterpolationTableStorageTest, EmptyTableRemovesEntriesAndKeepsStoredSamples)
{
    writeInterpolationTable(sampleTable(), node);
    writeInterpolationTable(HemisphereLerpLUT{}, node);
    EXPECT_FALSE(node->hasDataset("Indices"));
    EXPECT_FALSE(node->hasDataset("Weights"));
    EXPECT_FALSE(node->hasDataset("Lines"));
    EXPECT_TRUE(node->hasDataset("Samples"));

    // The target starts filled, so surviving entries show that absent datasets replace nothing,
    // and 7 is neither the line count nor the default resolution. The two scalars are still
    // overwritten: false becomes true and 1 becomes 0.
    HemisphereLerpLUT read = sampleTable();
    read.resolution = 7;
    readInterpolationTable(reread(), read);
    expectSameEntries(read, sampleTable());
    EXPECT_EQ(read.resolution, 7);
    EXPECT_TRUE(read.interpolateToZero);
    EXPECT_EQ(read.interpolationType, 0);
}

TEST_F(InterpolationTableStorageTest, IndicesAndWeightsOfDifferentLengthsFillNothing)
{
    // Nine indices make three entries and six weights make two. The single line, one cell at
    // column 0 with offset 0, fits either length, so only the disagreement can cause the refusal.
    const std::int32_t indices[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    const float weights[6] = {1, 0, 0, 1, 0, 0};
    const std::int32_t lines[3] = {0, 1, 0};
    const hsize_t nine[1] = {9};
    const hsize_t six[1] = {6};
    const hsize_t three[1] = {3};
    node->writeDataset("Indices", indices, H5T_NATIVE_INT32, 4, 1, nine);
    node->writeDataset("Weights", weights, H5T_NATIVE_FLOAT, 4, 1, six);
    node->writeDataset("Lines", lines, H5T_NATIVE_INT32, 4, 1, three);

    HemisphereLerpLUT read;
    readInterpolationTable(node, read);
    EXPECT_TRUE(read.entries.empty());
    EXPECT_TRUE(read.lines.empty());
}

TEST_F(InterpolationTableStorageTest, InterpolationToZeroIsSetByAnyPositiveValue)
{
    HemisphereLerpLUT read;
    readInterpolationTable(node, read);
    // The flag is true in a fresh table, so a missing dataset is read as false and not skipped.
    EXPECT_FALSE(read.interpolateToZero);

    const std::int32_t two = 2;
    node->writeDataset("InterpolationToZero", &two, H5T_NATIVE_INT32, 4, 0, nullptr);
    readInterpolationTable(node, read);
    EXPECT_TRUE(read.interpolateToZero);
}

TEST_F(InterpolationTableStorageTest, NullNodeChangesNothing)
{
    HemisphereLerpLUT table = sampleTable();
    writeInterpolationTable(table, nullptr);
    readInterpolationTable(nullptr, table);
    expectSameEntries(table, sampleTable());
    EXPECT_FALSE(table.interpolateToZero);
}

TEST_F(InterpolationTableStorageTest, LinesOutsideTheGridOrEntriesFillNothing)
{
    struct Case
    {
        const char* why;
        std::vector<std::int32_t> lines;
        std::size_t entries;
    };
    // The lines are flat triples of first column, count and offset. All cases but the last have
    // two lines, a grid of 2 by 2. In the first, offset 3 plus count 2 ends at 5, past the 4
    // entries; in the fourth, column 1 plus count 2 ends at 3, past the 2 columns. The last has
    // 3000 / 3 = 1000 lines, a million cells against one entry.
    const std::vector<Case> cases{
        {"run past the entries", {0, 2, 0, 0, 2, 3}, 4},
        {"negative offset", {0, 2, -1, 0, 2, 2}, 4},
        {"first column past the grid", {2, 1, 0, 0, 2, 1}, 4},
        {"run past the grid", {1, 2, 0, 0, 2, 2}, 4},
        {"negative count", {0, -1, 0, 0, 2, 0}, 4},
        {"first column below -1", {-2, 0, 0, 0, 2, 0}, 4},
        // A grid far larger than its entries: exports and rebuilds are
        // sized by the number of lines.
        {"grid of empty rows over one entry", std::vector<std::int32_t>(3000, -1), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::int32_t> indices(3 * c.entries, 1);
        std::vector<float> weights(3 * c.entries, 0.5f);
        const hsize_t entryValues[1] = {indices.size()};
        const hsize_t lineValues[1] = {c.lines.size()};
        node->writeDataset("Indices", indices.data(), H5T_NATIVE_INT32, 4, 1, entryValues);
        node->writeDataset("Weights", weights.data(), H5T_NATIVE_FLOAT, 4, 1, entryValues);
        node->writeDataset("Lines", c.lines.data(), H5T_NATIVE_INT32, 4, 1, lineValues);

        HemisphereLerpLUT read;
        readInterpolationTable(node, read);
        EXPECT_TRUE(read.entries.empty());
        EXPECT_TRUE(read.lines.empty());
        // 512 is the resolution of a fresh table, so a refused read leaves it alone.
        EXPECT_EQ(read.resolution, 512);
    }
}

TEST_F(InterpolationTableStorageTest, DatasetsDeclaringMoreThanTheFileHoldsAreNotRead)
{
    writeInterpolationTable(sampleTable(), node);
    // A gigabyte of samples declared, no chunk stored.
    const hsize_t dims[1] = {hsize_t{1} << 28};
    const hsize_t chunk[1] = {4096};
    node->removeDataset("Samples");
    node->writeDataset("Samples", nullptr, H5T_NATIVE_FLOAT, 4, 1, dims, chunk);
    // "Indices" and "Weights" stay as written, so it is "Lines" alone that keeps the entries from
    // being read.
    node->removeDataset("Lines");
    node->writeDataset("Lines", nullptr, H5T_NATIVE_INT32, 4, 1, dims, chunk);

    HemisphereLerpLUT read;
    readInterpolationTable(reread(), read);
    EXPECT_TRUE(read.entries.empty());
    EXPECT_TRUE(read.lines.empty());
    EXPECT_TRUE(read.samples.empty());
    // The stored scalar still arrives, since a fresh table would have true here.
    EXPECT_FALSE(read.interpolateToZero);
}

} // namespace
