/*
 * Writes a decoded first-generation car paint into a Ymf file as the sole representation of a
 * material. The decoded state is checked before the file is touched; then the XML header is
 * imported, which yields the pixel size, the processing info and the input colour specs that later
 * steps use. After that come the flakes, the clear coat filter, the BRDF table, the diffuse
 * colour, the lobes and the flakes' light table. A failing step ends the export with a
 * runtime_error.
 */
#include "legacy/CarPaint1Ymf.h"

#include "carpaint/carpaint/CarPaintBTF.h"
#include "legacy/xml2ymf/XmlHeaderImport.h"
#include "utils/ProgressListener.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/YmfVersion.h"
#include "ymf/nodes/InterpolationTableStorage.h"
#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfProcessingInfoNode.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/YmfResourceNode.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/nodes/YmfSamplerNodes.h"

#include <H5Tpublic.h>

#include <algorithm>
#include <stdexcept>

namespace KELMIRO::legacy {

namespace {

const ymf::YmfVersion version100{1, 0, 0};
// Looked up in minimumVersionFor to find the lowest file version that may hold the colour spec
// node.
constexpr ymf::YmfFormatFeature colorSpecNodeFeature = 10;
// The size of the flake texture is written two levels above the diffuse node created for this
// location, so a change in the depth of this path changes which node receives it.
const std::string diffuseLocation = "CarPaint1/Diffuse/Color";

// Never returns, so code after a null check that calls it can use the pointer without an else
// branch.
[[noreturn]] void fail(const std::string& text)
{
    throw std::runtime_error(text);
}

// A caller that does not want progress passes null.
void report(utils::ProgressListener* progress, double fraction)
{
    if (progress != nullptr)
        progress->setProgress(fraction);
}

void writeFloatScalar(ymf::YmfBaseNode* node, const std::string& name, float value)
{
    // Rank 0 without dimensions makes a scalar dataset, not an array of one element.
    node->writeDataset(name, &value, H5T_NATIVE_FLOAT, sizeof(float), 0, nullptr);
}

void writeFlag(ymf::YmfBaseNode* node, const std::string& name, bool value)
{
    const std::uint8_t flag = value ? 1 : 0;
    node->writeBooleanDataset(name, &flag, 0, nullptr);
}

// The resource collection that holds the car paint's located resources
// gets the size of the synthesized flake texture.
void writeCollectionSize(ymf::YmfBaseNode* uniform, float widthMM, float heightMM)
{
    ymf::YmfBaseNode* parent = uniform->getParent();
    // The collection is the grandparent of the uniform node. If either level is missing, no size
    // is written and the export goes on.
    ymf::YmfBaseNode* collection = parent != nullptr ? parent->getParent() : nullptr;
    if (collection == nullptr)
        return;
    if (auto* resource = dynamic_cast<ymf::YmfResourceNode*>(collection)) {
        // If the collection is not a resource node, or either setter refuses its value, both sizes
        // are written as plain datasets, so width and height are never left to different routes.
        if (resource->setWidthMM(widthMM) && resource->setHeightMM(heightMM))
            return;
    }
    writeFloatScalar(collection, "WidthMM", widthMM);
    writeFloatScalar(collection, "HeightMM", heightMM);
}

} // namespace

// Returns the new car paint node. With an empty materialName the name comes from the XML header;
// an existing material of that name is an error unless replace is set, in which case its node is
// kept and its representations are rebuilt.
ymf::YmfCarpaintNode* writeCarPaint1ToYmf(ymf::YmfFile* file, const carpaint::CarPaintDecodingState& state,
                                          const std::string& materialName, bool replace,
                                          utils::ProgressListener* progress)
{
    if (state.xmlHeader.empty())
        fail("Cannot save to Ymf without having XML infos");
    if (file == nullptr)
        fail("Cannot save to Ymf without a file");
    const carpaint::CarPaintColorTable& colors = state.colorTable;
    if (!colors.isGrid)
        fail("Cannot save a car paint colour table over sampled directions to Ymf");
    // Negative sizes are raised to 0 before the cast, which would otherwise turn -1 into a huge
    // unsigned number. They then give zero cells and are rejected by the next check.
    const std::uint64_t cells = static_cast<std::uint64_t>(std::max(colors.nThetaH, 0)) *
                                static_cast<std::uint64_t>(std::max(colors.nThetaD, 0)) *
                                static_cast<std::uint64_t>(std::max(colors.nPhiD, 0));
    // A grid of 2 x 3 x 4 has 24 cells and with 3 channels needs exactly 72 values. The table is
    // later written straight from this array with these dimensions, so a shorter array would be
    // read past its end.
    if (colors.channels <= 0 || cells == 0 || colors.values.size() != cells * static_cast<std::uint64_t>(colors.channels))
        fail("Car paint colour table does not match its grid size");

    std::string name = materialName;
    if (name.empty())
        name = xml2ymf::materialNameFromHeader(state.xmlHeader);
    // Last resort when neither the caller nor the header names the material.
    if (name.empty())
        name = "UnnamedMaterial";

    auto* materials = file->getMaterials(true);
    if (materials == nullptr)
        fail("Failure writing materials to Ymf");
    if (materials->get(name) != nullptr && !replace)
        fail("Materialname already exists");
    ymf::YmfMaterialNode* material = materials->get(name);
    if (material == nullptr)
        material = materials->create(name, false);
    // A material that could not be created passes its null on, so the single check below covers
    // both failures.
    ymf::MaterialRepresentations* representations =
        material != nullptr ? material->getOrCreateRepresentations(true) : nullptr;
    if (representations == nullptr)
        fail("Failure writing representations to Ymf");
    // Clears what an earlier export left, so that the node named "0" below is created in an empty
    // container.
    representations->removeAllChildren();

    std::string processingInfoLocation;
    // Filled by importXmlHeader along with the location and the pixel size; all three are needed
    // further down, so the header has to be imported before any node is written.
    xml2ymf::DefaultInputColorSpecs inputSpecs;
    float pixelSize[2] = {0.0f, 0.0f};
    if (!xml2ymf::importXmlHeader(state.xmlHeader, file, name, processingInfoLocation, &inputSpecs, true, pixelSize,
                                  false))
        fail("import of xml part failed");
    report(progress, 0.1);

    auto* carpaint = representations->createChild<ymf::YmfCarpaintNode>("0", false);
    if (carpaint == nullptr)
        fail("Failure writing " + ymf::YmfCarpaintNode::typeName() + " node to Ymf");
    carpaint->setVersion(version100, true, true);
    carpaint->writeLink("ProcessingInfo", processingInfoLocation);
    // Fetched right after the link is written, to make sure that it leads to a processing info
    // with a device specification before the larger data follows.
    ymf::YmfProcessingInfoNode* processingInfo = carpaint->getProcessingInfo();
    if (processingInfo == nullptr)
        fail("Processing info not found!");
    if (processingInfo->getDeviceSpec() == nullptr)
        fail("Device specification not found!");

    const carpaint::CarPaintBTF& btf = state.btf;
    // Decides about two separate steps, the flakes node here and the light table at the end, which
    // have to agree.
    const bool withFlakes = !btf.hasNoFlakes();
    // These stay at zero for a paint without flakes, and that zero size is what the resource
    // collection then receives.
    float widthMM = 0.0f;
    float heightMM = 0.0f;
    if (withFlakes) {
        ymf::YmfCarpaintFlakesNode* flakes = carpaint->getFlakes(true);
        if (flakes == nullptr)
            fail("Failure writing " + ymf::YmfCarpaintFlakesNode::typeName() + " node to Ymf");
        // Pixels times millimetres per pixel: a patch 64 pixels wide at 0.05 mm measures 3.2 mm.
        // The patches and the synthesized texture differ in pixel count but share the pixel size.
        writeFloatScalar(flakes, "PatchesWidthMM", static_cast<float>(btf.patchWidth) * pixelSize[0]);
        writeFloatScalar(flakes, "PatchesHeightMM", static_cast<float>(btf.patchHeight) * pixelSize[1]);
        btf.writeToYmf(flakes);
        widthMM = static_cast<float>(btf.synthWidth) * pixelSize[0];
        heightMM = static_cast<float>(btf.synthHeight) * pixelSize[1];
    }
    report(progress, 0.9);

    ymf::YmfClearCoatFilterNode* filter = carpaint->getClearCoatFilter(true);
    if (filter == nullptr)
        fail("Failure writing " + ymf::YmfClearCoatFilterNode::typeName() + " node to Ymf");
    writeFloatScalar(filter, "BinderIOR", state.brdf.binderIOR);
    writeFlag(filter, "UseSolidAngleCompression", state.brdf.model == carpaint::carPaintModelTeskV2);

    ymf::YmfTabulatedBrdfNode* table = carpaint->getTabulatedBrdf(true);
    if (table == nullptr)
        fail("Failure writing " + ymf::YmfTabulatedBrdfNode::typeName() + " node to Ymf");
    table->setVersion(version100, false, false);
    table->writeString("Type",
                       ymf::TabulatedBrdfType(ymf::TabulatedBrdfType::HalfDiffIsotropicNonreciprocal).wstring());
    // HDF5 varies the last dimension fastest, so the channels of a cell lie next to each other and
    // cell (h, d, p) starts at ((h * nThetaD + d) * nPhiD + p) * channels in the values.
    const hsize_t tableDims[4] = {static_cast<hsize_t>(colors.nThetaH), static_cast<hsize_t>(colors.nThetaD),
                                  static_cast<hsize_t>(colors.nPhiD), static_cast<hsize_t>(colors.channels)};
    table->writeDataset("Data", colors.values.data(), H5T_NATIVE_FLOAT, sizeof(float), 4, tableDims);
    table->clearDatatypeTags("Data");

    // The header's colour specs are keyed by channel count, so a table with 3 channels needs one
    // under 3. Both a missing key and an empty pointer count as not found.
    const auto input = inputSpecs.find(static_cast<std::uint64_t>(colors.channels));
    if (input == inputSpecs.end() || !input->second)
        fail("No suitable input color space found in XML");
    // The node is written for the higher of two versions: the one that introduced such nodes and
    // the one this particular colour spec requires.
    const ymf::YmfColorSpecNode* specNode = input->second->writeToFile(
        file, std::max(ymf::minimumVersionFor(colorSpecNodeFeature), input->second->requiredFileVersion()));
    if (specNode == nullptr)
        fail("Failure writing color spec node to Ymf");

    // Every model other than the Ormund one is written under the Cook-Torrance name, including the
    // one that sets UseSolidAngleCompression above.
    carpaint->writeString("BrdfModel", state.brdf.model == carpaint::carPaintModelOrmundV1 ? L"CpaOrmund"
                                                                                          : L"CookTorrance_FSchlick");

    ymf::YmfLambertDiffuseModelNode* lambert = carpaint->getDiffuseModel(true);
    if (lambert == nullptr)
        fail("Failure writing " + ymf::YmfLambertDiffuseModelNode::typeName() + " node to Ymf");
    lambert->setVersion(version100, false, false);
    ymf::YmfResourceLookupOperatorNode* color = ymf::findOrCreateColorOperator(lambert, true);
    if (color == nullptr)
        fail("Failure writing diffuse colour to Ymf");
    // The operator must know its location before the resource node is created from it below.
    color->writeStringList("ResourceLocations", {diffuseLocation});
    ymf::YmfUniformNode* diffuse =
        ymf::createLocatedResourceNode(color, 0, !replace, ymf::resource::ResourceCollectionKind::Default);
    if (diffuse == nullptr)
        fail("Failure writing diffuse colour to Ymf");
    const hsize_t one[1] = {1};
    diffuse->writeDataset("Data", &state.brdf.diffuse, H5T_NATIVE_FLOAT, sizeof(float), 1, one);
    diffuse->clearDatatypeTags("Data");
    // Uses the colour spec node written above, which is why that step comes before the diffuse
    // colour.
    diffuse->writeLink("ColorSpec", diffuse->locationOf(specNode, false, true));
    writeCollectionSize(diffuse, widthMM, heightMM);

    // A negative count writes no lobes and one above maxLobes is cut to it, which keeps the index
    // inside the lobes array.
    const std::int32_t lobeCount = std::clamp(state.brdf.lobeCount, 0, carpaint::CarPaintBRDF::maxLobes);
    for (std::int32_t i = 0; i < lobeCount; ++i) {
        const carpaint::CarPaintLobe& lobe = state.brdf.lobes[static_cast<std::size_t>(i)];
        if (carpaint->addSpecularLobe(lobe.weight, lobe.roughness, lobe.f0, !replace) == nullptr)
            fail("Failure writing specular lobe to Ymf");
    }

    if (withFlakes) {
        // An existing collection is reused and one is created only if there is none. A null from
        // either way leads to a null lut, so one check covers both.
        ymf::HemisphereLUTCollection* tables = ymf::getHemisphereLUTs(carpaint, false);
        if (tables == nullptr)
            tables = carpaint->createChild<ymf::HemisphereLUTCollection>("com.vemko.HemisphereLUTCollection", true);
        ymf::YmfHemisphereLUTNode* lut = tables != nullptr ? tables->create("FlakesLightInterp", true) : nullptr;
        if (lut == nullptr)
            fail("Failure writing flakes light table to Ymf");
        utils::writeInterpolationTable(btf.lightLUT, lut);
    }

    // Full progress is reported only when every step has succeeded, since each failure leaves by
    // an exception.
    report(progress, 1.0);
    return carpaint;
}

} // namespace KELMIRO::legacy
