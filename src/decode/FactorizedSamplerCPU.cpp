/*
 * Draws light directions for a view, and gives their densities, from one factorised BRDF sampler.
 * That sampler comes either from build, which factorises the decoder's table and may write the
 * factors to the node, or from load, which checks stored factors and rebuilds the density tables
 * from them. Both prepare a local object and move it into the member as a last step, so a refused
 * load leaves the former one in use. Until one of them succeeds, sample and pdf return 0. Both
 * queries take a lookup prepared earlier by lookupDirection, or work out their own.
 */
#include "decode/FactorizedSamplerCPU.h"

#include "utils/ProgressListener.h"
#include "utils/logging/Logger.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/YmfSamplerNodes.h"

#include <boost/log/sources/record_ostream.hpp>

#include <H5Tpublic.h>

#include <Eigen/Core>

#include <cstdint>
#include <random>

namespace KELMIRO::decode {

namespace {

using Severity = base::logging::ESeverity;
using Matrix = utils::FactorizedBRDFSampler::Matrix;

// A null pointer stands for the zero vector, so the queries below can go on without a direction.
Eigen::Vector3f vectorOr0(const float* d)
{
    return d ? Eigen::Vector3f(d[0], d[1], d[2]) : Eigen::Vector3f::Zero();
}

// Rank 0 with no dimensions stores a scalar, in the 32-bit integer type that readScalar asks for.
void writeScalar(ymf::YmfBaseNode& node, const std::string& name, std::int32_t value)
{
    node.writeDataset(name, &value, H5T_NATIVE_INT32, sizeof value, 0, nullptr);
    node.clearDatatypeTags(name);
}

// Rows come first in the dimensions, the order fitsGrid reads them in. The values go out as they
// lie in memory, so load has to read them back into the same Matrix type.
void writeMatrix(ymf::YmfBaseNode& node, const std::string& name, const Matrix& matrix)
{
    const hsize_t dims[2] = {static_cast<hsize_t>(matrix.rows()), static_cast<hsize_t>(matrix.cols())};
    node.writeDataset(name, matrix.data(), H5T_NATIVE_FLOAT, sizeof(float), 2, dims);
    node.clearDatatypeTags(name);
}

// An unreadable scalar counts as 0, which the size checks then refuse.
std::int32_t readScalar(const ymf::YmfBaseNode& node, const std::string& name)
{
    std::int32_t value = 0;
    // Returns a literal 0, so the result does not depend on what a failed read left in value.
    if (!node.readDataset(name, &value, 1, H5T_NATIVE_INT32))
        return 0;
    return value;
}

// The stored factors as the sampler's grid needs them: G one row per
// half-vector bin, F one column per view bin, as many G columns as F rows,
// and no more terms than a direction lookup holds. Checked before anything
// is allocated, so that a forged file can neither make the load allocate
// what it does not store nor make a later query index past a table.
bool fitsGrid(const ymf::YmfBaseNode& node, const std::int32_t bins[4], std::int32_t k, hsize_t gDims[2],
              hsize_t fDims[2])
{
    // Must come before the unsigned casts: counts of -2 and -3 would wrap to a product of 6 and
    // match an F with six columns.
    for (int i = 0; i < 4; ++i)
        if (bins[i] < 1)
            return false;
    // The half-vector densities have 128 bins.
    if (bins[2] > 128 || bins[3] > 128 || k < 1)
        return false;
    if (!node.readDatasetDims("G", 2, gDims) || !node.readDatasetDims("F", 2, fDims))
        return false;
    // Widened before multiplying, because 65536 * 65536 does not fit 32 bits.
    const auto halfBins = static_cast<std::uint64_t>(bins[2]) * static_cast<std::uint64_t>(bins[3]);
    const auto viewBins = static_cast<std::uint64_t>(bins[0]) * static_cast<std::uint64_t>(bins[1]);
    const std::uint64_t rank = gDims[1];
    if (gDims[0] != halfBins || fDims[1] != viewBins || fDims[0] != rank || rank < 1)
        return false;
    // The term count is the rank times k, so rank 2 with K 5 asks for 10 terms.
    if (rank * static_cast<std::uint64_t>(k) > static_cast<std::uint64_t>(utils::FactorizedBRDFSampler::maxTermCount))
        return false;
    // HDF5 lets a chunked dataset declare an extent whose chunks were never written, so matching
    // dimensions do not prove that the data is there.
    return node.isDeclaredSizeStored("G") && node.isDeclaredSizeStored("F");
}

} // namespace

float FactorizedSamplerCPU::sample(float u0, float u1, float u2, const float* given, const float*, float* sampled,
                                   const Lookup* lookup) const
{
    if (!sampler)
        return 0.0f;
    const Eigen::Vector3f view = vectorOr0(given);
    Lookup fresh;
    if (lookup == nullptr) {
        sampler->lookupDirection(view, fresh);
        lookup = &fresh;
    }
    // Written straight into the caller's direction: when nothing is drawn,
    // the factorised sampler leaves it as it was.
    Eigen::Map<Eigen::Vector3f> light(sampled);
    // Starts from the caller's values, so copying back changes nothing when no direction was
    // drawn. Unlike given, sampled has no fallback for null.
    Eigen::Vector3f drawn = light;
    const float density = sampler->sample(*lookup, view, u0, u1, u2, drawn);
    light = drawn;
    return density;
}

float FactorizedSamplerCPU::pdf(const float* sampled, const float* given, const float*, const Lookup* lookup) const
{
    if (!sampler)
        return 0.0f;
    const Eigen::Vector3f view = vectorOr0(given);
    Lookup fresh;
    if (lookup == nullptr) {
        sampler->lookupDirection(view, fresh);
        lookup = &fresh;
    }
    // The order turns round here: the inner pdf takes the view before the light.
    return sampler->pdf(*lookup, view, vectorOr0(sampled));
}

void FactorizedSamplerCPU::lookupDirection(const float* given, Lookup& lookup) const
{
    if (sampler)
        sampler->lookupDirection(vectorOr0(given), lookup);
}

bool FactorizedSamplerCPU::load(ymf::YmfRepresentationNode* node, utils::ProgressListener* progress)
{
    // The cast yields null for a missing sampler and for one of another type alike, so one test
    // covers both, without a log line.
    auto* stored = node ? dynamic_cast<ymf::YmfFactorizedSamplerNode*>(node->getSampler()) : nullptr;
    if (stored == nullptr)
        return false;

    const std::int32_t bins[4] = {readScalar(*stored, "NumThetaO"), readScalar(*stored, "NumPhiO"),
                                  readScalar(*stored, "NumThetaH"), readScalar(*stored, "NumPhiH")};
    const std::int32_t k = readScalar(*stored, "K");
    hsize_t gDims[2] = {0, 0};
    hsize_t fDims[2] = {0, 0};
    if (!fitsGrid(*stored, bins, k, gDims, fDims)) {
        BOOST_LOG_SEV(KELMIRO::logger(), Severity::error)
            << "FactorizedSampler data in " << node->getName() << " does not fit its bin counts";
        return false;
    }

    // The sizes may be used for allocation only because fitsGrid has accepted them.
    Matrix g(static_cast<Eigen::Index>(gDims[0]), static_cast<Eigen::Index>(gDims[1]));
    Matrix f(static_cast<Eigen::Index>(fDims[0]), static_cast<Eigen::Index>(fDims[1]));
    bool read = stored->readFloatData("G", g.data(), gDims[0] * gDims[1]);
    if (read && progress)
        progress->setProgress(1.0 / 3.0);
    // F is not read once G has failed.
    read = read && stored->readFloatData("F", f.data(), fDims[0] * fDims[1]);
    if (!read) {
        BOOST_LOG_SEV(KELMIRO::logger(), Severity::error)
            << "FactorizedSampler factors in " << node->getName() << " could not be read";
        return false;
    }
    if (progress)
        progress->setProgress(2.0 / 3.0);

    auto loaded = std::make_unique<utils::FactorizedBRDFSampler>();
    loaded->buildDensityTables(bins[0], bins[1], bins[2], bins[3], k, g, f);
    sampler = std::move(loaded);
    if (progress)
        progress->setProgress(1.0);
    return true;
}

// Only a missing decoder gives false. Failing to store the factors still counts as a build,
// because the sampler itself is ready by then.
bool FactorizedSamplerCPU::build(ymf::YmfRepresentationNode* node,
                                 const ymf::decoding::v1_9::detail::CPUDecoderInterface* decoder,
                                 utils::ProgressListener* progress)
{
    if (decoder == nullptr)
        return false;
    int thetaView = 0;
    int phiView = 0;
    int thetaHalf = 0;
    int phiHalf = 0;
    int samplesPerEntry = 0;
    decoder->brdfTableSizes(thetaView, phiView, thetaHalf, phiHalf, samplesPerEntry);
    // Four factors with k 1 make 4 terms. Raising either number also raises the count that load
    // holds against maxTermCount.
    constexpr int factorCount = 4;
    constexpr int k = 1;

    // Seeded alike for every build, so that a decoder always gives the same
    // sampler.
    std::mt19937 random(5489u);
    ymf::decoding::v1_9::detail::BrdfTable table;
    decoder->computeBrdfTable(table, random);
    // The map only views the table's values, in Matrix's own storage order; the assignment copies
    // them.
    const Matrix brdf = Eigen::Map<const Matrix>(table.values.data(), static_cast<Eigen::Index>(table.rows),
                                                 static_cast<Eigen::Index>(table.columns));

    auto built = std::make_unique<utils::FactorizedBRDFSampler>();
    Matrix g;
    Matrix f;
    built->build(thetaView, phiView, thetaHalf, phiHalf, factorCount, k, brdf, &g, &f, progress);
    sampler = std::move(built);

    if (node == nullptr || node->isReadOnly())
        return true;
    auto* stored = dynamic_cast<ymf::YmfFactorizedSamplerNode*>(node->createSampler(factorizedSamplerName()));
    if (stored == nullptr) {
        BOOST_LOG_SEV(KELMIRO::logger(), Severity::warning) << "FactorizedSampler could not be stored in file";
        return true;
    }
    // The counts come from the finished sampler, and load compares them with the factor shapes: 16
    // x 16 view bins need an F of 256 columns.
    writeScalar(*stored, "NumThetaO", sampler->thetaViewBins());
    writeScalar(*stored, "NumPhiO", sampler->phiViewBins());
    writeScalar(*stored, "NumThetaH", sampler->thetaHalfBins());
    writeScalar(*stored, "NumPhiH", sampler->phiHalfBins());
    writeScalar(*stored, "K", k);
    writeMatrix(*stored, "F", f);
    writeMatrix(*stored, "G", g);
    return true;
}

} // namespace KELMIRO::decode
