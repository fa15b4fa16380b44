/*
 * Holds and derives the way back from canonical channels to spectra: a matrix of basis spectra
 * plus direct colour transforms keyed by canonical projection. deriveSpectralReconstruction solves
 * for the basis on a grid shared by the weighted response and the examples, rescales it, and for
 * three-channel, non-standard projections adds a direct transform to the standard one. A basis
 * made by mode 1 without given examples is flagged builtWithoutExamples; write() then stores no
 * matrix, and comparisons of two such specs pass over it. Reading, writing and comparing otherwise
 * work on that matrix.
 */
#include "ymf/colorspec/SpectralReconstructionSpec.h"

#include "utils/NormalizedMatrix.h"
#include "vk/color/ColorTransform.h"
#include "vk/color/CommonWavelengths.h"
#include "vk/color/IntegrationMatrix.h"
#include "vk/color/MatrixColorTransform.h"
#include "vk/color/Resampling.h"
#include "ymf/colorspec/SpectralProjectionSpec.h"
#include "ymf/colorspec/SpectralReconstructionSolver.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/resource/StoredSpectra.h"

#include <boost/make_shared.hpp>
#include <hdf5.h>

#include <stdexcept>
#include <utility>

namespace ymf::resource {

namespace {

constexpr int highestReconstructionMode = 5;

// Exact comparison without tolerance. The sizes are tested first because Eigen's coefficient-wise
// == needs equal dimensions, and && stops before it otherwise.
bool sameSpectra(const vk::SpectrumArray& a, const vk::SpectrumArray& b)
{
    return a.wavelengths().size() == b.wavelengths().size() &&
           (a.wavelengths().array() == b.wavelengths().array()).all() && a.values().rows() == b.values().rows() &&
           a.values().cols() == b.values().cols() && (a.values().array() == b.values().array()).all();
}

bool sameTransformMatrix(const std::shared_ptr<const vk::ColorTransform>& a, const std::shared_ptr<const vk::ColorTransform>& b)
{
    // Also makes two null pointers equal; below, a single null one counts as different. Transforms
    // that yield no matrix are equal only when they are the same object.
    if (a == b)
        return true;
    vk::TransformMatrix ma;
    vk::TransformMatrix mb;
    return a && b && a->getMatrix(ma) && b->getMatrix(mb) && ma.rows() == mb.rows() && ma.cols() == mb.cols() &&
           (ma.array() == mb.array()).all();
}

bool hasComparedMatrix(const SpectralReconstructionSpec& r)
{
    return !r.builtWithoutExamples && r.toSpectralMatrix.spectrumCount() > 0;
}

bool compareReconstructions(const SpectralReconstructionSpec& a, const SpectralReconstructionSpec& b,
             bool (CanonicalSpectralProjectionSpec::*sameKey)(const CanonicalSpectralProjectionSpec&) const)
{
    // The matrices are skipped only if neither side has one that counts. A flagged spec against an
    // unflagged one with spectra is still compared by its spectra, not by the flag.
    if ((hasComparedMatrix(a) || hasComparedMatrix(b)) && !sameSpectra(a.toSpectralMatrix, b.toSpectralMatrix))
        return false;
    // With equal sizes, finding each key of a in b is enough; no second pass from b to a is
    // needed.
    if (a.directTransforms.size() != b.directTransforms.size())
        return false;
    for (const auto& [key, transform] : a.directTransforms) {
        const auto match = b.directTransforms.find(key);
        if (match == b.directTransforms.end())
            return false;
        // find() already accepts fuzzily equivalent keys, so a match that is not the same object
        // must also pass the caller's test: isEqual or isEquivalent.
        if (match->first != key && !((*key).*sameKey)(*match->first))
            return false;
        if (!sameTransformMatrix(transform, match->second))
            return false;
    }
    return true;
}

// The grids of two spectrum arrays brought together: one onto the other
// when it is a subset, else both onto their common wavelengths.
void alignReconstructionGrids(vk::SpectrumArray& a, vk::SpectrumArray& b)
{
    const vk::CommonWavelengths common(a.wavelengths(), b.wavelengths());
    if (common.firstIsSubsetOfSecond()) {
        b = vk::resampled(b, a.wavelengths());
    } else if (common.secondIsSubsetOfFirst()) {
        a = vk::resampled(a, b.wavelengths());
    } else {
        a = vk::resampled(a, common.wavelengths());
        b = vk::resampled(b, common.wavelengths());
    }
}

// The length of dims is the rank of the dataset: one extent for the wavelengths, two for the
// values.
void writeSpectrumFloats(YmfBaseNode& node, const std::string& name, const float* values, std::vector<hsize_t> dims)
{
    node.writeDataset(name, values, H5T_NATIVE_FLOAT, sizeof(float), static_cast<int>(dims.size()), dims.data());
    node.clearDatatypeTags(name);
}

} // namespace

// Keys that KeyEqual treats as equal must have equal hashes or lookups miss them, so fuzzily
// equivalent projections need the same hash member. Two null keys are equal and both give 0.
std::size_t SpectralReconstructionSpec::KeyHash::operator()(const CanonicalKey& key) const noexcept
{
    return key ? key->hash : 0;
}

bool SpectralReconstructionSpec::KeyEqual::operator()(const CanonicalKey& a, const CanonicalKey& b) const
{
    return a == b || (a && b && a->isFuzzyEquivalent(*b));
}

SpectralReconstructionSpec::SpectralReconstructionSpec(vk::SpectrumArray matrix, bool withoutExamples)
    : toSpectralMatrix(std::move(matrix))
    , builtWithoutExamples(withoutExamples)
{
}

void SpectralReconstructionSpec::addDirectTransform(const CanonicalKey& key,
                                                    std::shared_ptr<const vk::ColorTransform> transform, bool replace)
{
    // Ignoring null here keeps null entries out of the map, which isCompatibleWithChannelCount
    // relies on when it dereferences each transform.
    if (!transform || !key)
        return;
    if (replace)
        directTransforms[key] = std::move(transform);
    else
        directTransforms.emplace(key, std::move(transform));
}

std::shared_ptr<const vk::ColorTransform> SpectralReconstructionSpec::findDirectTransform(const CanonicalKey& key) const
{
    if (!key)
        return nullptr;
    const auto found = directTransforms.find(key);
    return found == directTransforms.end() ? nullptr : found->second;
}

bool SpectralReconstructionSpec::isCompatibleWithChannelCount(std::size_t channels) const
{
    // An empty matrix sets no condition, so a spec with neither spectra nor transforms fits any
    // channel count.
    const auto spectra = static_cast<std::size_t>(toSpectralMatrix.spectrumCount());
    if (spectra != 0 && spectra != channels)
        return false;
    for (const auto& entry : directTransforms)
        if (entry.second->inputChannels() != channels)
            return false;
    return true;
}

bool SpectralReconstructionSpec::isEqual(const SpectralReconstructionSpec& other) const
{
    return compareReconstructions(*this, other, &CanonicalSpectralProjectionSpec::isEqual);
}

bool SpectralReconstructionSpec::isEquivalent(const SpectralReconstructionSpec& other) const
{
    return compareReconstructions(*this, other, &CanonicalSpectralProjectionSpec::isEquivalent);
}

bool SpectralReconstructionSpec::isSupportedByVersion(const YmfVersion& version, std::wstring* reason) const
{
    // The limit concerns direct transforms only: without them any channel count is accepted. With
    // them, the matrix must also have three spectra or none. The version only goes into the
    // message, and reason is left alone on success.
    if (directTransforms.empty() || isCompatibleWithChannelCount(3))
        return true;
    if (reason != nullptr)
        *reason = L"Ymf " + version.toWString(true) +
                  L" does not support direct transform maps for non-trichromatic color spaces.";
    return false;
}

bool SpectralReconstructionSpec::write(YmfColorSpecNode* node, bool uncache) const
{
    if (node == nullptr)
        return false;
    // Having nothing to store counts as success, and the node is not asked for its matrix. Direct
    // transforms are not written here.
    if (toSpectralMatrix.spectrumCount() == 0 || builtWithoutExamples)
        return true;
    YmfSpectrumArrayNode* matrix = node->getToSpectralMatrix(true, uncache);
    if (matrix == nullptr)
        return false;
    writeSpectrumFloats(*matrix, "Wavelengths", toSpectralMatrix.wavelengths().data(),
                {hsize_t(toSpectralMatrix.wavelengthCount())});
    writeSpectrumFloats(*matrix, "Data", toSpectralMatrix.values().data(),
                {hsize_t(toSpectralMatrix.spectrumCount()), hsize_t(toSpectralMatrix.wavelengthCount())});
    return true;
}

boost::shared_ptr<const SpectralReconstructionSpec> readSpectralReconstruction(const YmfColorSpecNode* node)
{
    if (node == nullptr)
        return nullptr;
    // A stored matrix is never flagged as built without examples, so it takes part in comparisons
    // and is written out again.
    return boost::make_shared<const SpectralReconstructionSpec>(readSpectrumArray(node->findToSpectralMatrix()), false);
}

boost::shared_ptr<const SpectralReconstructionSpec> makeSpectralReconstruction(vk::SpectrumArray toSpectralMatrix,
                                                                               bool builtWithoutExamples)
{
    return boost::make_shared<const SpectralReconstructionSpec>(std::move(toSpectralMatrix), builtWithoutExamples);
}

boost::shared_ptr<SpectralReconstructionSpec>
deriveSpectralReconstruction(const boost::shared_ptr<const CanonicalSpectralProjectionSpec>& canonical,
                             const vk::SpectrumArray& exampleSpectra, int mode)
{
    // Checked here as well as in the solver, which is not reached when the weighted response is
    // empty.
    if (mode < 0 || mode > highestReconstructionMode)
        throw std::invalid_argument("Unknown spectral reconstruction mode " + std::to_string(mode));
    if (!canonical)
        throw std::invalid_argument("spectral reconstruction without canonical projection");
    const vk::SpectrumArray& weighted = canonical->weightedResponse;
    const Eigen::VectorXf& normalization = canonical->illuminantNormalization;
    const bool examplesGiven = exampleSpectra.spectrumCount() > 0;

    vk::SpectrumArray matrix;
    if (weighted.spectrumCount() > 0) {
        // A copy, because aligning may resample it, while the direct transform further down starts
        // again from the response on its own wavelengths.
        vk::SpectrumArray w = weighted;
        vk::SpectrumArray examples;
        if (examplesGiven) {
            examples = exampleSpectra;
        } else {
            // No spectra, only a grid: the solver's built-in examples are
            // taken on the grid that W is brought onto.
            examples.resize(0, 0);
            examples.wavelengths() = vk::getRegularWavelengths(380.0f, 730.0f, 10.0f);
            examples.values().resize(0, examples.wavelengths().size());
        }
        alignReconstructionGrids(w, examples);
        // Grids without a common wavelength leave nothing to solve on, and the matrix stays empty.
        if (w.wavelengthCount() > 0) {
            // P has one row per wavelength and one column per channel, so its transpose serves as
            // the responses R.
            const Eigen::MatrixXd p =
                canonical->normalizedProjectionMatrix(vk::rectangularIntegrationMatrix(w, false)).cast<double>();
            Eigen::MatrixXd s = spectralReconstructionMatrix(w.wavelengths(), p.transpose(),
                                                             examples.values().cast<double>(), mode);
            const Eigen::MatrixXd sp = s * p;
            double d = sp.sum();
            if (normalization.size() != 0) {
                const Eigen::VectorXd n = normalization.cast<double>();
                // Sums, per channel, how much of n survives the round trip through S P; after
                // scaling these ratios average 1.
                d = ((sp * n).array() / n.array()).sum();
            }
            s *= double(s.rows()) / d;
            matrix.wavelengths() = w.wavelengths();
            matrix.values() = s.cast<float>();
        }
    }
    // Only mode 1 without given examples sets the flag; matrices from the other modes are stored
    // and compared like any other.
    auto result = boost::make_shared<SpectralReconstructionSpec>(std::move(matrix), !examplesGiven && mode == 1);

    if (weighted.spectrumCount() > 0 && canonical->channelCount() == 3 && !canonical->isStandard()) {
        Eigen::MatrixXd v = weighted.values().cast<double>();
        // normalizedProjectionMatrix takes channels as columns, hence the transposes on the way in
        // and out.
        if (normalization.size() != 0)
            v = canonical->normalizedProjectionMatrix(v.transpose().cast<float>()).cast<double>().transpose();
        // Zero rows let the solver fall back on the examples of the mode.
        Eigen::MatrixXd f(0, weighted.wavelengthCount());
        if (examplesGiven)
            f = vk::resampled(exampleSpectra, weighted.wavelengths()).values().cast<double>();
        // Rows: canonical channels, columns: X, Y, Z. Transposed, it maps a
        // channel vector to XYZ.
        const Eigen::MatrixXd xyz = reconstructedXYZMatrix(weighted.wavelengths(), v, f, mode);
        vk::MatrixT<float, 3, 3> toXYZ = KELMIRO::utils::toNormalizedMatrix3f(xyz.transpose());
        // Scales so that X + Y + Z of the normalization vector is 3: a sum of 2.4 gives the factor
        // 1.25. Without a normalization the matrix keeps its scale.
        if (normalization.size() == 3)
            toXYZ *= 3.0f / (toXYZ * Eigen::Vector3f(normalization)).sum();
        result->addDirectTransform(standardCanonicalProjection(),
                                   vk::MatrixColorTransform::makeFromTransformMatrix(toXYZ), true);
    }
    return result;
}

const boost::shared_ptr<const SpectralReconstructionSpec>& defaultSpectralReconstruction()
{
    // Built on the first call and shared from then on, so the returned reference stays valid until
    // static destruction.
    static const boost::shared_ptr<const SpectralReconstructionSpec> instance =
        boost::make_shared<const SpectralReconstructionSpec>();
    return instance;
}

const boost::shared_ptr<const SpectralReconstructionSpec>& standardSpectralReconstruction()
{
    // Created on first use, so standardCanonicalProjection() is not called during static
    // initialisation on its account. Empty examples with mode 1 set builtWithoutExamples, which
    // keeps this matrix out of written files.
    static const boost::shared_ptr<const SpectralReconstructionSpec> instance =
        deriveSpectralReconstruction(standardCanonicalProjection(), vk::SpectrumArray(), 1);
    return instance;
}

} // namespace ymf::resource
