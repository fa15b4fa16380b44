/*
 * Moves a set of half-float flake patches between memory, a ymf node tree and a representation
 * item. The patches arrive through initialize and setPatch, through setNeutral, or through one of
 * two loaders, and writeToYmf stores the non-black ones as numbered resources plus a table of
 * their numbers. Rows stand for θi bins and slices for θf bins; the table has the same layout,
 * with a negative cell for an empty bin. Both loaders clear first, check sizes against one
 * allocation limit before filling the rows, and end with finishCounts, which needs the stored row
 * and slice maxima to be set already.
 */
#include "carpaint/cpa2/CarpaintBTF.h"

#include "utils/Progress.h"
#include "utils/logging/Logger.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/ColorSpecStorage.h"
#include "ymf/core/YmfVersion.h"
#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfRepresentationItem.h"
#include "ymf/resource/YmfResourceItem.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/log/sources/record_ostream.hpp>

#include <H5Tpublic.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace KELMIRO::cpa2 {

namespace {

using Severity = base::logging::ESeverity;

const std::string patchLocationPrefix = "VudUrira2/Flakes/Patch";
constexpr ymf::YmfFormatFeature colorSpecFeature = 10;

// Upper bound of what a file may make the reader allocate for its patches;
// 512 MiB of halves, far above real flake data (a few hundred 128 × 128 RGB
// patches).
constexpr std::uint64_t maxPatchElements = std::uint64_t{1} << 28;

// Both signed zeros count as zero, a NaN does not.
bool isHalfZero(vk::half value)
{
    return (value.bits() & 0x7fffu) == 0;
}

// Scans from the end towards the start and stops at the first non-zero value. An empty range
// counts as zero.
bool allZero(const vk::half* begin, const vk::half* end)
{
    for (const vk::half* p = end; p != begin;)
        if (!isHalfZero(*--p))
            return false;
    return true;
}

// Multiplies sizes that come from a file without ever overflowing, and throws once the product
// would pass maxPatchElements. For {16384, 16384, 3} the first two give exactly 2^28, which is
// still allowed, and the 3 then throws. A zero factor makes the result 0, but factors before it
// are still checked on their own.
std::uint64_t checkedProduct(std::initializer_list<std::uint64_t> factors, const char* what)
{
    std::uint64_t product = 1;
    for (const std::uint64_t f : factors) {
        // Dividing the limit instead of multiplying first keeps the test itself from wrapping
        // around; the zero check guards that division.
        if (f != 0 && product > maxPatchElements / f)
            throw std::runtime_error(std::string(what) + " too large");
        product *= f;
    }
    return product;
}

// A missing, unreadable, zero or negative count reads as 0. finishCounts later replaces such a 0
// when the stored bins show that there must be more.
std::uint64_t readCount(const ymf::YmfBaseNode& node, const std::string& name)
{
    std::int32_t value = 0;
    if (!node.hasDataset(name) || !node.readIntData(name, &value, 1))
        return 0;
    return value > 0 ? static_cast<std::uint64_t>(value) : 0;
}

// Imath's half is its 16-bit pattern and nothing else.
static_assert(sizeof(vk::half) == sizeof(std::uint16_t));

// The ymf read and write calls take half data as raw 16-bit words, so the patches are passed in
// place without a converted copy.
std::uint16_t* halfBits(vk::half* data)
{
    return reinterpret_cast<std::uint16_t*>(data);
}

const std::uint16_t* halfBits(const vk::half* data)
{
    return reinterpret_cast<const std::uint16_t*>(data);
}

} // namespace

// Starting with an sRGB spec means that patches can be written even if nobody sets a colour spec,
// since writeToYmf throws without one.
CarpaintBTF::CarpaintBTF() : textureOrigin(ymf::TextureOrigin::TOP_LEFT), colorSpec(ymf::resource::colorSpecSRGB_E())
{
}

CarpaintBTF::~CarpaintBTF()
{
    clear();
    colorSpec.reset();
}

// Row 0 decides because writeToYmf takes the patch size and channel count from it, and evaluate
// does the same.
bool CarpaintBTF::hasFlakes() const noexcept
{
    return !patches.empty() && !patches.front().isEmpty();
}

// Both loaders call this before they look at their input, so a null node or item leaves no flakes
// instead of the previous ones.
void CarpaintBTF::clear()
{
    numThetaF = numThetaI = maxThetaF = maxThetaI = 0;
    width = height = 0.0f;
    patches.clear();
    textureOrigin = ymf::TextureOrigin::TOP_LEFT;
}

// Separates the counts that describe the bins from the storage that is allocated. Asking for 10 θf
// and 12 θi bins with maxima 8 and 11 gives numThetaI = 10, maxThetaF = 8 and maxThetaI = 10, but
// 11 rows of 8 slices. pixelsPerUnit must not be zero.
void CarpaintBTF::initialize(std::uint64_t patchWidth, std::uint64_t patchHeight, float pixelsPerUnit,
                             std::uint64_t numThetaFIn, std::uint64_t numThetaIIn, std::uint64_t maxThetaFIn,
                             std::uint64_t maxThetaIIn, const ColorSpecPtr& spec)
{
    numThetaF = numThetaFIn;
    // θi never gets more bins than θf: evaluate measures both angles in numThetaF bins and maps θi
    // to fewer rows when numThetaI is smaller.
    numThetaI = std::min(numThetaFIn, numThetaIIn);
    maxThetaF = std::min(numThetaFIn, maxThetaFIn);
    // Uses the already clamped numThetaI, so this line has to follow the one that sets it.
    maxThetaI = std::min(numThetaI, maxThetaIIn);
    colorSpec = spec;
    // The physical size follows from the resolution: 128 pixels at 64 pixels per unit give 2
    // units.
    width = static_cast<float>(patchWidth) / pixelsPerUnit;
    height = static_cast<float>(patchHeight) / pixelsPerUnit;

    // The fitting fills up to the requested counts, so those are allocated.
    const std::uint64_t channels = spec ? spec->channelCount() : 0;
    patches.assign(maxThetaIIn, utils::Texture<vk::half>());
    for (auto& row : patches)
        row.resize(patchWidth, patchHeight, maxThetaFIn, channels);

    BOOST_LOG_SEV(KELMIRO::logger(), Severity::info)
        << "Initialized cpa2::CarpaintBTF (Width: " << patchWidth << ", Height: " << patchHeight
        << ", NumThetaF: " << numThetaFIn << ", NumThetaI: " << numThetaIIn << ", MaxThetaF: " << maxThetaFIn
        << " , MaxThetaI: " << maxThetaIIn << ")";
}

void CarpaintBTF::setPatch(std::uint64_t thetaF, std::uint64_t thetaI, const vk::Image<vk::half>& patch)
{
    // The bounds are those of the allocated rows and slices, not maxThetaI and maxThetaF, which
    // initialize may have clamped lower.
    if (thetaI >= patches.size() || thetaF >= patches[thetaI].depth())
        throw std::runtime_error("Out of bounds of image array");
    const auto& first = patches.front();
    // Slices of a row lie back to back, and readers compute offsets from the size of row 0, so a
    // patch of another shape is refused rather than cropped or padded.
    if (patch.width() != first.width() || patch.height() != first.height() || patch.channels() != first.channels())
        throw std::runtime_error("Incompatible slice size");
    patches[thetaI].copyRegion(0, 0, thetaF, patch, 0, 0, 0, patch.width(), patch.height(), 1);
}

void CarpaintBTF::setNeutral(std::uint64_t channels)
{
    patches.assign(1, utils::Texture<vk::half>(1, 1, 1, channels));
    // Counts of 1 match the single slice and give evaluate the non-zero numThetaF it needs. The
    // colour spec and texture origin are left as they were.
    numThetaF = numThetaI = maxThetaF = maxThetaI = 1;
    width = height = 1.0f;
}

// Writes the patches first, then the properties they share, then the lookup table and the counts.
// Without flakes it returns before touching the node.
void CarpaintBTF::writeToYmf(ymf::YmfFlakesBtfNode* node, const utils::Progress& /*progress*/, bool replace) const
{
    if (node == nullptr)
        throw std::runtime_error("No valid YmfFlakesBtfNode given");
    if (!hasFlakes())
        return;

    ymf::YmfResourceLookupOperatorNode* lookup = ymf::findOrCreateFlakesDataOperator(node, true);
    if (lookup == nullptr)
        throw std::runtime_error("Failure writing flake patches to Ymf");

    const auto& first = patches.front();
    const std::uint64_t patchWidth = first.width();
    const std::uint64_t patchHeight = first.height();
    const std::uint64_t channels = first.channels();
    const std::uint64_t sliceElements = patchWidth * patchHeight * channels;
    // Height comes before width because the last dimension varies fastest: channels, then x, then
    // y, as the slices lie in memory. loadFromYmfNode reads the shape back in this order.
    const hsize_t patchDims[3] = {patchHeight, patchWidth, channels};

    // Cells start as −1 and get a number when their patch is stored. With 2 rows of 3 bins, where
    // row 0 has data in bins 0 and 2 and row 1 in bin 0, the table becomes {0, -1, 1, 2, -1, -1}.
    std::vector<std::int32_t> table(maxThetaI * maxThetaF, -1);
    std::int32_t next = 0;
    for (std::uint64_t r = 0; r < maxThetaI; ++r) {
        for (std::uint64_t c = 0; c < maxThetaF; ++c) {
            // Bins the fitting never reached (rows or slices beyond what was
            // allocated) are empty like all-zero ones.
            if (r >= patches.size())
                continue;
            const auto& row = patches[r];
            if (row.isEmpty() || c >= row.depth() || row.width() != patchWidth || row.height() != patchHeight ||
                row.channels() != channels)
                continue;
            const vk::half* begin = row.data() + c * sliceElements;
            const vk::half* end = c + 1 == maxThetaF ? row.data() + row.elementCount() : begin + sliceElements;
            if (allZero(begin, end))
                continue;

            std::vector<std::string> locations;
            // The list is read back for each patch, so earlier entries are kept as they now stand
            // in the file, not as this loop first wrote them.
            ymf::readResourceLocations(lookup, locations);
            // Cuts entries left over from an earlier write, so the new location lands exactly at
            // index `next`, the number that goes into the table.
            locations.resize(static_cast<std::size_t>(next));
            locations.push_back(patchLocationPrefix + std::to_string(next));
            // Must come before the resource is created, because createResourceForLocation is given
            // the index of the entry stored here.
            lookup->writeStringList("ResourceLocations", locations);
            ymf::YmfDataNode* data = ymf::createResourceForLocation(lookup, static_cast<std::uint64_t>(next), !replace,
                                                                    ymf::resource::ResourceCollectionKind::Default);
            if (data == nullptr)
                throw std::runtime_error("Failure writing flake patch to Ymf");
            data->writeHalfDataset("Data", halfBits(begin), 3, patchDims);
            // The number is used up only after the data has been written, so empty bins leave no
            // gaps in the numbering.
            table[r * maxThetaF + c] = next++;
        }
    }

    // The colour spec is needed only when at least one patch was stored; an all-black set gets by
    // without one.
    if (next > 0) {
        const ymf::YmfColorSpecNode* specNode =
            colorSpec ? colorSpec->writeToFile(node->getFile(), ymf::minimumVersionFor(colorSpecFeature)) : nullptr;
        if (specNode == nullptr)
            throw std::runtime_error("Failure writing color spec node to Ymf");
        // Type, colour spec, physical size and origin go on patch 0 alone, and loadFromYmfNode
        // reads them from the first location, so the first entry of the list must stay first.
        ymf::YmfDataNode* firstPatch = ymf::findDataNode(lookup, ymf::readResourceLocation(lookup, 0));
        if (firstPatch != nullptr) {
            firstPatch->setType(ymf::resource::ResourceType::Color, false);
            firstPatch->writeLink("ColorSpec", firstPatch->locationOf(specNode, false, true));
            firstPatch->setWidthMM(width);
            firstPatch->setHeightMM(height);
            firstPatch->setTextureOrigin(textureOrigin);
        }
    }

    // The table's shape is the record of maxThetaI and maxThetaF: no separate values are written
    // for them, and the loader takes both from these dimensions.
    const hsize_t tableDims[2] = {maxThetaI, maxThetaF};
    node->writeDataset("PatchesLookupTable", table.data(), H5T_NATIVE_INT32, sizeof(std::int32_t), 2, tableDims);
    node->writeString("Type", ymf::TabulatedBrdfType(ymf::TabulatedBrdfType::ThetaFI).wstring());
    // The counts are stored as 32-bit integers, the type readCount asks for when loading them.
    const auto narrowed = [](std::uint64_t v) { return static_cast<std::int32_t>(v); };
    const std::int32_t thetaF = narrowed(numThetaF);
    const std::int32_t thetaI = narrowed(numThetaI);
    node->writeDataset("NumThetaF", &thetaF, H5T_NATIVE_INT32, sizeof(std::int32_t), 0, nullptr);
    node->writeDataset("NumThetaI", &thetaI, H5T_NATIVE_INT32, sizeof(std::int32_t), 0, nullptr);
}

void CarpaintBTF::loadFromYmfNode(const ymf::YmfFlakesBtfNode* node, const utils::Progress* progress)
{
    clear();
    if (node == nullptr)
        return;

    // A node without a type is treated as ThetaFI, unlike a representation item, where a missing
    // type is an error.
    const ymf::TabulatedBrdfType type =
        ymf::YmfTabulatedBrdfNode::tabulatedBrdfType(*node, ymf::TabulatedBrdfType(ymf::TabulatedBrdfType::ThetaFI));
    if (!boost::algorithm::iequals(type.wstring(), std::wstring(L"ThetaFI")))
        throw std::runtime_error("Only ThetaFI type supported");

    // Read before the layout is chosen, because both the lookup layout and the legacy one rely on
    // these counts in finishCounts.
    numThetaF = readCount(*node, "NumThetaF");
    numThetaI = readCount(*node, "NumThetaI");

    auto* mutableNode = const_cast<ymf::YmfFlakesBtfNode*>(node);
    // With false, a null result is an expected answer, not a failure: the patches then sit in one
    // dataset on the node itself, which readLegacy handles.
    ymf::YmfResourceLookupOperatorNode* lookup = ymf::findOrCreateFlakesDataOperator(mutableNode, false);
    if (lookup == nullptr) {
        readLegacy(*node);
        finishCounts();
        return;
    }

    std::vector<std::string> locations;
    ymf::readResourceLocations(lookup, locations);
    // The first patch sets the shape that all other patches must match, and it carries the size,
    // origin and colour spec for the whole set.
    const ymf::YmfDataNode* firstPatch =
        locations.empty() ? nullptr : ymf::findDataNode(lookup, locations.front());
    if (firstPatch == nullptr)
        throw std::runtime_error("Patch not found!");
    BOOST_LOG_SEV(KELMIRO::logger(), Severity::info) << "read flake BTF...";

    width = firstPatch->widthMM(0.0f, false);
    height = firstPatch->heightMM(0.0f, false);
    textureOrigin =
        firstPatch->getTextureOrigin(ymf::TextureOrigin(ymf::TextureOrigin::TOP_LEFT), false);
    if (textureOrigin.empty())
        textureOrigin = ymf::TextureOrigin::TOP_LEFT;
    colorSpec = ymf::resource::readColorSpecOfNode(firstPatch->findColorSpecLink(), false);

    std::vector<hsize_t> shape;
    if (!firstPatch->readDatasetShape("Data", shape) || shape.size() != 3 || shape[0] == 0 || shape[1] == 0 ||
        shape[2] == 0)
        throw std::runtime_error("Corrupt flake patch data");
    const std::uint64_t patchHeight = shape[0];
    const std::uint64_t patchWidth = shape[1];
    const std::uint64_t channels = shape[2];
    // Checked before any patch memory is requested, so the products built on sliceElements further
    // down start from a bounded value.
    const std::uint64_t sliceElements = checkedProduct({patchWidth, patchHeight, channels}, "Flake patch");

    std::vector<hsize_t> tableShape;
    if (!node->readDatasetShape("PatchesLookupTable", tableShape) || tableShape.size() != 2 ||
        !node->isDeclaredSizeStored("PatchesLookupTable"))
        throw std::runtime_error("Corrupt PatchesLookupTable");
    maxThetaI = tableShape[0];
    maxThetaF = tableShape[1];
    // maxThetaI stands first so that it is limited by itself even when maxThetaF is 0; it sizes
    // the row vector below.
    const std::uint64_t cells = checkedProduct({maxThetaI, maxThetaF}, "PatchesLookupTable");
    std::vector<std::int32_t> table(cells);
    if (cells > 0 && !node->readIntData("PatchesLookupTable", table.data(), cells))
        throw std::runtime_error("Corrupt PatchesLookupTable");

    patches.assign(maxThetaI, utils::Texture<vk::half>());
    std::uint64_t totalElements = 0;
    for (std::uint64_t r = 0; r < maxThetaI; ++r) {
        const std::int32_t* cellsOfRow = table.data() + r * maxThetaF;
        // An empty bin before stored ones reads as a black slice, so that
        // slice j stays θf bin j and no stored patch is lost.
        std::uint64_t k = maxThetaF;
        // Drops trailing empty bins only. A row of {4, -1, 7, -1} gives k = 3: slices 0 and 2 are
        // read and slice 1 stays black.
        while (k > 0 && cellsOfRow[k - 1] < 0)
            --k;
        if (k > 0) {
            // The limit applies to the sum over all rows, not just to one. Each addend is at most
            // maxPatchElements and the sum is tested after each addition, so it cannot wrap.
            totalElements += checkedProduct({sliceElements, k}, "Flake patches");
            if (totalElements > maxPatchElements)
                throw std::runtime_error("Flake patches too large");
            auto& row = patches[r];
            row.resize(patchWidth, patchHeight, k, channels);
            for (std::uint64_t j = 0; j < k; ++j) {
                const std::int32_t cell = cellsOfRow[j];
                if (cell < 0)
                    continue;
                // A cell is an index into the location list. Several cells may hold the same
                // index; the patch is then read once for each of them.
                if (static_cast<std::uint64_t>(cell) >= locations.size())
                    throw std::runtime_error("Missing patch data!");
                const ymf::YmfDataNode* data = ymf::findDataNode(lookup, locations[static_cast<std::size_t>(cell)]);
                if (data == nullptr)
                    throw std::runtime_error("Missing patch data!");
                std::vector<hsize_t> dataShape;
                // An equal shape guarantees that the patch has exactly sliceElements values, so
                // the read below fills slice j and does not reach into the next one.
                if (!data->readDatasetShape("Data", dataShape) || dataShape != shape)
                    throw std::runtime_error("Flake patch size differs from the first patch");
                if (!data->readHalfData("Data", halfBits(row.data() + j * sliceElements), sliceElements))
                    throw std::runtime_error("Missing patch data!");
            }
        }
        // Reports the share of finished rows: 0.25, 0.5, 0.75 and 1 for four rows. The divisor is
        // non-zero here, since the loop runs only when there are rows.
        if (progress != nullptr)
            progress->setProgress(static_cast<double>(std::min(r + 1, maxThetaI)) / static_cast<double>(maxThetaI));
    }
    finishCounts();
}

// Follows the same steps as loadFromYmfNode, but the table is a flat array without a shape, the
// cells index the layers of one resource, and the float values are converted to half.
void CarpaintBTF::loadFromRepresentationItem(const ymf::resource::YmfRepresentationItem* item,
                                             const utils::Progress* /*progress*/)
{
    clear();
    if (item == nullptr)
        return;
    if (!boost::algorithm::iequals(ymf::resource::getStringParameter(item, "Type", L""), std::wstring(L"ThetaFI")))
        throw std::runtime_error("Only ThetaFI type supported");

    const auto count = [&](const char* name) {
        const std::int32_t value = item->intParameter(name, 0);
        return value > 0 ? static_cast<std::uint64_t>(value) : std::uint64_t{0};
    };
    numThetaF = count("NumThetaF");
    numThetaI = count("NumThetaI");
    // The flat table carries no dimensions, so the row and slice counts have to come from
    // parameters.
    maxThetaF = count("MaxThetaF");
    maxThetaI = count("MaxThetaI");

    const ymf::resource::YmfResourceItem* resourceItem =
        item->findResource(ymf::semanticIndex(ymf::ResourceSemantic::Flakes), false);
    const auto resource = resourceItem != nullptr ? resourceItem->evaluate(false) : nullptr;
    if (!resource)
        throw std::runtime_error("Flakes not found!");
    BOOST_LOG_SEV(KELMIRO::logger(), Severity::info) << "read flake BTF...";

    width = static_cast<float>(resource->getPhysicalWidth());
    height = static_cast<float>(resource->getPhysicalHeight());
    textureOrigin = resource->getTextureOrigin();
    colorSpec = resource->getColorSpec();
    const auto& layers = resource->getLayers();
    std::uint64_t patchWidth = 0;
    std::uint64_t patchHeight = 0;
    // Takes the largest width and height over all layers that hold data. Null and empty layers are
    // tolerated here and cause an error only if a table cell refers to them.
    for (const auto& layer : layers)
        if (layer && !layer->empty()) {
            patchWidth = std::max(patchWidth, layer->front().width());
            patchHeight = std::max(patchHeight, layer->front().height());
        }
    const std::uint64_t channels = resource->getChannelCountOfFirstLayer();
    const std::uint64_t sliceElements = checkedProduct({patchWidth, patchHeight, channels}, "Flake patch");

    const std::vector<std::int32_t> table = item->intArrayParameter("PatchesLookupTable", {});
    // A longer table is accepted and its surplus ignored; a shorter one would make the row
    // pointers below run past its end.
    if (table.size() < checkedProduct({maxThetaI, maxThetaF}, "PatchesLookupTable"))
        throw std::runtime_error("Corrupt PatchesLookupTable");

    patches.assign(maxThetaI, utils::Texture<vk::half>());
    std::uint64_t totalElements = 0;
    for (std::uint64_t r = 0; r < maxThetaI; ++r) {
        const std::int32_t* cellsOfRow = table.data() + r * maxThetaF;
        std::uint64_t k = maxThetaF;
        // Trims trailing empty bins as loadFromYmfNode does, so slice j remains θf bin j.
        while (k > 0 && cellsOfRow[k - 1] < 0)
            --k;
        if (k == 0)
            continue;
        totalElements += checkedProduct({sliceElements, k}, "Flake patches");
        if (totalElements > maxPatchElements)
            throw std::runtime_error("Flake patches too large");
        auto& row = patches[r];
        row.resize(patchWidth, patchHeight, k, channels);
        for (std::uint64_t j = 0; j < k; ++j) {
            const std::int32_t cell = cellsOfRow[j];
            if (cell < 0)
                continue;
            if (static_cast<std::uint64_t>(cell) >= layers.size() || !layers[static_cast<std::size_t>(cell)] ||
                layers[static_cast<std::size_t>(cell)]->empty())
                throw std::runtime_error("Missing patch data!");
            const auto& level = layers[static_cast<std::size_t>(cell)]->front();
            // Since the expected size is the maximum over the layers, a smaller layer fails here
            // as soon as a cell uses it. Depth must be 1 because each layer fills one slice.
            if (level.width() != patchWidth || level.height() != patchHeight || level.depth() != 1 ||
                level.channels() != channels)
                throw std::runtime_error("Flake patch size differs from the first patch");
            vk::half* slice = row.data() + j * sliceElements;
            const float* values = level.data();
            // Narrowing rounds to half precision, and values beyond the half range become
            // infinite.
            for (std::uint64_t i = 0; i < sliceElements; ++i)
                slice[i] = vk::half(values[i]);
        }
    }
    finishCounts();
}

// Reads the layout that keeps all patches in one five-dimensional dataset ordered θi, θf, height,
// width, channel. It sets the maxima but leaves finishCounts to its caller, and the origin stays
// top-left from clear().
void CarpaintBTF::readLegacy(const ymf::YmfFlakesBtfNode& node)
{
    std::vector<hsize_t> shape;
    if (!node.readDatasetShape("Data", shape) || shape.size() != 5)
        throw std::runtime_error("Unexpected dimensions of data property");
    BOOST_LOG_SEV(KELMIRO::logger(), Severity::info) << "read flake BTF...";
    if (!node.isDeclaredSizeStored("Data"))
        throw std::runtime_error("Corrupt flake data");

    maxThetaI = shape[0];
    maxThetaF = shape[1];
    const std::uint64_t patchHeight = shape[2];
    const std::uint64_t patchWidth = shape[3];
    const std::uint64_t channels = shape[4];
    const std::uint64_t sliceElements = checkedProduct({patchWidth, patchHeight, channels}, "Flake patch");
    // Covers the whole dataset in one product, because it is read into a single buffer before
    // being split into rows.
    const std::uint64_t total = checkedProduct({sliceElements, maxThetaF, maxThetaI}, "Flake patches");
    std::vector<vk::half> all(total);
    if (total > 0 && !node.readHalfData("Data", halfBits(all.data()), total))
        throw std::runtime_error("Corrupt flake data");

    patches.assign(maxThetaI, utils::Texture<vk::half>());
    for (std::uint64_t r = 0; r < maxThetaI; ++r) {
        // Rows have a fixed stride here, including their empty bins: with 5 bins per row, row 2
        // starts at slice 10.
        const vk::half* rowBegin = all.data() + r * maxThetaF * sliceElements;
        // All-zero slices before stored ones stay as black slices.
        std::uint64_t k = maxThetaF;
        // There is no table in this layout, so an empty bin is recognised by its zeros. Trailing
        // ones are dropped, which saves their memory without moving the others.
        while (k > 0 && allZero(rowBegin + (k - 1) * sliceElements, rowBegin + k * sliceElements))
            --k;
        if (k == 0 || sliceElements == 0)
            continue;
        auto& row = patches[r];
        row.resize(patchWidth, patchHeight, k, channels);
        // One copy is enough because the dataset and the texture share the same order, with slices
        // back to back and channels varying fastest.
        std::memcpy(row.data(), rowBegin, k * sliceElements * sizeof(vk::half));
    }
    width = node.widthMM();
    height = node.heightMM();
}

// Makes sure that the angular bin counts are not below the number of stored bins. If NumThetaF is
// missing and 9 slices are stored, it becomes 18, so evaluate spreads 18 bins over a quarter
// circle and the stored ones cover its first half. Counts that are already large enough stay
// unchanged.
void CarpaintBTF::finishCounts()
{
    if (numThetaF < maxThetaF)
        numThetaF = 2 * maxThetaF;
    if (numThetaI < maxThetaI)
        numThetaI = 2 * maxThetaI;
}

} // namespace KELMIRO::cpa2
