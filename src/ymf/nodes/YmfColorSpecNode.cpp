/*
 * Stores a colour specification as HDF5 data below one node: matrices, chromaticities and
 * tristimulus texts in plain child nodes, spectral data in children of their own classes. The
 * setters share one path: they drop the file's cached specification if asked, fetch the child,
 * write, and then query the node to learn whether the write took effect. Readers look children up
 * without creating them, and a child of the wrong class counts as absent. The type is decided from
 * the stored text together with the node's version, whereas the version a node requires follows
 * from the text alone.
 */
#include "ymf/nodes/YmfColorSpecNode.h"

#include "ymf/core/YmfFile.h"
#include "ymf/core/YmfVersion.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/YmfDataNodes.h"

#include <H5Tpublic.h>

namespace ymf {

namespace {

using resource::CIEIlluminant;
using resource::CIEObserver;
using resource::ColorSpecType;
using resource::TristimulusMethod;

// These names are the layout on disk, so changing one cuts the code off from data in existing
// files.
const std::string colorMatricesName = "com.vemko.ColorMatrices";
const std::string chromaticitiesName = "com.vemko.Chromaticities";
const std::string tristimulusSpecName = "com.vemko.TristimulusSpec";
const std::string spectralSpecName = "com.vemko.SpectralSpec";
// Used for lookup alone; a new child gets the current name.
const std::string olderSpectralSpecName = "SpectralSpec";
const std::string toSpectralMatrixName = "ToSpectralMatrix";
const std::string spectralResponseName = "com.vemko.SpectralResponse";
const std::string lightSpectrumName = "com.vemko.LightSpectrum";
// A dataset of the node itself, unlike the names above, which are children.
const std::string wavelengthsName = "Wavelengths";

// A child of another class gives null, the same answer as a null lookup, so callers cannot tell
// the two apart.
template <class T>
T* childOfClass(const YmfBaseNode& node, const std::string& name)
{
    // Looking a child up may open it in a lazy file; the node stays the same.
    return dynamic_cast<T*>(const_cast<YmfBaseNode&>(node).getChild(name));
}

// With create set, a child of another class that already has the name gives way to a new one;
// without it, that child stays and the answer is null.
template <class T>
T* getOrCreateChild(YmfBaseNode& node, const std::string& name, bool create)
{
    if (T* child = childOfClass<T>(node, name))
        return child;
    return create ? node.createChild<T>(name, true) : nullptr;
}

// The plain children are accepted as any regular node; one of another class
// is replaced by an empty one.
YmfRegularNode* getOrCreatePlainChild(YmfBaseNode& node, const std::string& name)
{
    if (auto* child = childOfClass<YmfRegularNode>(node, name))
        return child;
    // A null from the creation passes through the cast, and the setters turn it into false.
    return dynamic_cast<YmfRegularNode*>(node.createChild(name, YmfRegularNode::typeName(), true));
}

// Whether a float dataset of `count` values is stored; the core refuses
// writes on a read-only file without telling the caller, and an earlier
// dataset of the name may still be there.
bool storedFloats(const YmfBaseNode& node, const std::string& name, hsize_t count)
{
    // The number of values is compared, not their contents: 2 for a chromaticity, 9 for a 3 x 3
    // matrix.
    return !node.isReadOnly() && node.datasetSize(name) == count;
}

bool writeChromaticity(YmfBaseNode& node, const std::string& name, const YmfColorSpecNode::Chromaticity& xy)
{
    const hsize_t dims[1] = {2};
    node.writeDataset(name, xy.data(), H5T_NATIVE_FLOAT, sizeof(float), 1, dims);
    node.clearDatatypeTags(name);
    return storedFloats(node, name, 2);
}

// Until the child is found, xy is left alone, so with no usable child the caller keeps the values
// passed in.
bool readChromaticity(const YmfBaseNode& node, const std::string& name, YmfColorSpecNode::Chromaticity& xy)
{
    if (!node.hasChild(chromaticitiesName))
        return false;
    const auto* chromaticities = childOfClass<YmfRegularNode>(node, chromaticitiesName);
    return chromaticities != nullptr && chromaticities->readFloatData(name, xy.data(), 2);
}

// Serves all three tristimulus setters, which differ in dataset name and enumeration. For an empty
// value success means that nothing is stored under the name, so a missing child or dataset answers
// true even on a read-only file.
template <class Enumeration>
bool setTristimulusValue(YmfColorSpecNode& node, const std::string& name, const Enumeration& value, bool invalidate)
{
    if (invalidate)
        node.uncache();
    if (value.empty()) {
        auto* tristimulus = childOfClass<YmfRegularNode>(node, tristimulusSpecName);
        if (tristimulus == nullptr || !tristimulus->hasDataset(name))
            return true;
        tristimulus->removeDataset(name);
        return !tristimulus->isReadOnly() && !tristimulus->hasDataset(name);
    }
    // Comes after the branch for empty values, so that clearing a setting cannot create the child.
    YmfRegularNode* tristimulus = getOrCreatePlainChild(node, tristimulusSpecName);
    if (tristimulus == nullptr)
        return false;
    tristimulus->writeString(name, value.wstring());
    // Presence alone would also be true for a text stored earlier, hence the check for a read-only
    // file.
    return !tristimulus->isReadOnly() && tristimulus->hasDataset(name);
}

// A text that matches no listed value still gives a non-empty result that carries the text.
template <class Enumeration>
Enumeration getTristimulusValue(const YmfColorSpecNode& node, const std::string& name)
{
    const auto* tristimulus = childOfClass<YmfRegularNode>(node, tristimulusSpecName);
    if (tristimulus == nullptr)
        return {};
    return Enumeration(tristimulus->readWideStringOr(name, std::wstring()));
}

} // namespace

// The cache is keyed by the node's path. A node without a file has nothing to drop.
void YmfColorSpecNode::uncache()
{
    if (YmfFile* owner = getFile())
        owner->uncacheColorSpec(getPath());
}

ColorSpecType YmfColorSpecNode::readType(const ColorSpecType& defaultType) const
{
    std::wstring text;
    // The return value separates an absent "Type" from an empty one; a test of the text would
    // treat both alike and apply the default to an empty text.
    if (!readWideString("Type", text))
        return defaultType.empty() ? ColorSpecType(ColorSpecType::NonSpectral) : defaultType;
    // An empty text gives the empty value.
    return ColorSpecType(text);
}

ColorSpecType YmfColorSpecNode::getType() const
{
    // A node without a version goes straight to the stored text. With one, 1.5.0 and "Spectral"
    // gives NonSpectral, 1.6.0 with three wavelengths gives Spectral even if the text says
    // "NonSpectral", and 1.6.1 follows the text.
    if (hasVersion()) {
        const YmfVersion stored = getVersion();
        if (stored < minimumVersionFor(spectralColorSpecFeature)) {
            // Before 1.6.1 "Type" was not written reliably; 1.6.0 marked a
            // spectral specification by its wavelengths alone.
            const bool spectral = stored == YmfVersion{1, 6, 0} && datasetSize(wavelengthsName) > 0;
            return spectral ? ColorSpecType::Spectral : ColorSpecType::NonSpectral;
        }
    }
    return readType();
}

// Asks readType and not getType, so the version already on the node has no influence. A 1.5.0 node
// with the text "Spectral" requires 1.6.1 although getType calls it non-spectral.
YmfVersion YmfColorSpecNode::requiredFileVersion() const
{
    if (readType() == ColorSpecType::Spectral)
        return minimumVersionFor(spectralColorSpecFeature);
    return YmfVersion{1, 0, 0};
}

bool YmfColorSpecNode::setColorMatrix(const std::string& name, const ColorMatrix& values, bool overwrite,
                                      bool invalidate)
{
    if (invalidate)
        uncache();
    YmfRegularNode* matrices = getOrCreatePlainChild(*this, colorMatricesName);
    if (matrices == nullptr)
        return false;
    if (matrices->hasDataset(name)) {
        if (!overwrite)
            return false;
        // Removing the old dataset first keeps its shape from carrying over to the new one.
        matrices->removeDataset(name);
    }
    const hsize_t dims[2] = {3, 3};
    matrices->writeDataset(name, values.data(), H5T_NATIVE_FLOAT, sizeof(float), 2, dims);
    matrices->clearDatatypeTags(name);
    return storedFloats(*matrices, name, values.size());
}

bool YmfColorSpecNode::readColorMatrices(std::map<std::string, ColorMatrix>& matrices) const
{
    // Cleared before the lookup, so entries from an earlier call do not survive a failure.
    matrices.clear();
    const auto* stored = childOfClass<YmfRegularNode>(*this, colorMatricesName);
    if (stored == nullptr)
        return false;
    std::vector<std::string> names;
    stored->getDatasetNames(names, false);
    for (const std::string& name : names) {
        ColorMatrix values{};
        // A dataset that does not hold exactly nine values fails to read and is skipped; the
        // others are still returned.
        if (stored->readFloatData(name, values.data(), values.size()))
            matrices[name] = values;
    }
    return !matrices.empty();
}

bool YmfColorSpecNode::setPrimaries(const Chromaticity& red, const Chromaticity& green, const Chromaticity& blue,
                                    bool invalidate)
{
    if (invalidate)
        uncache();
    YmfRegularNode* chromaticities = getOrCreatePlainChild(*this, chromaticitiesName);
    if (chromaticities == nullptr)
        return false;
    // Each result is kept in a variable because chaining the calls with && would skip the
    // remaining primaries after a failure. There is no rollback: on false, some primaries may have
    // been written.
    const bool redStored = writeChromaticity(*chromaticities, "RedPrimary", red);
    const bool greenStored = writeChromaticity(*chromaticities, "GreenPrimary", green);
    const bool blueStored = writeChromaticity(*chromaticities, "BluePrimary", blue);
    return redStored && greenStored && blueStored;
}

// The white point shares its child node with the primaries, so setting one leaves the other in
// place.
bool YmfColorSpecNode::setWhitePoint(const Chromaticity& white, bool invalidate)
{
    if (invalidate)
        uncache();
    YmfRegularNode* chromaticities = getOrCreatePlainChild(*this, chromaticitiesName);
    return chromaticities != nullptr && writeChromaticity(*chromaticities, "WhitePoint", white);
}

bool YmfColorSpecNode::readRedPrimary(Chromaticity& red) const
{
    return readChromaticity(*this, "RedPrimary", red);
}

bool YmfColorSpecNode::readGreenPrimary(Chromaticity& green) const
{
    return readChromaticity(*this, "GreenPrimary", green);
}

bool YmfColorSpecNode::readBluePrimary(Chromaticity& blue) const
{
    return readChromaticity(*this, "BluePrimary", blue);
}

bool YmfColorSpecNode::readWhitePoint(Chromaticity& white) const
{
    return readChromaticity(*this, "WhitePoint", white);
}

bool YmfColorSpecNode::readPrimaries(std::vector<Chromaticity>& primaries) const
{
    // resize fills new elements only and does not reset those passed in. If five pairs of (9, 9)
    // come in and just red is stored, three remain, and the blue one is still (9, 9) because &&
    // stops at green.
    primaries.resize(3, Chromaticity{});
    return readRedPrimary(primaries[0]) && readGreenPrimary(primaries[1]) && readBluePrimary(primaries[2]);
}

bool YmfColorSpecNode::setIlluminant(const CIEIlluminant& illuminant, bool invalidate)
{
    return setTristimulusValue(*this, "Illuminant", illuminant, invalidate);
}

bool YmfColorSpecNode::setTristimulusMethod(const TristimulusMethod& method, bool invalidate)
{
    return setTristimulusValue(*this, "Method", method, invalidate);
}

bool YmfColorSpecNode::setObserver(const CIEObserver& observer, bool invalidate)
{
    return setTristimulusValue(*this, "Observer", observer, invalidate);
}

CIEIlluminant YmfColorSpecNode::getIlluminant() const
{
    return getTristimulusValue<CIEIlluminant>(*this, "Illuminant");
}

TristimulusMethod YmfColorSpecNode::getTristimulusMethod() const
{
    return getTristimulusValue<TristimulusMethod>(*this, "Method");
}

CIEObserver YmfColorSpecNode::getObserver() const
{
    return getTristimulusValue<CIEObserver>(*this, "Observer");
}

YmfSpectralSpecNode* YmfColorSpecNode::getSpectralSpec(bool create, bool invalidate)
{
    if (invalidate)
        uncache();
    // Both names are searched before anything is created, so a node with the older child does not
    // get a second one.
    if (YmfSpectralSpecNode* found = findSpectralSpec())
        return found;
    return create ? createChild<YmfSpectralSpecNode>(spectralSpecName, true) : nullptr;
}

// If both names exist, the current one wins.
YmfSpectralSpecNode* YmfColorSpecNode::findSpectralSpec() const
{
    if (auto* current = childOfClass<YmfSpectralSpecNode>(*this, spectralSpecName))
        return current;
    return childOfClass<YmfSpectralSpecNode>(*this, olderSpectralSpecName);
}

YmfSpectrumArrayNode* YmfColorSpecNode::getToSpectralMatrix(bool create, bool invalidate)
{
    if (invalidate)
        uncache();
    return getOrCreateChild<YmfSpectrumArrayNode>(*this, toSpectralMatrixName, create);
}

YmfSpectrumArrayNode* YmfColorSpecNode::findToSpectralMatrix() const
{
    return childOfClass<YmfSpectrumArrayNode>(*this, toSpectralMatrixName);
}

// Neither this method nor getLightSpectrum touches the cache. A caller that changes data through
// them has to drop the cached specification itself, for instance by passing invalidate to
// getSpectralSpec or by calling uncache.
YmfSpectrumArrayNode* YmfSpectralSpecNode::getSpectralResponse(bool create)
{
    return getOrCreateChild<YmfSpectrumArrayNode>(*this, spectralResponseName, create);
}

YmfSpectrumNode* YmfSpectralSpecNode::getLightSpectrum(bool create)
{
    return getOrCreateChild<YmfSpectrumNode>(*this, lightSpectrumName, create);
}

} // namespace ymf
