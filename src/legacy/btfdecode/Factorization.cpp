/*
 * Reads factorised blocks from legacy streams into matrices of a chosen scalar type and prepares
 * the direction lookup and colour step that go with them. A read runs from the scalar-size byte,
 * which selects the stored type, over the counts, which are checked against the bytes left, to the
 * two matrices, whose rows are cut to the kept components. The reader moves forward through the
 * stream, so its calls must follow the order of the fields. Direction lists become interpolation
 * tables on the stereographic square, and lookups must map their directions onto the same square.
 */
#include "legacy/btfdecode/Factorization.h"

#include "decode/common/HemispherePoints.h"
#include "decode/common/LerpLUT.h"
#include "legacy/btfdecode/detail/BinaryReader.h"
#include "utils/logging/Logger.h"

#include <boost/log/sources/record_ostream.hpp>

#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace KELMIRO::legacy::btfdecode {

using detail::BinaryReader;

namespace {

// Rows converted per read when a block is cut down or widened.
constexpr std::uint64_t kConversionChunkElements = std::uint64_t{1} << 16;

// The first `kept` scalars of each stored row go to `target`, the rest are dropped. `stored` must
// not be 0, as it is a divisor here; readBlockAs refuses that case before it calls.
template <class Stored, class T>
void readMatrix(BinaryReader& reader, std::vector<T>& target, std::uint64_t rows, std::uint64_t stored,
                std::uint64_t kept, const char* field)
{
    target.resize(rows * kept);
    if (rows == 0)
        return;
    // A direct read is right only if file and memory agree in both element type and row length;
    // otherwise the rows go through the buffer.
    if (std::is_same_v<Stored, T> && stored == kept) {
        reader.readBytes(target.data(), rows * kept * sizeof(T), field);
        return;
    }
    // With 100 stored components a chunk has 65536 / 100 = 655 rows. A row longer than 65536
    // scalars would give 0 and the loop below would not advance, hence the minimum of 1.
    const std::uint64_t rowsPerChunk = std::max<std::uint64_t>(1, kConversionChunkElements / stored);
    std::vector<Stored> buffer(std::min(rows, rowsPerChunk) * stored);
    for (std::uint64_t row = 0; row < rows; row += rowsPerChunk) {
        const std::uint64_t chunkRows = std::min(rowsPerChunk, rows - row);
        // Whole stored rows are read, dropped components included, so that the reader ends where
        // the next matrix starts.
        reader.readBytes(buffer.data(), chunkRows * stored * sizeof(Stored), field);
        for (std::uint64_t r = 0; r < chunkRows; ++r) {
            const Stored* source = buffer.data() + r * stored;
            T* destination = target.data() + (row + r) * kept;
            for (std::uint64_t k = 0; k < kept; ++k) {
                // Doubles become floats first, then halves.
                destination[k] = static_cast<T>(static_cast<float>(source[k]));
            }
        }
    }
}

template <class Stored, class T>
void readBlockAs(BinaryReader& reader, decode::FactorizedBtfDataT<T>& block, std::uint32_t limit)
{
    const auto stored = reader.read<std::uint32_t>("factorization component count");
    const auto firstRows = reader.read<std::uint32_t>("factorization rows");
    const auto secondRows = reader.read<std::uint32_t>("factorization rows");
    if (stored == 0)
        throw std::runtime_error("Factorization block stores no components");
    // Scale values and both matrices, each c scalars a row.
    const std::uint64_t scalars = detail::checkedProduct(
        {std::uint64_t{stored}, 1 + std::uint64_t{firstRows} + std::uint64_t{secondRows}}, "Factorization block");
    // Dividing the bytes left, rather than multiplying the scalars, cannot overflow. The test
    // comes before the matrices are sized, so a count too large for the file causes no allocation.
    // For 4 components and 10 + 20 rows it asks for 4 * 31 = 124 scalars.
    if (scalars > reader.remaining() / sizeof(Stored))
        throw std::runtime_error("Factorization block of " + std::to_string(stored) + " components and " +
                                 std::to_string(firstRows) + " + " + std::to_string(secondRows) +
                                 " rows does not fit the " + std::to_string(reader.remaining()) +
                                 " bytes left in the file");
    const std::uint32_t kept = std::max<std::uint32_t>(1, std::min(limit, stored));
    // The values are unused, but the first matrix starts behind them.
    reader.skip(std::uint64_t{stored} * sizeof(Stored), "factorization scale values");
    block.firstRows = firstRows;
    block.secondRows = secondRows;
    block.componentCount = kept;
    readMatrix<Stored>(reader, block.first, firstRows, stored, kept, "factorization matrix");
    readMatrix<Stored>(reader, block.second, secondRows, stored, kept, "factorization matrix");
}

// The size byte describes the file and T the memory; the two are independent, so a block of
// doubles can be read into halves and the reverse.
template <class T>
void readBlock(BinaryReader& reader, decode::FactorizedBtfDataT<T>& block, std::uint32_t limit)
{
    switch (reader.read<std::uint8_t>("factorization scalar size")) {
    case 2:
        readBlockAs<vk::half>(reader, block, limit);
        break;
    case 4:
        readBlockAs<float>(reader, block, limit);
        break;
    case 8:
        readBlockAs<double>(reader, block, limit);
        break;
    default:
        throw std::runtime_error("Scalarsize doesnt't match (FIXME)");
    }
}

} // namespace

void logLoadStep(const std::string& text)
{
    BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::info) << text;
}

std::uint32_t componentLimit(std::uint32_t storedComponents, float quality)
{
    // Double holds each 32-bit count exactly, which float does not. 7 components at quality 0.5
    // give 3.5 and so 3; the cap on the product keeps the integer conversion defined for huge
    // qualities.
    const double product = static_cast<double>(storedComponents) * static_cast<double>(quality);
    // Truncation; a NaN or negative quality keeps nothing but the minimum.
    const std::uint64_t n =
        product >= 1.0 ? static_cast<std::uint64_t>(std::min(product, 4294967295.0)) : std::uint64_t{0};
    if (n == 0)
        return 1;
    return storedComponents < n ? storedComponents : static_cast<std::uint32_t>(n);
}

template <class T>
void readFactorization(std::istream& stream, decode::FactorizedBtfDataT<T>& block, std::uint32_t limit)
{
    BinaryReader reader(stream);
    readBlock(reader, block, limit);
}

// The template bodies live in this source file, so another element type needs an instantiation
// here and an extern declaration in the header.
template void readFactorization(std::istream&, decode::FactorizedBtfDataT<vk::half>&, std::uint32_t);
template void readFactorization(std::istream&, decode::FactorizedBtfDataT<float>&, std::uint32_t);
template void readFactorization(std::istream&, decode::FactorizedBtfDataT<double>&, std::uint32_t);

namespace detail {
void readHalfFactorization(BinaryReader& reader, decode::FactorizedBtfData& block, std::uint32_t limit)
{
    readBlock(reader, block, limit);
}
} // namespace detail

void buildFromAngles(utils::HemisphereLerpLUT& table, const std::vector<BtfFileContainer::Direction>& directions,
                     utils::ProgressListener* progress)
{
    std::vector<decode::HemispherePoint> points;
    decode::convertHemispherePoints(decode::polarAnglePoints, directions, decode::parabolicPoints, points);
    decode::lerp_lut::build(table, points, progress);
}

void buildDirectionTables(utils::HemisphereLerpLUT& viewTable,
                          const std::vector<BtfFileContainer::Direction>& viewDirections,
                          utils::HemisphereLerpLUT& lightTable,
                          const std::vector<BtfFileContainer::Direction>& lightDirections)
{
    viewTable.interpolateToZero = false;
    lightTable.interpolateToZero = true;
    // Declared outside the block below, so that it outlives the thread that writes it.
    std::exception_ptr viewError;
    {
        // An exception leaving a thread function would end the process, so it is stored instead.
        // The jthread joins at the end of the block, also when the light build throws, which keeps
        // the captured references valid.
        std::jthread viewBuild([&] {
            try {
                buildFromAngles(viewTable, viewDirections);
            } catch (...) {
                viewError = std::current_exception();
            }
        });
        buildFromAngles(lightTable, lightDirections);
    }
    // Read after the join, hence without a lock. If both builds fail, the light table's exception
    // is the one that propagates.
    if (viewError)
        std::rethrow_exception(viewError);
}

LerpWeights lookupDirection(const utils::HemisphereLerpLUT& table, const float parameter[2], int pointRepresentation)
{
    LerpWeights result;
    if (table.entries.empty()) {
        result.weights = {1.0f, 0.0f, 0.0f};
        return result;
    }
    float u = parameter[0];
    float v = parameter[1];
    // The angles are theta and phi in radians. Theta 0 gives the centre (0.5, 0.5); theta = pi / 2
    // with phi 0 gives scale 0.5 and the rim point (1, 0.5).
    if (pointRepresentation != 1) {
        // sin θ / (1 + cos θ) = tan(θ / 2).
        const float scale = 0.5f * std::tan(0.5f * parameter[0]);
        float sinPhi, cosPhi;
        ::sincosf(parameter[1], &sinPhi, &cosPhi);
        u = cosPhi * scale + 0.5f;
        v = sinPhi * scale + 0.5f;
    }
    const utils::HemisphereLerpLUT::Entry& entry = decode::lerp_lut::lookup(table, u, v);
    for (int i = 0; i < 3; ++i) {
        result.indices[i] = static_cast<std::uint32_t>(entry.indices[i]);
        result.weights[i] = entry.weights[i];
    }
    return result;
}

std::array<float, 2> stereographicPoint(const float vector[3])
{
    const float scale = 0.5f / (1.0f + vector[2]);
    return {vector[0] * scale + 0.5f, vector[1] * scale + 0.5f};
}

void reconstructRgb(std::uint32_t decorrelation, const float sums[3], float rgb[3]) noexcept
{
    switch (decorrelation) {
    case decorrelationYuv:
    // Mode 3 gets just the matrix here; expandSquaredY is a separate step on the sums before this
    // call.
    case decorrelationYuvLogY:
        yuvToRgb(sums, rgb);
        break;
    case decorrelationYuvSquared:
        yuvToRgb(sums, rgb);
        // Squaring follows the matrix, so a channel of -0.2 becomes 0.04 and is not cut to 0 by
        // the clamp below.
        for (int c = 0; c < 3; ++c)
            rgb[c] *= rgb[c];
        break;
    default:
        std::copy(sums, sums + 3, rgb);
        break;
    }
    for (int c = 0; c < 3; ++c)
        rgb[c] = std::max(rgb[c], 0.0f);
}

} // namespace KELMIRO::legacy::btfdecode
