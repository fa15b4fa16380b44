/*
 * Loads a stored car paint into a CarPaintDecodingState and writes its flakes back. The reader
 * takes the compression flag first, then flakes, colour table, diffuse value, lobes and preset
 * edits, and finally hands the state to applyEditsAndPrepare, which builds the lookup data and
 * lets the edits override scale factors. Sizes taken from the file are checked before they are
 * used to allocate or index, and a mismatch ends in std::runtime_error. The flake reader and
 * writer share one layout for the synthesis maps and have to be changed together.
 */
#include "carpaint/carpaint/CarPaintYmf.h"

#include "decode/common/LerpLUT.h"
#include "utils/ProgressListener.h"
#include "utils/logging/Logger.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecStorage.h"
#include "ymf/core/DatasetTypes.h"
#include "ymf/nodes/InterpolationTableStorage.h"
#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfKelmiroToolNodes.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/nodes/YmfSamplerNodes.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/log/sources/record_ostream.hpp>

#include <H5Tpublic.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace KELMIRO::carpaint {

namespace {

using Severity = base::logging::ESeverity;

const std::string lightTableName = "FlakesLightInterp";
// Patches are read and written in blocks of this many, which bounds the buffer. The patch shape
// check in readFromYmf divides by it for the same reason.
constexpr std::uint64_t patchBlock = 1000;

[[noreturn]] void fail(const std::string& text)
{
    throw std::runtime_error(text);
}

// May return null, as no collection is created here; the caller tests for that before reading or
// adding a table.
ymf::HemisphereLUTCollection* findLightTables(ymf::YmfBaseNode* carpaint)
{
    return ymf::getHemisphereLUTs(carpaint, false);
}

// Takes the three lights that the table blends at the centre point (0.5, 0.5) and averages the
// angles between them. Angles of 0.1, 0.2 and 0.3 give 0.2. Without flakes or light points the
// result is 0, and without a table the three lights coincide, so it is about 0 as well.
float meanLightSpacing(const CarPaintBTF& btf)
{
    if (btf.hasNoFlakes() || btf.lightPoints.empty())
        return 0.0f;
    std::vector<Point2> points(3, Point2(0.5f, 0.5f));
    std::vector<Point2> lights;
    if (!btf.lightLUT.entries.empty()) {
        const utils::HemisphereLerpLUT::Entry entry = decode::lerp_lut::lookup(btf.lightLUT, 0.5f, 0.5f);
        for (std::size_t i = 0; i < 3; ++i) {
            // A negative index becomes 0 before the cast, which would otherwise wrap it to a huge
            // value. An index past the end falls back to the first light, so a table that does not
            // match the light points cannot cause a read outside the vector.
            const auto index = static_cast<std::size_t>(std::max(entry.indices[i], 0));
            lights.push_back(index < btf.lightPoints.size() ? btf.lightPoints[index] : btf.lightPoints.front());
        }
    } else {
        lights.assign(3, btf.lightPoints.front());
    }
    std::vector<Direction> directions;
    pointsToDirections(lights, directions, 1);
    float sum = 0.0f;
    for (std::size_t a = 0; a < 3; ++a) {
        // Pairs 0-1, 1-2 and 2-0, so each side of the triangle counts once.
        const std::size_t b = (a + 1) % 3;
        // Rounding can push the dot product of two nearly equal unit vectors just past 1, where
        // acos returns NaN; one NaN would spoil the whole mean.
        sum += std::acos(std::clamp(directions[a].dot(directions[b]), -1.0f, 1.0f));
    }
    return sum / 3.0f;
}

// Copies the datasets of the default preset into state.edits, keyed by dataset name. Without
// presets, a default name or a matching preset, the edits stay as they were. Nothing is applied
// here; applyEditsAndPrepare does that later.
void readEdits(ymf::YmfRepresentationNode* node, CarPaintDecodingState& state)
{
    ymf::YmfPresetCollectionNode* presets = ymf::getMaterialPresets(node, false);
    if (presets == nullptr)
        return;
    const std::string name = presets->readStringOr("DefaultPreset", "");
    auto* preset = name.empty() ? nullptr : dynamic_cast<ymf::YmfPresetNode*>(presets->getChild(name));
    if (preset == nullptr)
        return;
    std::vector<std::string> datasets;
    preset->getDatasetNames(datasets, true);
    for (const std::string& dataset : datasets)
        readPresetProperty(*preset, dataset, state.edits[dataset]);
}

} // namespace

CarPaintBase::CarPaintBase() = default;
CarPaintBase::~CarPaintBase() = default;

bool isCarPaintRepresentation(const ymf::YmfRepresentationNode* node)
{
    // A null node gives false, because dynamic_cast of a null pointer is null.
    return dynamic_cast<const ymf::YmfCarpaintNode*>(node) != nullptr;
}

void readPresetProperty(const ymf::YmfBaseNode& preset, const std::string& datasetName, VariantType& value)
{
    std::vector<hsize_t> dims;
    // Rank 0 and rank 1 pass; a matrix is refused with the same error as a shape that cannot be
    // read.
    if (!preset.readDatasetShape(datasetName, dims) || dims.size() > 1)
        fail("CarpaintBase: property not supported yet");
    const ymf::DatasetValueType type = preset.datasetValueType(datasetName, true);
    const bool integer = type == ymf::DatasetValueType::Integer;
    const bool floating = type == ymf::DatasetValueType::Float || type == ymf::DatasetValueType::Half;
    if (!integer && !floating)
        fail("CarpaintBase: scalar type not supported yet");
    const hsize_t count = dims.empty() ? 1 : dims[0];
    // A dataset of shape {1} counts as a scalar, just like one of rank 0. Shape {4} becomes an
    // array of four and shape {0} an empty array, so front() below is never called on an empty
    // vector.
    const bool array = dims.size() == 1 && count != 1;
    if (integer) {
        std::vector<std::int32_t> values(count);
        if (count != 0 && !preset.readIntData(datasetName, values.data(), count))
            fail("CarpaintBase: scalar type not supported yet");
        if (array)
            value = std::vector<int>(values.begin(), values.end());
        else
            value = static_cast<int>(values.front());
    } else {
        std::vector<float> values(count);
        if (count != 0 && !preset.readFloatData(datasetName, values.data(), count))
            fail("CarpaintBase: scalar type not supported yet");
        if (array)
            value = std::move(values);
        else
            value = values.front();
    }
}

void applyEditsAndPrepare(CarPaintBase& base, bool buildMipLevels, CarPaintDecodingState& state,
                          utils::ProgressListener* progress)
{
    state.colorTable.buildLookupTables();
    // Runs before the edits, so an edited scale replaces whatever value the preparation leaves in
    // that field. The light spacing further down also has to wait for it, since it looks up the
    // light table.
    state.btf.prepareDecoding(buildMipLevels, progress);

    // Name order without case; the map's own order has case.
    std::vector<const std::pair<const std::string, VariantType>*> edits;
    // Holds pointers to the map's own entries, so the values are not copied; they stay valid
    // because the map is not changed until the loop ends.
    for (const auto& edit : state.edits)
        edits.push_back(&edit);
    // Names that differ only in case compare equal, and the stable sort keeps them in map order.
    // With both "Hue_Rot" and "hue_rot" present, the lower-case one comes later and its value
    // wins.
    std::stable_sort(edits.begin(), edits.end(), [](const auto* a, const auto* b) {
        return boost::algorithm::ilexicographical_compare(a->first, b->first);
    });
    for (const auto* edit : edits) {
        const std::string& name = edit->first;
        float* target = nullptr;
        if (boost::algorithm::iequals(name, "Rough_Scale"))
            target = &state.btf.roughScale;
        else if (boost::algorithm::iequals(name, "Spatial_Scale"))
            target = &state.btf.spatialScale;
        else if (boost::algorithm::iequals(name, "Hue_Rot"))
            target = &base.hueRotation;
        else if (boost::algorithm::iequals(name, "BRDF_Scale"))
            target = &base.brdfScale;
        else if (boost::algorithm::iequals(name, "Flake_Scale"))
            target = &base.flakeScale;
        // Names that match none of the fields are skipped, so a preset may hold other properties.
        // A get that throws leaves the edits before it applied and the light spacing not updated.
        if (target != nullptr)
            *target = boost::get<float>(edit->second);
    }

    base.lightSpacing = meanLightSpacing(state.btf);
    if (progress != nullptr)
        progress->setProgress(1.0);
}

void readCarPaintRepresentation(CarPaintBase& base, ymf::YmfRepresentationNode* node, bool buildMipLevels,
                                CarPaintDecodingState& state,
                                const boost::shared_ptr<const ymf::resource::ColorSpec>& targetColorSpec)
{
    // The cast also yields null for a null node, so both cases end in the same error.
    auto* carpaint = dynamic_cast<ymf::YmfCarpaintNode*>(node);
    if (carpaint == nullptr)
        fail("Not a car paint representation");
    CarPaintBRDF& brdf = state.brdf;

    // The synthesis rows per view depend on the compression, so the flag is
    // known before the flakes are read.
    ymf::YmfClearCoatFilterNode* filter = carpaint->getClearCoatFilter(false);
    // Without a filter node the model, the binder index and the compression flag keep the values
    // the caller's state came with.
    if (filter != nullptr) {
        // Set first so that a filter without the dataset leaves 1 and not the value of an earlier
        // load.
        brdf.binderIOR = 1.0f;
        if (filter->hasDataset("BinderIOR"))
            filter->readFloatData("BinderIOR", &brdf.binderIOR, 1);
        brdf.model = ymf::readBooleanFlag(*filter, "UseSolidAngleCompression", false) ? carPaintModelTeskV2
                                                                                       : carPaintModelCarpaint;
        state.btf.solidAngleCompression = brdf.model == carPaintModelTeskV2;
    }

    BOOST_LOG_SEV(KELMIRO::logger(), Severity::info) << "get flakes...";
    // A null flakes node is accepted here and leaves the state without flakes.
    state.btf.readFromYmf(carpaint->findFlakes());

    BOOST_LOG_SEV(KELMIRO::logger(), Severity::info) << "get BRDF...";
    ymf::YmfTabulatedBrdfNode* table = carpaint->getTabulatedBrdf(false);
    const ymf::TabulatedBrdfType halfDiff(ymf::TabulatedBrdfType::HalfDiffIsotropicNonreciprocal);
    // The table is later indexed as half angle, difference angle and difference azimuth, so a
    // table of another parameterisation is refused and not reinterpreted.
    if (table == nullptr || !(ymf::YmfTabulatedBrdfNode::tabulatedBrdfType(*table) == halfDiff))
        fail("Incompatible TabulatedBrdf Node");
    std::vector<hsize_t> dims;
    if (!table->readDatasetShape("Data", dims) || dims.size() != 4)
        fail("Corrupt TabulatedBrdf Node");
    CarPaintColorTable& colors = state.colorTable;
    hsize_t elements = 1;
    // Each extent is narrowed to int32 below, so it must lie between 1 and 2147483647, and the
    // product must fit hsize_t. A shape of 90 × 90 × 180 × 3, for example, gives 4374000 floats.
    for (hsize_t d : dims) {
        if (d == 0 || d > static_cast<hsize_t>(std::numeric_limits<std::int32_t>::max()) ||
            __builtin_mul_overflow(elements, d, &elements))
            fail("Corrupt TabulatedBrdf Node");
    }
    // Tested before the resize, so a file that merely declares a huge table fails here and does
    // not trigger the allocation.
    if (!table->isDeclaredSizeStored("Data"))
        fail("Corrupt TabulatedBrdf Node");
    colors.clear();
    colors.isGrid = true;
    colors.nThetaH = static_cast<std::int32_t>(dims[0]);
    colors.nThetaD = static_cast<std::int32_t>(dims[1]);
    colors.nPhiD = static_cast<std::int32_t>(dims[2]);
    colors.channels = static_cast<std::int32_t>(dims[3]);
    colors.nThetaDxPhiD = colors.nThetaD * colors.nPhiD;
    colors.values.resize(elements);
    if (!table->readFloatData("Data", colors.values.data(), elements))
        fail("Corrupt TabulatedBrdf Node");

    // Comes after the filter because it overrides the model chosen there. The compression flag in
    // the flakes is not touched, as the maps have already been read with it.
    if (ymf::YmfCarpaintNode::readBrdfModel(carpaint, {}) == ymf::SpecularModelVariant::CpaOrmund)
        brdf.model = carPaintModelOrmundV1;

    ymf::YmfLambertDiffuseModelNode* lambert = carpaint->getDiffuseModel(false);
    // A missing diffuse model or colour operator is carried on as null and an empty location, so
    // each gap in this chain ends in the single error below.
    ymf::YmfResourceLookupOperatorNode* color =
        lambert != nullptr ? ymf::findOrCreateColorOperator(lambert, false) : nullptr;
    const std::string location = color != nullptr ? ymf::readResourceLocation(color, 0) : std::string();
    const ymf::YmfUniformNode* diffuse = location.empty() ? nullptr : ymf::findUniformNode(color, location);
    if (diffuse == nullptr || !diffuse->readFloatData("Data", &brdf.diffuse, 1))
        fail("Diffuse color could not be read.");

    // color cannot be null here: a null operator gives an empty location and has already failed
    // above. Without a target the matrix keeps its value.
    if (targetColorSpec)
        base.colorMatrix = ymf::resource::readTrichromaticColorSpace(color->getSourceColorSpec(), *targetColorSpec);

    const std::uint64_t lobeCount = carpaint->numSpecularLobes();
    // Checked before the loop, because the count comes from the file and indexes lobes directly.
    if (lobeCount > static_cast<std::uint64_t>(CarPaintBRDF::maxLobes))
        fail("Corrupt SVBRDF Node");
    brdf.lobeCount = static_cast<std::int32_t>(lobeCount);
    for (std::uint64_t i = 0; i < lobeCount; ++i) {
        CarPaintLobe& lobe = brdf.lobes[i];
        if (!carpaint->getSpecularLobe(i, lobe.weight, lobe.roughness, lobe.f0))
            fail("Corrupt SVBRDF Node");
    }

    // Has to come before either call of applyEditsAndPrepare, which is where the edits take
    // effect.
    readEdits(carpaint, state);

    ymf::HemisphereLUTCollection* tables = findLightTables(carpaint);
    ymf::YmfBaseNode* stored = tables != nullptr ? tables->get(lightTableName) : nullptr;
    if (stored != nullptr) {
        // Read before the preparation, so that the light spacing is computed from the stored
        // table. Nothing is written back on this path.
        utils::readInterpolationTable(stored, state.btf.lightLUT);
        applyEditsAndPrepare(base, buildMipLevels, state, nullptr);
        return;
    }
    applyEditsAndPrepare(base, buildMipLevels, state, nullptr);
    // The table is stored only after the preparation has filled it. An empty one, as can happen
    // without flakes, is not written, since a later load would take it for a finished table.
    if (tables != nullptr && !tables->isReadOnly() && !state.btf.lightLUT.entries.empty())
        utils::writeInterpolationTable(state.btf.lightLUT, tables->create(lightTableName, false));
}

void CarPaintBTF::readFromYmf(const ymf::YmfCarpaintFlakesNode* node)
{
    // clear() would lose the flag that the caller has just set, and the rows per view checked
    // against SynthMap depend on it. It is therefore saved and put back.
    const bool compression = solidAngleCompression;
    clear();
    solidAngleCompression = compression;
    std::vector<ymf::YmfCarpaintFlakesNode::Direction> views;
    std::vector<ymf::YmfCarpaintFlakesNode::Direction> lights;
    if (node == nullptr)
        return;
    // Stored directions that cannot be read (a declared size the file does
    // not hold among them) make the node corrupt, not merely flake-free.
    if ((!node->readViews(views) && node->hasDataset("Views")) ||
        (!node->readLights(lights) && node->hasDataset("Lights")))
        fail("Corrupt flakes node: view or light directions could not be read");
    // Flakes need at least one view and one light. If either list is empty, the method returns
    // with the cleared state and ignores patches and maps.
    if (views.empty() || lights.empty())
        return;
    for (const auto& v : views)
        viewDirs.emplace_back(v[0], v[1], v[2]);
    for (const auto& l : lights)
        lightDirs.emplace_back(l[0], l[1], l[2]);
    directionsToPoints(viewDirs, viewPoints, 1);
    directionsToPoints(lightDirs, lightPoints, 1);

    BOOST_LOG_SEV(KELMIRO::logger(), Severity::info) << "read patches...";
    const std::uint64_t count = node->numPatches();
    patchHeight = node->patchHeight();
    patchWidth = node->patchWidth();
    channels = node->patchChannels();
    patchWidthF = static_cast<float>(patchWidth);
    patchHeightF = static_cast<float>(patchHeight);
    if (count != 0) {
        // The limit is 2^32 / 1000 = 4294967 elements per patch, so a full block stays within 2^32
        // elements. A patch of 2048 × 2048 with one channel (4194304) passes, and the same size
        // with two channels does not. With no patches the shape is not checked.
        std::uint64_t patchElements = 0;
        if (channels == 0 || channels > maxChannels ||
            __builtin_mul_overflow(patchWidth, patchHeight, &patchElements) ||
            __builtin_mul_overflow(patchElements, channels, &patchElements) || patchElements == 0 ||
            patchElements > (std::uint64_t{1} << 32) / patchBlock || !node->isDeclaredSizeStored("Patches"))
            fail("Corrupt flakes node: patch shape");
        std::vector<std::uint16_t> block;
        for (std::uint64_t first = 0; first < count; first += patchBlock) {
            // The last block may be shorter: 2500 patches are read as 1000, 1000 and 500.
            const std::uint64_t n = std::min(patchBlock, count - first);
            block.resize(n * patchElements);
            if (!node->readPatches(first, n, block.data()))
                fail("Corrupt flakes node: patches could not be read");
            for (std::uint64_t i = 0; i < n; ++i) {
                HalfImage& patch = patches.emplace_back(patchWidth, patchHeight, 1, channels);
                // The 16-bit patterns are copied as they are, so the halves go through no
                // conversion and lose nothing.
                std::memcpy(static_cast<void*>(patch.data()), block.data() + i * patchElements,
                            patchElements * sizeof(std::uint16_t));
            }
        }
    }

    BOOST_LOG_SEV(KELMIRO::logger(), Severity::info) << "read synth...";
    // Stays 0 × 0 when SynthSize is absent or not a plain list, and SynthMap is then checked
    // against that empty size.
    std::uint32_t synth[2] = {0, 0};
    if (node->datasetRank("SynthSize") == 1)
        ymf::readUInt32Dataset(node, "SynthSize", synth, 2);
    synthCols = synth[0];
    synthRows = synth[1];
    synthWidth = patchWidth * synthCols;
    synthHeight = patchHeight * synthRows;
    // Placed after the directions and the synthesis size have been set and before the SynthMap
    // check, which reads rowsPerView for each view.
    updateViewWeights();

    if (node->datasetRank("SynthMap") != 1)
        return;
    // Every map must be synthCols wide and its view's rows high, and the
    // maps must fill the dataset exactly: a forged width or height would
    // otherwise read past the numbers or leave tiles the evaluation trusts.
    const std::uint64_t nLights = lightDirs.size();
    // Counts a width, a height and the cells for each map. With 4 columns, 3 lights and two views
    // of 4 and 2 rows this is 3 × (2 + 16) + 3 × (2 + 8) = 84 numbers. Once an overflow is seen,
    // the remaining products are skipped.
    std::uint64_t expected = 0;
    bool overflow = false;
    for (std::size_t view = 0; view < viewDirs.size(); ++view) {
        std::uint64_t perMap = 0;
        std::uint64_t perView = 0;
        overflow = overflow || __builtin_mul_overflow(synthCols, rowsPerView[view], &perMap) ||
                   __builtin_add_overflow(perMap, 2, &perMap) || __builtin_mul_overflow(perMap, nLights, &perView) ||
                   __builtin_add_overflow(expected, perView, &expected);
    }
    const hsize_t stored = node->datasetSize("SynthMap");
    if (overflow || stored != expected || !node->isDeclaredSizeStored("SynthMap"))
        fail("Corrupt flakes node: SynthMap does not fit the synthesis size");
    std::vector<std::int32_t> numbers(stored);
    if (stored != 0 && !node->readIntData("SynthMap", numbers.data(), stored))
        fail("Corrupt flakes node: SynthMap could not be read");
    // Halves hold every integer only up to 2048, and 2049 is stored as 2048:
    // from 2048 on, a number read may stand for a neighbouring patch.
    constexpr std::int32_t firstAmbiguousHalfInteger = 2048;
    // The test covers the stored widths and heights as well as the patch numbers, since they share
    // the dataset.
    if (node->readDatatypeTag("SynthMap") == ymf::DatatypeTag::half
        && std::any_of(numbers.begin(), numbers.end(),
                       [](std::int32_t n) { return n >= firstAmbiguousHalfInteger; }))
        fail("Corrupt flakes node: SynthMap stored as half floats holds numbers of 2048 or above, which halves "
             "cannot store exactly");
    // Maps are ordered by view, then light: with 3 lights, map 7 belongs to view 7 / 3 = 2 and
    // light 1.
    synthMaps.assign(viewDirs.size() * nLights, SynthesisMap{});
    std::size_t next = 0;
    const auto patchCount = static_cast<std::int64_t>(patches.size());
    for (std::size_t k = 0; k < synthMaps.size(); ++k) {
        SynthesisMap& map = synthMaps[k];
        const std::int32_t width = numbers[next];
        const std::int32_t height = numbers[next + 1];
        // The signs are tested first because a negative value would turn into a huge one in the
        // cast. As every map must match the size used for the expected total, next cannot run past
        // the end of numbers.
        if (width < 0 || height < 0 || static_cast<std::uint64_t>(width) != synthCols ||
            static_cast<std::uint64_t>(height) != rowsPerView[k / nLights])
            fail("Corrupt flakes node: SynthMap does not fit the synthesis size");
        next += 2;
        map.width = static_cast<std::uint64_t>(width);
        map.height = static_cast<std::uint64_t>(height);
        const std::size_t cells = map.width * map.height;
        map.patches.assign(numbers.begin() + static_cast<std::ptrdiff_t>(next),
                           numbers.begin() + static_cast<std::ptrdiff_t>(next + cells));
        next += cells;
        // An index must name a patch already loaded, so a file with cells but no patches is
        // refused here.
        for (std::int32_t number : map.patches)
            if (number < 0 || number >= patchCount)
                fail("Corrupt flakes node: SynthMap names a patch that does not exist");
    }
}

// Writes the layout that readFromYmf expects. A null node is an error here, whereas the reader
// takes it as no flakes. A failure part way leaves the datasets written so far in the node.
void CarPaintBTF::writeToYmf(ymf::YmfCarpaintFlakesNode* node) const
{
    if (node == nullptr)
        fail("Failure writing flakes node to Ymf");
    std::vector<ymf::YmfCarpaintFlakesNode::Direction> directions;
    for (const Direction& d : viewDirs)
        directions.push_back({d.x(), d.y(), d.z()});
    node->writeViews(directions);
    directions.clear();
    for (const Direction& d : lightDirs)
        directions.push_back({d.x(), d.y(), d.z()});
    node->writeLights(directions);

    const std::uint64_t patchElements = patchWidth * patchHeight * channels;
    if (!node->createPatches(patches.size(), patchHeight, patchWidth, channels, patchBlock * patchElements))
        fail("Failure writing flakes node to Ymf");
    std::vector<std::uint16_t> block;
    for (std::uint64_t first = 0; first < patches.size(); first += patchBlock) {
        const std::uint64_t n = std::min<std::uint64_t>(patchBlock, patches.size() - first);
        block.resize(n * patchElements);
        for (std::uint64_t i = 0; i < n; ++i) {
            const HalfImage& patch = patches[first + i];
            // The copy below takes patchElements values from each patch, so a smaller image would
            // be read past its end.
            if (patch.elementCount() != patchElements)
                fail("Flake patches differ in size");
            std::memcpy(block.data() + i * patchElements, static_cast<const void*>(patch.data()),
                        patchElements * sizeof(std::uint16_t));
        }
        if (!node->writePatches(first, n, block.data()))
            fail("Failure writing flakes node to Ymf");
    }

    const std::uint32_t synth[2] = {static_cast<std::uint32_t>(synthCols), static_cast<std::uint32_t>(synthRows)};
    const hsize_t synthDims[1] = {2};
    node->writeDataset("SynthSize", synth, H5T_NATIVE_UINT32, sizeof(std::uint32_t), 1, synthDims);
    node->clearDatatypeTags("SynthSize");

    // Each map is written as width, height and then its cells, so a 4 × 2 map takes 10 numbers.
    // The reader relies on this order and on the maps following each other without gaps.
    std::vector<std::int32_t> numbers;
    for (const SynthesisMap& map : synthMaps) {
        numbers.push_back(static_cast<std::int32_t>(map.width));
        numbers.push_back(static_cast<std::int32_t>(map.height));
        numbers.insert(numbers.end(), map.patches.begin(), map.patches.end());
    }
    const hsize_t mapDims[1] = {numbers.size()};
    node->writeDataset("SynthMap", numbers.data(), H5T_NATIVE_INT32, sizeof(std::int32_t), 1, mapDims);
    // The data is now 32-bit integers. A half tag left from earlier content would make readFromYmf
    // refuse the map as soon as it holds a number of 2048 or above.
    node->clearDatatypeTags("SynthMap");
}

} // namespace KELMIRO::carpaint
