/*
 * Converts between colour-specification objects and their nodes in a Ymf file, with the file's
 * cache in between. Reading asks the cache first, then builds a spectral object from the
 * wavelengths or a non-spectral one from projection, reconstruction and colour matrices. Writing
 * goes the other way: it looks for a node that already holds an equivalent specification, using
 * the same read path to compare, and creates or rewrites a node only if needed. Both directions
 * share the rule that a node's name is the specification's name, optionally followed by an
 * underscore and a number.
 */
#include "ymf/colorspec/ColorSpecStorage.h"

#include "vk/base/Utf8.h"
#include "vk/color/MatrixColorTransform.h"
#include "ymf/colorspec/ColorSpaces.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/ColorSpecTransforms.h"
#include "ymf/colorspec/NonSpectralColorSpec.h"
#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/colorspec/SpectralProjectionSpec.h"
#include "ymf/colorspec/SpectralReconstructionSpec.h"
#include "ymf/core/NodeNames.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/YmfLogger.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/YmfResourceNode.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>
#include <hdf5.h>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

namespace ymf::resource {

namespace {

const std::string wavelengthsName = "Wavelengths";
const std::string xyzMatrixName = "XYZ";
// Far more wavelengths than any instrument samples; a larger declared count
// comes from a damaged or hostile file and is not allocated.
constexpr hsize_t largestWavelengthCount = hsize_t{1} << 20;
// Tolerance of vk::fuzzy_equal (about 0.0012 in x and y).
constexpr double colorSpaceTolerance = 10000.0;

void warnAboutStorage(const std::string& text)
{
    BOOST_LOG_SEV(logger(), base::logging::ESeverity::warning) << text;
}

// Undoes the suffix that writeToFile appends, by cutting at the first underscore: "custom_1" gives
// "custom". Without an underscore, find returns npos and substr keeps the whole name.
std::string specNameOfNode(const std::string& nodeName)
{
    return nodeName.substr(0, nodeName.find('_'));
}

// Copies the nine values in memory order without transposing, so the result has the layout in
// which the file keeps them.
vk::MatrixT<float, 3, 3> matrixOf(const ColorMatrix& values)
{
    vk::MatrixT<float, 3, 3> matrix;
    std::copy(values.begin(), values.end(), matrix.data());
    return matrix;
}

// Exact comparison without tolerance; a transform that cannot supply a matrix counts as different.
bool sameElements(const vk::MatrixColorTransform& transform, const vk::MatrixT<float, 3, 3>& matrix)
{
    float stored[9];
    return transform.getMatrix(stored) && std::equal(stored, stored + 9, matrix.data());
}

// Compares only the chromaticities the two matrices imply, so a common scale factor does not
// matter. A red channel of (0.5, 0.25, 0.05) has x = 0.5 / 0.8 = 0.625, and doubling all values
// leaves that ratio unchanged.
bool sameColorSpace(const vk::MatrixColorTransform& transform, const vk::MatrixT<float, 3, 3>& matrix)
{
    vk::MatrixT<float, 3, 3> stored;
    if (!transform.getMatrix(stored))
        return false;
    try {
        return vk::fuzzy_equal(vk::ColorSpace::fromMatrixToXYZ(stored), vk::ColorSpace::fromMatrixToXYZ(matrix),
                               colorSpaceTolerance);
    } catch (const std::invalid_argument&) {
        // A matrix without chromaticities defines no colour space to agree on.
        return false;
    }
}

bool isSystemMatrixName(const std::string& name)
{
    return boost::iequals(name, "system") || boost::iequals(name, "cRGB") || boost::iequals(name, "ccRGB");
}

// Sorts one named matrix into the system slot or the XYZ slot. The first matrix to reach a slot
// stays there; a later one is only checked against it and at most causes a warning, so the order
// of calls decides which one wins.
void interpretColorMatrix(std::shared_ptr<const vk::MatrixColorTransform>& xyzTransform,
                          std::shared_ptr<const vk::MatrixColorTransform>& systemTransform, const std::string& name,
                          const ColorMatrix& values, const std::string& prefix)
{
    vk::MatrixT<float, 3, 3> matrix = matrixOf(values);
    // System names are tested before the name is parsed as a colour space, as otherwise they would
    // have to pass parseColorSpace. The target of such a matrix is not known, so only an exact
    // match counts as consistent.
    if (isSystemMatrixName(name)) {
        if (!systemTransform)
            systemTransform = vk::MatrixColorTransform::makeFromTransformMatrix(matrix);
        else if (!sameElements(*systemTransform, matrix))
            warnAboutStorage(prefix + "Color matrix '" + name
                             + "': Inconsistent redefinition of system color matrix. Ignored.");
        return;
    }
    // The comparison ignores case, so "xyz" also skips the parsing and is taken as leading
    // directly to XYZ.
    if (!boost::iequals(name, xyzMatrixName)) {
        const std::optional<TrichromaticColorSpace> space = parseColorSpace(name, true);
        if (!space) {
            warnAboutStorage(prefix + "Color matrix name '" + name + "' unknown. Ignored.");
            return;
        }
        // The stored matrix leads into the named space; go on to XYZ.
        if (!vk::fuzzy_equal(space->colorSpace, colorSpaceXYZ().colorSpace, colorSpaceTolerance))
            multiplyInStorageOrder(matrix, space->toXYZ);
    }
    // The exact test is needed beside the chromaticity test: for matrices without chromaticities
    // sameColorSpace returns false even when both are identical. The tolerant test in turn accepts
    // matrices that differ by rounding after the product with toXYZ.
    if (!xyzTransform)
        xyzTransform = vk::MatrixColorTransform::makeFromTransformMatrix(matrix);
    else if (!sameElements(*xyzTransform, matrix) && !sameColorSpace(*xyzTransform, matrix))
        warnAboutStorage(prefix + "Color matrix '" + name
                         + "': Inconsistent definition w.r.t. XYZ color matrix. Ignored.");
}

// Returns an object even when the wavelengths cannot be read; it then has none, and the caller has
// to ask the specification itself whether it is valid.
boost::shared_ptr<const ColorSpec> readSpectral(const YmfColorSpecNode& node, const std::string& name)
{
    std::vector<float> wavelengths;
    // The declared size is checked before any read, and the short circuit below keeps
    // readFloatArray from running on a size above 2^20 = 1048576.
    const bool plausible = node.datasetSize(wavelengthsName) <= largestWavelengthCount;
    if (!plausible || !readFloatArray(&node, wavelengthsName, wavelengths)) {
        warnAboutStorage("Invalid spectral color spec '" + node.getName()
                         + "' encountered in Ymf file: Missing wavelengths specification.");
        // Drops whatever a failed read may have left behind, so the result does not depend on how
        // far it got.
        wavelengths.clear();
    }
    return boost::make_shared<const SpectralColorSpec>(name, wavelengths);
}

// Builds the specification in order of dependency: the matrices come first because the projection
// is read with xyzTransform as an input, and the reconstruction is then checked against the
// projection's channel count.
boost::shared_ptr<const ColorSpec> readNonSpectral(const YmfColorSpecNode& node, const std::string& name,
                                                   bool withDefaultReconstruction)
{
    std::shared_ptr<const vk::MatrixColorTransform> xyzTransform;
    std::shared_ptr<const vk::MatrixColorTransform> systemTransform;
    std::map<std::string, ColorMatrix> matrices;
    if (node.readColorMatrices(matrices))
        interpretColorMatrices(xyzTransform, systemTransform, matrices, "Ymf color spec '" + node.getName() + "': ");

    const boost::shared_ptr<const SpectralProjectionSpec> projection = readSpectralProjection(&node, xyzTransform);
    boost::shared_ptr<const SpectralReconstructionSpec> reconstruction = readSpectralReconstruction(&node);
    if (!projection || !projection->canonical || !reconstruction)
        return {};

    // A reconstruction of the wrong size is replaced by an empty one, so the projection stays
    // usable. An empty one also lets the default reconstruction step in at the end, if the caller
    // asked for it.
    if (!reconstruction->isCompatibleWithChannelCount(projection->channelCount())) {
        warnAboutStorage(
            "Invalid color spec '" + node.getName()
            + "' encountered in Ymf file: Mismatch between number of primaries and size of to-spectral matrix.");
        reconstruction = boost::make_shared<const SpectralReconstructionSpec>();
    }

    if (projection->channelCount() == 3 && projection->inverseTransform) {
        if (xyzTransform && !projection->canonical->isStandard()) {
            // Values of this space reach XYZ by the stored matrix; keep that
            // as the direct way from the canonical channels.
            auto extended = boost::make_shared<SpectralReconstructionSpec>(*reconstruction);
            // Works on a copy because the reconstruction read from the node is held as const. The
            // composed transform first goes from the canonical channels back to this space's own
            // channels and then by the stored matrix to XYZ.
            extended->addDirectTransform(standardCanonicalProjection(),
                                         vk::ColorTransform::compose(projection->inverseTransform, xyzTransform), true);
            reconstruction = extended;
        }
        // An identity system matrix changes no values, so it is passed over without a warning.
        if (systemTransform && !systemTransform->isIdentityTransform())
            warnAboutStorage("Ymf color spec '" + node.getName()
                             + "': Unexpected system color matrix encountered (target color space unknown). Ignored.");
    }

    boost::shared_ptr<const ColorSpec> spec
        = boost::make_shared<const NonSpectralColorSpec>(name, projection, reconstruction);
    if (withDefaultReconstruction && !spec->hasSpectralReconstruction(false))
        spec = spec->withDefaultSpectralReconstruction(1);
    return spec;
}

} // namespace

boost::shared_ptr<const ColorSpec> readColorSpec(YmfFile* file, const std::string& key, const YmfColorSpecNode* node,
                                                 bool withDefaultReconstruction)
{
    if (file == nullptr)
        return {};
    // A cache hit is answered without looking at the node. If it lacks a reconstruction the caller
    // wants, the completed object replaces the cached one, so later readers of this key receive it
    // too.
    if (boost::shared_ptr<const ColorSpec> cached = file->findCachedColorSpec(key)) {
        if (withDefaultReconstruction && !cached->hasSpectralReconstruction(false)) {
            cached = cached->withDefaultSpectralReconstruction(1);
            file->cacheColorSpec(key, cached);
        }
        return cached;
    }
    // The cast yields null both for a missing path and for a node of another kind, and the check
    // below covers the two together.
    if (node == nullptr)
        node = dynamic_cast<const YmfColorSpecNode*>(file->getNodeAtPath(key));
    if (node == nullptr)
        return {};

    const std::string name = specNameOfNode(node->getName());
    // Spectral specifications leave before the caching step, so reading such a node twice can
    // build two separate objects. The request for a default reconstruction has no effect on this
    // path.
    if (node->getType() == ColorSpecType::Spectral)
        return readSpectral(*node, name);
    boost::shared_ptr<const ColorSpec> spec = readNonSpectral(*node, name, withDefaultReconstruction);
    // Only successful reads are cached; after a failure the next call reads the node again.
    if (spec)
        file->cacheColorSpec(key, spec);
    return spec;
}

boost::shared_ptr<const ColorSpec> readColorSpecOfNode(const YmfColorSpecNode* node, bool withDefaultReconstruction)
{
    if (node == nullptr)
        return {};
    return readColorSpec(node->getFile(), node->getPath(), node, withDefaultReconstruction);
}

vk::MatrixT<float, 3, 3> readTrichromaticColorSpace(const YmfColorSpecNode* node, const ColorSpec& target)
{
    // No default reconstruction is requested, as only a transform matrix is wanted from the
    // specification.
    const boost::shared_ptr<const ColorSpec> spec = readColorSpecOfNode(node, false);
    if (!spec)
        return vk::MatrixT<float, 3, 3>::Identity();
    return trichromaticTransformMatrix(*spec, target);
}

void interpretColorMatrices(std::shared_ptr<const vk::MatrixColorTransform>& xyzTransform,
                            std::shared_ptr<const vk::MatrixColorTransform>& systemTransform,
                            const std::map<std::string, ColorMatrix>& matrices, const std::string& messagePrefix)
{
    // Both results are cleared first, so callers can reuse the same pointers without results of an
    // earlier call taking part in the consistency checks.
    xyzTransform.reset();
    systemTransform.reset();
    // The map lookup is case-sensitive: only the exact "XYZ" gets precedence and becomes the
    // reference for the rest. An entry "xyz" waits for the loop below and is checked against it.
    const auto xyz = matrices.find(xyzMatrixName);
    if (xyz != matrices.end())
        interpretColorMatrix(xyzTransform, systemTransform, xyz->first, xyz->second, messagePrefix);
    for (auto entry = matrices.begin(); entry != matrices.end(); ++entry)
        if (entry != xyz)
            interpretColorMatrix(xyzTransform, systemTransform, entry->first, entry->second, messagePrefix);
}

// ---- writing ------------------------------------------------------------------

YmfColorSpecNode* ColorSpec::writeToFile(YmfFile* file, const YmfVersion& version) const
{
    if (file == nullptr)
        return nullptr;
    // A known node is returned without rewriting unless its version is above the one the caller
    // accepts; in that case the search below looks for or creates another node.
    if (YmfColorSpecNode* cached = getNode(file); cached != nullptr && !(cached->getVersion() > version))
        return cached;

    std::wstring reason;
    // Checked before getColorSpecs(true), which may create the collection, so that a refused
    // specification leaves the file without an empty one.
    if (!isSupportedByVersion(version, &reason)) {
        warnAboutStorage("Color spec '" + getName() + "' not written to Ymf file: " + vk::toUtf8Replacing(reason));
        return nullptr;
    }
    auto* collection = file->getColorSpecs(true);
    if (collection == nullptr)
        return nullptr;

    // The first node of this name or a suffixed one that holds an equivalent
    // specification is reused; links of resources to it stay valid.
    YmfColorSpecNode* node = nullptr;
    // Separates two kinds of match: an equivalent node is reused, but only an equal one is left
    // unwritten.
    bool equal = false;
    std::string candidate = getName();
    // Tries "custom", then "custom_1", "custom_2" and so on, and stops at the first name without a
    // colour-spec node. That name is left in candidate for the creation below, so the candidate
    // must not change after the break.
    for (std::uint64_t index = 1;; ++index) {
        auto* existing = dynamic_cast<YmfColorSpecNode*>(collection->getChild(candidate));
        if (existing == nullptr)
            break;
        // Nodes above the accepted version are passed over without being read, and the search
        // moves on to the next suffix.
        if (!(existing->getVersion() > version)) {
            const boost::shared_ptr<const ColorSpec> stored = readColorSpec(file, existing->getPath(), existing, false);
            if (stored && stored->isEquivalent(*this)) {
                node = existing;
                equal = stored->isEqual(*this);
                break;
            }
        }
        candidate = getName() + "_" + indexToString(index);
    }

    if (node == nullptr) {
        node = collection->createChild<YmfColorSpecNode>(candidate, false);
        if (node == nullptr)
            return nullptr;
    }
    // Reached with a new node or with one that is equivalent but not equal. The version is set
    // after write, once the content it has to cover is in place.
    if (!equal) {
        if (!write(node))
            return nullptr;
        node->setVersion(node->requiredFileVersion(), false, false);
    }
    // Later reads of this path get this very object instead of a rebuilt one. Since
    // shared_from_this is used, the specification must already be owned by a shared pointer.
    file->cacheColorSpec(node->getPath(), boost::static_pointer_cast<const ColorSpec>(shared_from_this()));
    return node;
}

// Writes the type even without wavelengths, so the node still reads back as spectral. An old
// dataset is removed in that case; otherwise a reused node would keep wavelengths this object does
// not have.
bool SpectralColorSpec::write(YmfColorSpecNode* node) const
{
    node->writeString("Type", ColorSpecType(ColorSpecType::Spectral).wstring());
    if (wavelengths.size() == 0) {
        node->removeDataset(wavelengthsName);
        return true;
    }
    const hsize_t dims[1] = {static_cast<hsize_t>(wavelengths.size())};
    node->writeDataset(wavelengthsName, wavelengths.data(), H5T_NATIVE_FLOAT, sizeof(float), 1, dims);
    node->clearDatatypeTags(wavelengthsName);
    return true;
}

// A node without "Type" reads as non-spectral, so the entry is removed rather than set, which also
// covers a node that carried one before. The projection is written first, and if it fails the
// reconstruction is not attempted.
bool NonSpectralColorSpec::write(YmfColorSpecNode* node) const
{
    node->removeDataset("Type");
    if (!projection->write(node, false) || !reconstruction->write(node, false))
        return false;
    if (channelCount() == 3) {
        // A space given by its matrix alone reads that matrix back as its
        // linear transform: stored as given, it compares equal again, where
        // the matrix recomputed towards XYZ differed by rounding and each
        // save after reopening added another node.
        const bool byMatrixAlone = !projection->hasChromaticities() && projection->canonical
            && projection->canonical->isStandard() && projection->linearTransform;
        const std::shared_ptr<const vk::ColorTransform> toXYZ
            = byMatrixAlone ? projection->linearTransform : transformToProjection(*projectionXYZ(), 1);
        // The XYZ matrix is stored only for three channels and only if the transform can be
        // expressed as a matrix; otherwise the step is skipped and the write still succeeds.
        YmfColorSpecNode::ColorMatrix matrix{};
        if (toXYZ && toXYZ->getMatrix(matrix.data()))
            node->setColorMatrix(xyzMatrixName, matrix, true, false);
    }
    return true;
}

} // namespace ymf::resource
