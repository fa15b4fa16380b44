/*
 * Copies, lists, releases and measures a set of shared texture pointers, and fills such a set from
 * a stored material. The mask-driven methods and the release walk one table that ties a mask bit
 * and a name to a pointer, so a channel left out of it would be passed over by them. Reading goes
 * from file to material to representation, compares declared sizes with the targets, and then
 * moves the loaded maps one by one into textures the caller has allocated. The first required map
 * that fails ends the read, and maps filled before it keep their new contents.
 */
#include "fitting/svbrdffitting/ParameterMaps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "brdf/Svbrdf.h"
#include "fitting/svbrdffitting/FittingDataHelpers.h"
#include "utils/logging/Logger.h"
#include "ymf/core/NodeNames.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/YmfResourceNode.h"

#include <boost/log/sources/record_ostream.hpp>

namespace KELMIRO::fitting::svbrdffitting {

namespace {

// A map is read only into a target of its own size (or as one uniform
// value), so stored data declaring more values than the largest target can
// never be used. It is refused before the representation is loaded: loading
// allocates what a dataset declares, and a compressed dataset may declare
// about a thousand times what the file stores.
bool storedDataFitsTargets(const ymf::YmfRepresentationNode& node, std::uint64_t largestTarget)
{
    std::vector<ymf::YmfResourceNode*> resources;
    ymf::YmfRepresentationNode::collectInputResources(&node, resources);
    std::vector<std::string> datasets;
    for (const ymf::YmfResourceNode* resource : resources) {
        resource->getDatasetNames(datasets, false);
        for (const std::string& dataset : datasets) {
            const std::uint64_t declared = resource->datasetSize(dataset);
            // An equal count passes. With a 512 x 512 target of three channels the limit is 786432
            // values.
            if (declared <= largestTarget)
                continue;
            BOOST_LOG_SEV(KELMIRO::logger(), ::base::logging::ESeverity::error)
                << "Resource \"" << resource->getResourcePath() << "\" declares " << declared << " values in \""
                << dataset << "\", more than the largest map it can be read into (" << largestTarget
                << "): not read";
            return false;
        }
    }
    return true;
}

template <class T>
using StepFittingData = ParameterMaps<T>;

// The channels with their names, in the order copyTo handles them.
template <class T>
struct ChannelMember
{
    int bit;
    const char* name;
    // A pointer to member rather than a texture, so that one table entry can address the same
    // channel in two different sets, as copyTo does.
    typename ParameterMaps<T>::TexturePtr StepFittingData<T>::*member;
};

template <class T>
const std::array<ChannelMember<T>, 14>& channelsInCopyOrder()
{
    using D = StepFittingData<T>;
    // Built once, on first use. The order of the rows is the copy order, and it decides which
    // channels are already copied when a later one throws. The names become map keys in
    // namedTextures, so they must stay distinct.
    static const std::array<ChannelMember<T>, 14> channels{{
        {D::ERROR, "error", &D::error},
        {D::NORMAL, "normal", &D::normal},
        {D::DIFFUSE, "diffuse", &D::diffuse},
        {D::SPECULAR, "specular", &D::specular},
        {D::LOBE, "lobe", &D::lobe},
        {D::ANISOROT, "anisorot", &D::anisorot},
        {D::FRESNEL, "fresnel", &D::fresnel},
        {D::SHEEN, "sheen", &D::sheen},
        {D::SHEEN_LOBE, "sheen-lobe", &D::sheenLobe},
        {D::CC_NORMAL, "cc-normal", &D::ccNormal},
        {D::CC_IOR, "cc-ior", &D::ccIor},
        {D::BOUNDS, "bounds", &D::bounds},
        {D::STATS, "stats", &D::stats},
        {D::ALPHA, "alpha", &D::alpha},
    }};
    return channels;
}

int fittingDataSemantic(ymf::ResourceSemantic s)
{
    return ymf::semanticIndex(s);
}

// Colour times alpha; a one-channel alpha of the colour's size scales every
// channel of its texel, any other alpha must match the colour exactly.
void premultiplyByAlpha(FloatTexture& colour, const FloatTexture& alpha)
{
    // The per-texel path needs a one-channel alpha, a colour of several channels and equal width,
    // height and depth. Everything else, one-channel colours included, goes through the plain
    // multiply.
    if (alpha.channels() != 1 || colour.channels() == 1 || colour.isEmpty() || alpha.width() != colour.width()
        || alpha.height() != colour.height() || alpha.depth() != colour.depth()) {
        colour.multiply(alpha);
        return;
    }
    const std::uint64_t texels = colour.width() * colour.height() * colour.depth();
    const std::uint64_t channels = colour.channels();
    // The channels of a texel lie next to each other: with three channels, texel 2 owns values 6,
    // 7 and 8, and they are all scaled by alpha value 2.
    for (std::uint64_t t = 0; t < texels; ++t)
        for (std::uint64_t c = 0; c < channels; ++c)
            colour.data()[t * channels + c] *= alpha.data()[t];
}

} // namespace

template <class T>
void ParameterMaps<T>::copyTo(ParameterMaps& target, int channelMask, const KELMIRO::utils::Texture<T>* mask,
                              float threshold) const
{
    // Copied even when the mask selects no channel.
    target.iteration = iteration;
    for (const ChannelMember<T>& channel : channelsInCopyOrder<T>())
        if ((channelMask & channel.bit) != 0)
            copyTextureMasked(this->*channel.member, target.*channel.member, mask, threshold);
}

template <class T>
std::map<std::string, typename ParameterMaps<T>::TexturePtr>
ParameterMaps<T>::namedTextures(int channelMask) const
{
    std::map<std::string, TexturePtr> named;
    // A null pointer is entered too, so the number of entries depends on the mask alone and not on
    // which channels are in use.
    for (const ChannelMember<T>& channel : channelsInCopyOrder<T>())
        if ((channelMask & channel.bit) != 0)
            named.emplace(channel.name, this->*channel.member);
    return named;
}

template <class T>
std::vector<typename ParameterMaps<T>::TexturePtr> ParameterMaps<T>::textures(int channelMask) const
{
    std::vector<TexturePtr> list;
    // std::map iterates by key, so the result starts with "alpha", "anisorot", "bounds" and not in
    // table order. The pointers share ownership with this set.
    for (auto& [name, texture] : namedTextures(channelMask))
        list.push_back(texture);
    return list;
}

template <class T>
void ParameterMaps<T>::releaseTextures()
{
    // Resetting gives up this set's share; a texture that another set also holds stays alive
    // there.
    for (const ChannelMember<T>& channel : channelsInCopyOrder<T>())
        if (channel.bit != BOUNDS && channel.bit != STATS)
            (this->*channel.member).reset();
    iteration = 0;
    // Swapping with an empty vector also gives back the memory, which clear() would keep.
    std::vector<std::pair<std::int32_t, std::int32_t>>().swap(debugPixels);
}

template <class T>
void ParameterMaps<T>::normalizeNormals()
{
    normalizeNormalTexture(normal);
    normalizeNormalTexture(ccNormal);
}

template <class T>
double ParameterMaps<T>::rmse(double& minimum, double& maximum) const
{
    // Set before the early returns, so that the caller reads zeros and not stale values when there
    // is no valid error.
    minimum = 0.0;
    maximum = 0.0;
    // A root mean square cannot be negative, so -1 is unmistakable as "no result".
    if (!error || error->elementCount() == 0)
        return -1.0;
    double sum = 0.0;
    // Starts at the largest double so that the first valid value replaces it. The maximum can
    // start at 0, because negative values are skipped below.
    double lowest = std::numeric_limits<double>::max();
    double highest = 0.0;
    std::uint64_t count = 0;
    const T* values = error->data();
    for (std::uint64_t i = 0, n = error->elementCount(); i < n; ++i) {
        const T v = values[i];
        // NaN and infinity fail the first test. Skipped values do not enter the count either, so
        // they do not dilute the mean.
        if (!std::isfinite(v) || v < 0)
            continue;
        ++count;
        sum += static_cast<double>(v * v);
        lowest = std::min<double>(lowest, v);
        highest = std::max<double>(highest, v);
    }
    if (count == 0)
        return -1.0;
    minimum = lowest;
    maximum = highest;
    // Errors {3, 4, infinity} give sqrt((9 + 16) / 2), about 3.54, with minimum 3 and maximum 4.
    return std::sqrt(sum / static_cast<double>(count));
}

// The key is the position of the channel's bit in the mask: ERROR is 1024, which is 1 shifted by
// 10, so its key is 10. Look keys up with find, as 12 has no entry and at() would throw for it.
template <class T>
const std::map<int, std::pair<std::wstring, std::wstring>> ParameterMaps<T>::channelTags{
    {0, {L"Clear coat normal", L"CCN"}},
    {1, {L"Clear coat IOR", L"CCIOR"}},
    {2, {L"Normal", L"N"}},
    {3, {L"Anisotropy rotation", L"AR"}},
    {4, {L"Diffuse coefficient", L"D"}},
    {5, {L"Specular coefficient", L"S"}},
    {6, {L"Specular lobe parameters", L"L"}},
    {7, {L"Fresnel parameter", L"F0"}},
    {8, {L"Sheen coefficient", L"SH"}},
    {9, {L"Sheen lobe parameters", L"SHL"}},
    {10, {L"Fitting error", L"ERR"}},
    {11, {L"Optimizer bounds", L"BNDS"}},
    {13, {L"Alpha opacity", L"ALPHA"}},
};

template <class T>
bool ParameterMaps<T>::readFromYmf(const std::wstring& path, const std::wstring& materialName, int representation,
                                   bool premultiplyAlpha)
{
    using S = ymf::ResourceSemantic;
    // Declared first, so that the svbrdf's nodes are gone before it closes.
    ymf::YmfFile file(path, false, true, true);
    if (!file.isOpen())
        return false;
    // A failed read may have made a part look absent or malformed, or left
    // a map zero: it explains whatever the read found.
    bool read = false;
    // The work sits in a lambda so that its many early returns meet at one place, where the file
    // is asked about failed reads before the result is handed out.
    try {
        read = [&] {
            ymf::YmfMaterialNode* material = materialName.empty()
                ? file.getMaterialByIndex(0, false)
                : file.getMaterial(ymf::escapeNodeName(materialName));
            if (material == nullptr || representation < 0
                || static_cast<std::uint64_t>(representation) >= material->numRepresentations())
                return false;
            const ymf::YmfRepresentationNode* node
                = material->getRepresentation(static_cast<std::uint64_t>(representation));
            if (node == nullptr)
                return false;
            // Stays 0 when the caller supplied none of these textures, and then a dataset
            // declaring even one value is refused. The error, bounds and statistics maps are left
            // out because nothing is read into them.
            std::uint64_t largestTarget = 0;
            for (const TexturePtr& target :
                 {diffuse, specular, normal, lobe, fresnel, sheen, sheenLobe, alpha, ccNormal, ccIor, anisorot})
                if (target)
                    largestTarget = std::max<std::uint64_t>(largestTarget, target->elementCount());
            if (!storedDataFitsTargets(*node, largestTarget))
                return false;

            brdf::svbrdf maps;
            maps.normalizeFresnelOnLoad = true;
            maps.loadFromRepresentationNode(node, nullptr);

            // The order counts on failure: if the specular map cannot be read, the diffuse texture
            // has been filled already.
            if (!readParameterTexture(diffuse, &maps, fittingDataSemantic(S::DiffuseColor))
                || !readParameterTexture(specular, &maps, fittingDataSemantic(S::SpecularColor)))
                return false;
            // The specular normal is a fallback, tried when the ordinary normal map could not be
            // read; the read fails if neither works.
            if (!readParameterTexture(normal, &maps, fittingDataSemantic(S::Normal))
                && !readParameterTexture(normal, &maps, fittingDataSemantic(S::SpecularNormal)))
                return false;
            if (!readParameterTexture(lobe, &maps, fittingDataSemantic(S::Lobes)))
                return false;
            if (maps.modelInfo.fresnel && !readParameterTexture(fresnel, &maps, fittingDataSemantic(S::Fresnel)))
                return false;
            if (maps.modelInfo.hasSheen
                && (!readParameterTexture(sheen, &maps, fittingDataSemantic(S::SheenColor))
                    || !readParameterTexture(sheenLobe, &maps, fittingDataSemantic(S::SheenLobes))))
                return false;
            // Alpha is optional on the caller's side: without an alpha texture the stored one is
            // ignored and the read goes on, leaving the diffuse colour unmultiplied.
            if (maps.hasAlpha() && alpha) {
                if (!readParameterTexture(alpha, &maps, fittingDataSemantic(S::Alpha)))
                    return false;
                // Has to come after both reads, since it changes the diffuse values in place using
                // the alpha just loaded.
                if (premultiplyAlpha)
                    premultiplyByAlpha(*diffuse, *alpha);
            }
            if (maps.hasCoatingParameters()
                && (!readParameterTexture(ccNormal, &maps, fittingDataSemantic(S::ClearCoatNormal))
                    || !readParameterTexture(ccIor, &maps, fittingDataSemantic(S::ClearCoatIor))))
                return false;
            if (maps.modelInfo.anisotropic)
                return readParameterTexture(anisorot, &maps, fittingDataSemantic(S::AnisotropicRotation));
            return true;
        }();
    } catch (...) {
        // If a file read failed, that error replaces the one in flight, being its likely cause.
        // Otherwise the original exception goes on unchanged.
        file.throwIfReadFailed();
        throw;
    }
    file.throwIfReadFailed();
    return read;
}

// The template bodies live in this file, so another value type needs its own instantiation here to
// link.
template class ParameterMaps<float>;

} // namespace KELMIRO::fitting::svbrdffitting
