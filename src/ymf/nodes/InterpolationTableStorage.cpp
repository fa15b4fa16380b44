/*
 * Stores a hemisphere interpolation table as datasets of a node and rebuilds it from them. The
 * writer flattens entries, row records and sample points into plain one-dimensional arrays, and
 * the reader splits them again with the same group sizes: three values per entry, three per row,
 * two per sample. The reader checks entries and rows against each other before it changes either,
 * so stored data that does not fit leaves that part of the table as it was. The grid resolution is
 * not stored; it follows from the number of rows.
 */
#include "ymf/nodes/InterpolationTableStorage.h"

#include "ymf/core/YmfBaseNode.h"

#include <H5Tpublic.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace KELMIRO::utils {

namespace {

// Rank 0 with no dimensions makes the dataset a scalar.
void writeFlaggedScalar(ymf::YmfBaseNode& node, const std::string& name, std::int32_t value)
{
    node.writeDataset(name, &value, H5T_NATIVE_INT32, sizeof value, 0, nullptr);
    node.clearDatatypeTags(name);
    node.setFlags(name, 1);
}

// Removing the dataset for an empty vector keeps an array from an earlier write from being taken
// for part of the new table. The type passed must describe T in memory, since the element size is
// taken from T.
template <class T>
void writeArrayOrRemove(ymf::YmfBaseNode& node, const std::string& name, const std::vector<T>& values, hid_t type)
{
    if (values.empty()) {
        node.removeDataset(name);
        return;
    }
    const hsize_t dims[1] = {values.size()};
    node.writeDataset(name, values.data(), type, sizeof(T), 1, dims);
    node.clearDatatypeTags(name);
}

// A failed read returns the fallback and not whatever the buffer holds by then.
std::int32_t readScalarOr(const ymf::YmfBaseNode& node, const std::string& name, std::int32_t fallback)
{
    std::int32_t value = fallback;
    return node.readDataset(name, &value, 1, H5T_NATIVE_INT32) ? value : fallback;
}

// A one-dimensional integer dataset (halves widened); empty for any other
// rank and for a size the file does not hold.
std::vector<std::int32_t> readIntArray(const ymf::YmfBaseNode& node, const std::string& name)
{
    std::vector<std::int32_t> values;
    // The stored size is checked before the resize, so a header that declares a huge array cannot
    // cause a huge allocation.
    if (node.datasetRank(name) != 1 || !node.isDeclaredSizeStored(name))
        return values;
    values.resize(node.datasetSize(name));
    if (!node.readIntData(name, values.data(), values.size()))
        values.clear();
    return values;
}

std::vector<float> readFloatArray(const ymf::YmfBaseNode& node, const std::string& name)
{
    std::vector<float> values;
    if (node.datasetRank(name) != 1 || !node.isDeclaredSizeStored(name))
        return values;
    values.resize(node.datasetSize(name));
    if (!node.readFloatData(name, values.data(), values.size()))
        values.clear();
    return values;
}

// Whether every row's run of cells lies inside the N x N grid (N the number
// of lines) and inside the entries, and the entries cover at least half the
// grid, as the disc's cells do: lookups and exports size their work by N.
bool linesFitEntries(const std::vector<std::int32_t>& lines, std::size_t entryCount)
{
    // The limit on n is tested first: it keeps n * n within 64 bits and lets n fit the 32-bit
    // resolution. A disc fills about 78% of its square, so asking for half leaves room for
    // rounding at the rim; a table of 4 rows needs at least 8 entries.
    const auto n = static_cast<std::int64_t>(lines.size() / 3);
    if (n > std::numeric_limits<std::int32_t>::max() || n * n > 2 * static_cast<std::int64_t>(entryCount))
        return false;
    for (std::size_t l = 0; l + 2 < lines.size(); l += 3) {
        const std::int64_t first = lines[l];
        const std::int64_t count = lines[l + 1];
        const std::int64_t offset = lines[l + 2];
        // A row without cells is accepted whatever its count and offset say.
        if (first == -1)
            continue;
        // Comparing count with n - first keeps the run inside the row: with n = 4 and first = 1,
        // at most 3 cells fit. The 64-bit values keep offset + count from overflowing.
        if (first < 0 || first >= n || count < 0 || count > n - first || offset < 0
            || offset + count > static_cast<std::int64_t>(entryCount))
            return false;
    }
    return true;
}

} // namespace

// Replaces the stored table with this one and does nothing for a null node. The default entry and
// the resolution are not written.
void writeInterpolationTable(const HemisphereLerpLUT& table, ymf::YmfBaseNode* node)
{
    if (node == nullptr)
        return;
    writeFlaggedScalar(*node, "InterpolationToZero", table.interpolateToZero ? 1 : 0);
    writeFlaggedScalar(*node, "InterpolationType", table.interpolationType);

    // Entry e occupies positions 3e to 3e + 2 in both arrays, so indices and weights stay paired
    // by position.
    std::vector<std::int32_t> indices;
    std::vector<float> weights;
    indices.reserve(table.entries.size() * 3);
    weights.reserve(table.entries.size() * 3);
    for (const HemisphereLerpLUT::Entry& entry : table.entries) {
        indices.insert(indices.end(), entry.indices.begin(), entry.indices.end());
        weights.insert(weights.end(), entry.weights.begin(), entry.weights.end());
    }
    std::vector<std::int32_t> lines;
    lines.reserve(table.lines.size() * 3);
    for (const HemisphereLerpLUT::Line& line : table.lines)
        lines.insert(lines.end(), {line.firstColumn, line.count, line.offset});

    writeArrayOrRemove(*node, "Indices", indices, H5T_NATIVE_INT32);
    writeArrayOrRemove(*node, "Weights", weights, H5T_NATIVE_FLOAT);
    writeArrayOrRemove(*node, "Lines", lines, H5T_NATIVE_INT32);

    // A table without samples keeps the samples stored before.
    if (!table.samples.empty()) {
        std::vector<float> samples;
        samples.reserve(table.samples.size() * 2);
        for (const auto& [x, y] : table.samples)
            samples.insert(samples.end(), {x, y});
        writeArrayOrRemove(*node, "Samples", samples, H5T_NATIVE_FLOAT);
    }
}

// Updates the table in three independent parts: the scalars, the entries with their rows, and the
// samples. A null node changes nothing.
void readInterpolationTable(const ymf::YmfBaseNode* node, HemisphereLerpLUT& table)
{
    if (node == nullptr)
        return;
    // A missing flag reads as false, although a newly constructed table has it set to true.
    table.interpolateToZero = readScalarOr(*node, "InterpolationToZero", 0) > 0;
    table.interpolationType = readScalarOr(*node, "InterpolationType", 0);

    const std::vector<std::int32_t> indices = readIntArray(*node, "Indices");
    const std::vector<float> weights = readFloatArray(*node, "Weights");
    const std::vector<std::int32_t> lines = readIntArray(*node, "Lines");
    // Entries, rows and resolution are replaced together or not at all, because the row offsets
    // point into the entries.
    if (!indices.empty() && !weights.empty() && !lines.empty() && indices.size() == weights.size()
        && linesFitEntries(lines, indices.size() / 3)) {
        table.entries.assign(indices.size() / 3, HemisphereLerpLUT::Entry{});
        for (std::size_t e = 0; e < table.entries.size(); ++e) {
            for (std::size_t k = 0; k < 3; ++k) {
                table.entries[e].indices[k] = indices[3 * e + k];
                table.entries[e].weights[k] = weights[3 * e + k];
            }
        }
        table.lines.assign(lines.size() / 3, HemisphereLerpLUT::Line{});
        for (std::size_t l = 0; l < table.lines.size(); ++l)
            table.lines[l] = {lines[3 * l], lines[3 * l + 1], lines[3 * l + 2]};
        table.resolution = static_cast<std::int32_t>(table.lines.size());
    }

    const hsize_t sampleValues = node->datasetSize("Samples");
    // At least two values are needed for one point. When the samples are absent or unreadable, the
    // table keeps those it had.
    if (sampleValues > 1 && node->isDeclaredSizeStored("Samples")) {
        std::vector<float> samples(sampleValues);
        if (node->readFloatData("Samples", samples.data(), sampleValues)) {
            // An odd trailing value never comes from the writer and is dropped.
            table.samples.resize(samples.size() / 2);
            for (std::size_t p = 0; p < table.samples.size(); ++p)
                table.samples[p] = {samples[2 * p], samples[2 * p + 1]};
        }
    }
}

} // namespace KELMIRO::utils
