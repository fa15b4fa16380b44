/*
 * Reads the appearance parameters back from the metadata stored on a material, so that callers get
 * the values an earlier import wrote. The reader opens the metadata node as a document, looks up
 * entries by path and overwrites the caller's variables only where an entry gives a usable value.
 * Order matters: the visual group sets a first reflectance, the coated flag is settled next, and
 * that flag then decides whether Fresnel0 may replace the reflectance.
 */
#include "import/VeduMaterialImporter.h"

#include "legacy/xml2ymf/MaterialDescription.h"
#include "metadata/YmfDocNode.h"
#include "metadata/YmfDocValue.h"
#include "metadata/YmfDocValueText.h"
#include "metadata/YmfDocument.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfMetaDataNode.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/log/sources/record_ostream.hpp>

namespace KELMIRO::import {

namespace {

// The value that the definitions and the description conversion give an
// entry for its element's text.
const std::wstring textValue = xml2YmfTextValueName();

// Gives empty text when the value does not convert; callers then fall to their default, 0.25 for a
// visual group and factor 1 for a unit.
std::wstring textOf(const ymf::YmfDocBaseNode& entry)
{
    std::wstring text;
    if (!ymf::docValueToWString(entry.getValue(textValue), text))
        text.clear();
    return text;
}

// The whole name must match, prefix included, but case does not matter. Empty or unknown groups
// get 0.25.
float fresnelOfVisualGroup(const std::wstring& group)
{
    if (boost::algorithm::iequals(group, L"vmg_Lacquer_Solid"))
        return 0.5f;
    if (boost::algorithm::iequals(group, L"vmg_Lacquer_Metallic")
        || boost::algorithm::iequals(group, L"vmg_Lacquer_Pearlescent")
        || boost::algorithm::iequals(group, L"vmg_Lacquer_Heliochrome"))
        return 0.75f;
    return 0.25f;
}

// Millimetres per unit; "mm" and anything unknown count as millimetres.
float millimetresPerUnit(const std::wstring& unit)
{
    if (boost::algorithm::iequals(unit, L"cm"))
        return 10.0f;
    // Accepts several spellings of the micrometre, so a height of 250 becomes 0.25 mm.
    if (boost::algorithm::iequals(unit, L"\u00B5m") || boost::algorithm::iequals(unit, L"um")
        || boost::algorithm::iequals(unit, L"?m"))
        return 0.001f;
    if (boost::algorithm::iequals(unit, L"nm"))
        return 0.000001f;
    return 1.0f;
}

} // namespace

// All reference parameters are both input and output: set them to defaults before the call. False
// means only that the metadata node was not found, in which case none of them has changed.
bool VeduMaterialImporter::readAppearanceParameters(ymf::YmfMaterialNode& material, float& maxHeightMM, bool& coated,
                                                    float& roughness, float& anisotropy, float& fresnel)
{
    ymf::YmfMetaDataNode* node = ymf::getMetaData(&material, metaDataNodeName, false);
    if (node == nullptr) {
        BOOST_LOG_SEV(log(), base::logging::ESeverity::error)
            << "Expected metadata node " << metaDataNodeName << " not found";
        return false;
    }

    ymf::YmfDocument document(node, nullptr, false);
    ymf::YmfDocEntry* root = document.getRoot();
    // A document without a root counts as success and leaves the caller's values alone.
    if (root == nullptr)
        return true;

    if (ymf::YmfDocEntry* group = root->findEntry("Material/VisualMaterialGroup"))
        fresnel = fresnelOfVisualGroup(textOf(*group));

    if (ymf::YmfDocEntry* tags = root->findEntry("Tags")) {
        // The tag can only turn coating on; a caller's true stands. This has to run before
        // Fresnel0, which tests the result.
        if (ymf::YmfDocEntry* entry = tags->findEntry("Coated"); entry != nullptr && !coated) {
            bool value = false;
            entry->getValue(textValue).toBool(value, false);
            coated = value;
        }
        if (ymf::YmfDocEntry* entry = tags->findEntry("Roughness")) {
            float value = roughness;
            if (entry->getValue(textValue).toFloat(value, roughness))
                roughness = value;
        }
        if (ymf::YmfDocEntry* entry = tags->findEntry("Anisotropy")) {
            float value = anisotropy;
            if (entry->getValue(textValue).toFloat(value, anisotropy))
                anisotropy = value;
        }
        // A clear-coated material keeps the reflectance of its visual group.
        if (ymf::YmfDocEntry* entry = tags->findEntry("Fresnel0"); entry != nullptr && !coated) {
            float value = fresnel;
            // The bound is strict: 0.3 is taken, 0.05 leaves the value from the group.
            if (entry->getValue(textValue).toFloat(value, fresnel) && value > 0.1f)
                fresnel = value;
        }
    }

    ymf::YmfDocEntry* height = root->findEntry("Measurement/MaxHeight/Height");
    ymf::YmfDocEntry* unit = root->findEntry("Measurement/MaxHeight/Unit");
    // A height without a unit is ignored, not taken as millimetres.
    if (height != nullptr && unit != nullptr) {
        const float factor = millimetresPerUnit(textOf(*unit));
        float value = 0.0f;
        if (height->getValue(textValue).toFloat(value, 0.0f) && value != 0.0f)
            maxHeightMM = value * factor;
    }
    return true;
}

} // namespace KELMIRO::import
