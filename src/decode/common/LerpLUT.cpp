/*
 * Fills a square grid over the parabolic map with the three samples and weights to blend at a
 * cell, and exports it as flat arrays. Cells below the horizon have no entry: a line stores the
 * first column of its run, the run's length and its offset in the shared entry list. Building from
 * a named table converts polar angles to map points and hands them to the general build; both
 * exports walk the same runs.
 */
#include "decode/common/LerpLUT.h"

#include "decode/common/DelaunayInterpolator.h"
#include "utils/ProgressListener.h"
#include "ymf/core/Table.h"
#include "ymf/nodes/YmfRepresentationInfoNode.h"
#include "ymf/nodes/YmfRepresentationNode.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/format.hpp>
#include <boost/variant/get.hpp>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace KELMIRO::decode::lerp_lut {

namespace {

void reportProgress(utils::ProgressListener* progress, double fraction)
{
    if (progress != nullptr)
        progress->setProgress(fraction);
}

std::size_t cellValueCount(const HemisphereLerpLUT& table)
{
    const auto n = static_cast<std::size_t>(std::max(table.resolution, 0));
    return n * n * 3;
}

// Calls visit(position of the cell's first value, entry) for every cell that
// has an entry. Lines read from a file are not trusted to stay inside the
// grid or the entries.
template <class Visit> void forEachEntryCell(const HemisphereLerpLUT& table, Visit visit)
{
    // The 64-bit arithmetic keeps sums such as offset + column from overflowing with 32-bit values
    // from a file.
    const std::int64_t n = std::max(table.resolution, 0);
    const std::int64_t rows = std::min<std::int64_t>(n, static_cast<std::int64_t>(table.lines.size()));
    const auto entryCount = static_cast<std::int64_t>(table.entries.size());
    for (std::int64_t i = 0; i < rows; ++i) {
        const HemisphereLerpLUT::Line& line = table.lines[static_cast<std::size_t>(i)];
        if (line.firstColumn < 0)
            continue;
        // A negative count puts the end before the first column, so the row is skipped.
        const std::int64_t end = std::min<std::int64_t>(n, std::int64_t{line.firstColumn} + line.count);
        for (std::int64_t j = line.firstColumn; j < end; ++j) {
            // With first column 2 and offset 10, column 4 uses entry 12.
            const std::int64_t e = std::int64_t{line.offset} + j - line.firstColumn;
            if (e < 0 || e >= entryCount)
                continue;
            visit(static_cast<std::size_t>(3 * (i * n + j)), table.entries[static_cast<std::size_t>(e)]);
        }
    }
}

} // namespace

void build(HemisphereLerpLUT& table, const std::vector<HemispherePoint>& points, utils::ProgressListener* progress)
{
    table.entries.clear();
    // Too few points leave the table without entries, while its samples and lines keep their
    // former contents.
    if (points.size() < 3)
        return;

    table.samples = points;
    DelaunayInterpolator interpolator(points, table.interpolateToZero);
    interpolator.setPoints(points);
    reportProgress(progress, 0.05);

    const std::int32_t n = std::max(table.resolution, 0);
    table.entries.reserve(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    table.lines.assign(static_cast<std::size_t>(n), HemisphereLerpLUT::Line{});
    const float size = static_cast<float>(n);
    for (std::int32_t i = 0; i < n; ++i) {
        HemisphereLerpLUT::Line& line = table.lines[static_cast<std::size_t>(i)];
        // First column -1 marks a row without entries until a cell above the horizon is found.
        line = {-1, 0, static_cast<std::int32_t>(table.entries.size())};
        const float c = (static_cast<float>(i) + 0.5f) / size;
        const float e = (2.0f * (c - 0.5f)) * (2.0f * (c - 0.5f));
        for (std::int32_t j = 0; j < n; ++j) {
            const float f = (static_cast<float>(j) + 0.5f) / size;
            const float g = 2.0f * (f - 0.5f);
            // The cosine from the normal at the cell centre, positive when g² + e is below 1. With
            // n = 4, row 0 has e = 0.5625: column 0 gives a sum of 1.125 and is outside, columns 1
            // and 2 give 0.625, so the line gets first column 1 and count 2.
            const float z = (1.0f - g * g - e) / (g * g + e + 1.0f);
            if (z > 0.0f) {
                if (line.firstColumn == -1)
                    line.firstColumn = j;
                // The column gives the first map coordinate, the row the second. The search starts
                // at the previous query's triangle, which suits neighbouring cells. An exception
                // here leaves the table partly filled.
                table.entries.push_back(interpolator.interpolate({f, c}));
            } else if (line.firstColumn >= 0) {
                // A row cuts the disc in one unbroken run, so no cell after this one can be
                // inside.
                line.count = j - line.firstColumn;
                break;
            }
        }
        // The run reached the last column.
        if (line.count < 1 && line.firstColumn >= 0)
            line.count = n - line.firstColumn;
        if (i % 50 == 0)
            reportProgress(progress, (i + 1.0) / n);
    }
    reportProgress(progress, 1.0);
}

void exportEntries(const HemisphereLerpLUT& table, std::vector<std::uint8_t>& indices, std::vector<float>& weights)
{
    const std::size_t count = cellValueCount(table);
    indices.assign(count, 0);
    // Without lines a cell reads sample 0 three times, with weights adding up to 1.
    if (table.lines.empty()) {
        weights.assign(count, 1.0f / 3.0f);
        return;
    }
    weights.assign(count, 0.0f);
    forEachEntryCell(table, [&](std::size_t k, const HemisphereLerpLUT::Entry& entry) {
        for (std::size_t c = 0; c < 3; ++c) {
            // The low 8 bits are kept: index 300 is exported as 44.
            indices[k + c] = static_cast<std::uint8_t>(entry.indices[c] & 0xff);
            weights[k + c] = entry.weights[c];
        }
    });
}

void exportEntriesAsFloats(const HemisphereLerpLUT& table, std::vector<float>& indices, std::vector<float>& weights)
{
    const std::size_t count = cellValueCount(table);
    indices.assign(count, 0.0f);
    if (table.lines.empty()) {
        weights.assign(count, 1.0f / 3.0f);
        return;
    }
    weights.assign(count, 0.0f);
    forEachEntryCell(table, [&](std::size_t k, const HemisphereLerpLUT::Entry& entry) {
        for (std::size_t c = 0; c < 3; ++c) {
            const std::int32_t index = entry.indices[c];
            // Floats hold whole numbers exactly up to 2^24. Index 16777217 becomes 16777216 and is
            // refused, as it would name another sample.
            const auto asFloat = static_cast<float>(index);
            // Every int32 converts to a float within the int64 range.
            const auto back = static_cast<std::int64_t>(asFloat);
            if (back != index)
                throw std::runtime_error(
                    boost::str(boost::format("Conversion from direction index to Scalar failed: %i <> %i (%f)") % index
                               % back % asFloat));
            indices[k + c] = asFloat;
            weights[k + c] = entry.weights[c];
        }
    });
}

void buildFromTable(HemisphereLerpLUT& table, const ymf::YmfRepresentationNode& representation,
                    const std::string& tableName, utils::ProgressListener* progress)
{
    ymf::Table columns;
    bool found = representation.readTable(tableName, columns);
    // The lower-case spelling is tried before the representation info, which is asked for the
    // original spelling.
    if (!found)
        found = representation.readTable(boost::algorithm::to_lower_copy(tableName), columns);
    if (!found) {
        if (const ymf::YmfRepresentationInfoNode* info = representation.getRepresentationInfo())
            found = info->readTable(tableName, columns);
    }
    if (!found)
        return;

    const auto floatColumn = [&columns](const std::string& name) {
        const auto column = columns.find(name);
        // A missing column reads as an empty one; a column of another type makes boost::get throw.
        return column == columns.end() ? std::vector<float>{} : boost::get<std::vector<float>>(column->second);
    };
    const std::vector<float> theta = floatColumn("Theta");
    const std::vector<float> phi = floatColumn("Phi");
    // Surplus phi values are ignored, as the loop below runs over theta; too few would be read
    // past their end.
    if (phi.size() < theta.size())
        throw std::runtime_error(
            boost::str(boost::format("Table \"%s\" holds %u \"Phi\" values for %u \"Theta\" values") % tableName
                       % phi.size() % theta.size()));

    std::vector<HemispherePoint> points;
    points.reserve(theta.size());
    for (std::size_t i = 0; i < theta.size(); ++i)
        points.emplace_back(theta[i], phi[i]);
    // Converting in place works because the results are collected before `out` is assigned.
    convertHemispherePoints(polarAnglePoints, points, parabolicPoints, points);
    build(table, points, progress);
}

} // namespace KELMIRO::decode::lerp_lut
