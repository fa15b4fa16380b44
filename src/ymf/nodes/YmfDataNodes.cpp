/*
 * Reads and writes the numeric content of resource nodes: images, uniform values, spectra and
 * three-value colours. Readers load into local buffers and mostly hand the result over only on
 * success, with images brought into row, column, channel order whatever the stored axis order is.
 * Writers first turn the node into the class that fits the content, which can replace it under its
 * parent, then store floats or halves and confirm the result by looking at the stored shape.
 * Mip-maps are written as a chain of child data nodes, each through the same single-image writer.
 * Both directions share permuteAxes for layouts whose axes are stored in another order.
 */
#include "ymf/nodes/YmfDataNodes.h"

#include "utils/Texture.h"
#include "vk/image/Image.h"
#include "ymf/core/NodeNames.h"
#include "ymf/core/YmfLogger.h"
#include "ymf/core/detail/Hdf5.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/YmfMipMapNode.h"

#include <boost/log/sources/record_ostream.hpp>
#include <hdf5.h>

#include <algorithm>
#include <exception>
#include <sstream>

namespace ymf {

namespace {

using Texture = KELMIRO::utils::Texture<float>;

// Dataset name shared by the data, uniform and spectrum nodes here; the trichromatic node keeps
// its numbers in "Values" instead.
const std::string dataName = "Data";

// Formats extents for log messages, for example {480, 640, 3} as "480 x 640 x 3".
std::string shapeText(const std::vector<hsize_t>& shape)
{
    std::ostringstream text;
    for (std::size_t i = 0; i < shape.size(); ++i)
        text << (i ? " x " : "") << shape[i];
    return text.str();
}

void warnInconsistent(const YmfBaseNode& node, const std::vector<hsize_t>& shape, const std::string& why)
{
    BOOST_LOG_SEV(logger(), base::logging::ESeverity::warning)
        << "Image data \"Data\" of " << node.getPath() << " (shape " << shapeText(shape) << ") " << why
        << "; nothing read.";
}

bool isHalf(const YmfBaseNode& node, const std::string& datasetName)
{
    return node.datasetValueType(datasetName, true) == DatasetValueType::Half;
}

// Whether the dataset now holds exactly these extents (no extents: one value).
bool storedWithShape(const YmfBaseNode& node, const std::string& datasetName, const std::vector<hsize_t>& dims)
{
    // On a read-only file an older dataset of the same shape could pass for the one just written,
    // so this counts as not stored.
    if (node.isReadOnly() || !node.hasDataset(datasetName))
        return false;
    if (dims.empty())
        return node.datasetSize(datasetName) == 1;
    std::vector<hsize_t> stored;
    return node.readDatasetShape(datasetName, stored) && stored == dims;
}

// Stores floats and confirms them through storedWithShape, since the result of the write call
// itself is not used. Empty dims mean a single value without extents, passed on as rank 0 with a
// null pointer.
bool storeFloats(YmfBaseNode& node, const std::string& datasetName, const float* values,
                 const std::vector<hsize_t>& dims)
{
    node.writeDataset(datasetName, values, H5T_NATIVE_FLOAT, sizeof(float), static_cast<int>(dims.size()),
                      dims.empty() ? nullptr : dims.data());
    if (!storedWithShape(node, datasetName, dims))
        return false;
    // The tags are cleared only once the floats are known to be in place; a failed write returns
    // before this.
    node.clearDatatypeTags(datasetName);
    return true;
}

// Converts each float to its 16-bit pattern before storing. There is no branch for empty dims as
// in storeFloats, so callers must pass at least one extent; writeData refuses the other case.
bool storeHalves(YmfBaseNode& node, const std::string& datasetName, const float* values, hsize_t count,
                 const std::vector<hsize_t>& dims)
{
    std::vector<std::uint16_t> words(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = vk::half(values[i]).bits();
    node.writeHalfDataset(datasetName, words.data(), static_cast<int>(dims.size()), dims.data());
    return storedWithShape(node, datasetName, dims);
}

// The count is needed only for the half conversion; floats are sized by dims alone, so count must
// equal the product of dims.
bool storeValues(YmfBaseNode& node, const float* values, hsize_t count, const std::vector<hsize_t>& dims,
                 bool asHalf)
{
    return asHalf ? storeHalves(node, dataName, values, count, dims) : storeFloats(node, dataName, values, dims);
}

// A writer may replace its node under the parent, which drops the parent's
// reference; this one keeps the object alive, detached, until the writer is
// done with it. Nodes outside a tree (no reference) are left alone.
class KeepAlive
{
public:
    explicit KeepAlive(YmfBaseNode* node) : node(node->refCount() > 0 ? node : nullptr)
    {
        if (this->node)
            this->node->addRef();
    }
    ~KeepAlive()
    {
        if (!node)
            return;
        // release may throw, and an exception leaving a destructor would end the program, so it is
        // logged and dropped here.
        try {
            node->release();
        } catch (const std::exception& failure) {
            BOOST_LOG_SEV(logger(), base::logging::ESeverity::error) << failure.what();
        }
    }
    // A copy would release the node a second time for a single addRef.
    KeepAlive(const KeepAlive&) = delete;
    KeepAlive& operator=(const KeepAlive&) = delete;

private:
    YmfBaseNode* node;
};

// Gives the node itself if it already has class T, otherwise the node that recreateAs puts in its
// place. Callers must go on with the returned pointer, not with the one they passed in, and must
// expect null when the change of class fails.
template <class T>
T* obtainNodeOfClass(YmfResourceNode* node)
{
    if (auto* own = dynamic_cast<T*>(node))
        return own;
    return dynamic_cast<T*>(node->recreateAs(T::typeName()));
}

// Like obtainNodeOfClass, but an existing mip-map is emptied first. The child count is checked
// afterwards because new levels are appended: an old level that could not be removed would end up
// in front of them.
YmfMipMapNode* obtainEmptyMipMap(YmfResourceNode* node)
{
    if (auto* own = dynamic_cast<YmfMipMapNode*>(node)) {
        own->removeAllChildren();
        return own->numChildren() == 0 ? own : nullptr;
    }
    return dynamic_cast<YmfMipMapNode*>(node->recreateAs(YmfMipMapNode::typeName()));
}

// A new level below the mip-map, written by `write`; a level that could not
// be written is removed again, so the chain has no empty level.
template <class Write>
bool appendLevel(YmfMipMapNode& mipMap, Write&& write)
{
    YmfDataNode* level = mipMap.append();
    if (level == nullptr)
        return false;
    // The level already is a YmfDataNode, so the writers called here find their class at once and
    // do not replace it; the pointer stays valid for the removal below.
    if (write(*level))
        return true;
    YmfBaseNode::removeFromParent(level);
    return false;
}

// width × height × depth of an image; 0 for an empty one.
std::uint64_t pixelCount(const vk::Image<float>& image)
{
    return image.isEmpty() ? 0 : image.width() * image.height() * image.depth();
}

// Gives the extents in storage order, outermost first. A one-layer image of 640 × 480 pixels with
// 3 channels becomes {480, 640, 3}; with 2 layers it becomes {2, 480, 640, 3}.
std::vector<hsize_t> storedExtents(const vk::Image<float>& image)
{
    if (image.depth() == 1)
        return {image.height(), image.width(), image.channels()};
    return {image.depth(), image.height(), image.width(), image.channels()};
}

bool readOwnList(const YmfBaseNode* node, const std::string& datasetName, std::vector<float>& values)
{
    return readFloatArray(node, datasetName, values);
}

// One texture of 1 × 1 pixel whose channels are the values of a list.
bool readListAsTexture(const YmfBaseNode* node, std::vector<Texture>& textures)
{
    std::vector<float> values;
    if (!readFloatArray(node, dataName, values))
        return false;
    // Three values, for instance, become one pixel with three channels. The caller's list is
    // changed only after the read has succeeded.
    Texture texture(1, 1, 1, values.size());
    std::copy(values.begin(), values.end(), texture.data());
    textures.resize(1);
    textures[0] = std::move(texture);
    return true;
}

} // namespace

// ---- data ---------------------------------------------------------------------------------

std::uint32_t YmfDataNode::widthPixels(std::uint32_t defaultValue, bool noLegacy) const
{
    std::uint32_t size = 0;
    if (axisSizeByName(L"U", size))
        return size;
    std::int32_t own = 0;
    if (readIntData("WidthPixel", &own, 1))
        return static_cast<std::uint32_t>(own);
    if (legacyInfoPixels(noLegacy, "WidthPixel", defaultValue, size))
        return size;
    // Fewer than two values are no image with a pixel size, so the default is given rather than an
    // extent.
    if (datasetSize(dataName) < 2)
        return defaultValue;
    return static_cast<std::uint32_t>(dimension(1));
}

// Same order of sources as widthPixels, with the "V" axis, "HeightPixel" and the first extent of
// "Data".
std::uint32_t YmfDataNode::heightPixels(std::uint32_t defaultValue, bool noLegacy) const
{
    std::uint32_t size = 0;
    if (axisSizeByName(L"V", size))
        return size;
    std::int32_t own = 0;
    if (readIntData("HeightPixel", &own, 1))
        return static_cast<std::uint32_t>(own);
    if (legacyInfoPixels(noLegacy, "HeightPixel", defaultValue, size))
        return size;
    if (datasetSize(dataName) < 2)
        return defaultValue;
    return static_cast<std::uint32_t>(dimension(0));
}

bool YmfDataNode::readUniformColor(float values[3]) const
{
    return readFloatData(dataName, values, 3);
}

int YmfDataNode::dataRank() const
{
    return datasetRank(dataName);
}

std::uint64_t YmfDataNode::dimension(int index) const
{
    std::vector<hsize_t> shape;
    // A negative index is refused before the cast to an unsigned type would turn it into a huge
    // one. A result of 0 stands for an unreadable dataset as well as for an axis that does not
    // exist.
    if (index < 0 || !readDatasetShape(dataName, shape) || static_cast<std::size_t>(index) >= shape.size())
        return 0;
    return shape[static_cast<std::size_t>(index)];
}

// Loads "Data" as height × width × depth × channels, undoing a stored axis order if there is one.
// The image is swapped in at the very end, so a failed read leaves the caller's image as it was. A
// data node holds a single level, so levels above 0 are refused.
bool YmfDataNode::readImage(vk::Image<float>& image, int level, bool foldExtraAxes) const
{
    if (level > 0)
        return false;
    std::vector<hsize_t> shape;
    if (!readDatasetShape(dataName, shape) || shape.empty())
        return false;
    const std::size_t rank = shape.size();
    hsize_t count = 0;
    // Empty axes are refused first, because height and width are used as divisors below when extra
    // axes are folded.
    if (std::find(shape.begin(), shape.end(), hsize_t{0}) != shape.end()) {
        warnInconsistent(*this, shape, "has an empty axis");
        return false;
    }
    // Both checks come before a buffer is allocated from the declared extents: the product must
    // not overflow, and the declared size must really be stored.
    if (!detail::checkedProduct(shape.data(), static_cast<int>(rank), count) || !isDeclaredSizeStored(dataName)) {
        warnInconsistent(*this, shape, "is too large");
        return false;
    }
    // A plain list is one pixel whose channels are the values; no axis order is looked up for it.
    if (rank == 1) {
        vk::Image<float> read(1, 1, 1, shape[0]);
        if (!readFloatData(dataName, read.data(), count))
            return false;
        image.swap(read);
        return true;
    }

    // order[k] names the stored axis that holds rows (k = 0), columns (k = 1) and then the further
    // axes. For a shape of {3, 480, 640} and an order of {1, 2, 0}, the height is 480, the width
    // 640 and there are 3 channels. Without a declared order the axes are taken as they are
    // stored.
    std::vector<int> order;
    if (!getAxisOrder(order)) {
        order.resize(rank);
        for (std::size_t i = 0; i < rank; ++i)
            order[i] = static_cast<int>(i);
    }
    // The order is used below to index the shape, so its length has to match the rank.
    if (order.size() != rank) {
        warnInconsistent(*this, shape, "does not match its layout of " + std::to_string(order.size()) + " axes");
        return false;
    }
    const auto extent = [&](std::size_t k) { return shape[static_cast<std::size_t>(order[k])]; };
    const std::uint64_t height = extent(0);
    const std::uint64_t width = extent(1);
    std::uint64_t depth = 1;
    std::uint64_t channels = 1;
    if (rank == 3) {
        channels = extent(2);
    } else if (rank > 3 && foldExtraAxes) {
        // All axes after rows and columns become channels: a shape of {4, 5, 2, 3} has 120 values,
        // and 120 / 4 / 5 gives 6 channels.
        channels = count / height / width;
    } else if (rank == 4) {
        // Layers outermost, as in the image buffer and as writeImage stores
        // them: read the axes in the order layer, row, column, channel.
        depth = extent(2);
        channels = extent(3);
        // With an order of {1, 2, 0, 3} this gives {0, 1, 2, 3}, so data stored with its layers
        // outermost needs no permutation below.
        order = {order[2], order[0], order[1], order[3]};
    } else if (rank > 4) {
        // More than four axes have no place in an image unless they are folded into the channels.
        return false;
    }

    vk::Image<float> read(width, height, depth, channels);
    // The stored order already equals the buffer order, so the values go straight into the image.
    // Otherwise they take a second buffer of the same size, because permuteAxes cannot work in
    // place.
    if (order[0] == 0 && order[1] == 1 && std::is_sorted(order.begin(), order.end())) {
        if (!readFloatData(dataName, read.data(), count))
            return false;
    } else {
        std::vector<float> stored(static_cast<std::size_t>(count));
        // permuteAxes rewrites the extents it is given, so it gets a copy and the shape stays as
        // stored.
        std::vector<std::uint64_t> dims(shape.begin(), shape.end());
        if (!readFloatData(dataName, stored.data(), count) || !permuteAxes(stored.data(), read.data(), dims, order))
            return false;
    }
    image.swap(read);
    return true;
}

bool YmfDataNode::readScalar(float* value) const
{
    return value != nullptr && readFloatData(dataName, value, 1);
}

bool YmfDataNode::readTextures(std::vector<Texture>& textures, bool foldExtraAxes) const
{
    // The list has one entry even when the read fails, so callers must go by the return value and
    // not by the size of the list.
    textures.resize(1);
    return readImage(textures[0], 0, foldExtraAxes);
}

bool YmfDataNode::isStoredAsHalf() const
{
    return isHalf(*this, dataName);
}

// Takes the width from the second of three extents and falls back to the default if they cannot be
// read; the legacy switch has no effect here.
std::uint32_t YmfImageNode::widthPixels(std::uint32_t defaultValue, bool) const
{
    hsize_t dims[3] = {0, 0, 0};
    return readDatasetDims(dataName, 3, dims) ? static_cast<std::uint32_t>(dims[1]) : defaultValue;
}

std::uint32_t YmfImageNode::heightPixels(std::uint32_t defaultValue, bool) const
{
    hsize_t dims[3] = {0, 0, 0};
    return readDatasetDims(dataName, 3, dims) ? static_cast<std::uint32_t>(dims[0]) : defaultValue;
}

std::uint32_t YmfJp2kCompressedDataNode::widthPixels(std::uint32_t defaultValue, bool noLegacy) const
{
    return storedPixelSize("WidthPixel", defaultValue, noLegacy);
}

std::uint32_t YmfJp2kCompressedDataNode::heightPixels(std::uint32_t defaultValue, bool noLegacy) const
{
    return storedPixelSize("HeightPixel", defaultValue, noLegacy);
}

std::uint32_t YmfPcaCompressedDataNode::widthPixels(std::uint32_t defaultValue, bool noLegacy) const
{
    return storedPixelSize("WidthPixel", defaultValue, noLegacy);
}

std::uint32_t YmfPcaCompressedDataNode::heightPixels(std::uint32_t defaultValue, bool noLegacy) const
{
    return storedPixelSize("HeightPixel", defaultValue, noLegacy);
}

// ---- uniform ---------------------------------------------------------------------------------

bool YmfUniformNode::readUniformColor(float values[3]) const
{
    return readFloatData(dataName, values, 3);
}

// The wavelengths come from readSpecWavelengths and only the values from this node's "Data". Both
// are read into locals first, so the outputs change together or not at all.
bool YmfUniformNode::readSpectrum(std::vector<float>& wavelengths, std::vector<float>& values) const
{
    std::vector<float> specWavelengths;
    std::vector<float> ownValues;
    if (!readSpecWavelengths(specWavelengths) || !readOwnList(this, dataName, ownValues))
        return false;
    wavelengths.swap(specWavelengths);
    values.swap(ownValues);
    return true;
}

// The values form a flat list, so only axis 0 has an extent, and that is the number of values.
std::uint64_t YmfUniformNode::dimension(int index) const
{
    return index == 0 ? datasetSize(dataName) : 0;
}

bool YmfUniformNode::readScalar(float* value) const
{
    return value != nullptr && readFloatData(dataName, value, 1);
}

bool YmfUniformNode::readValues(std::vector<float>& values) const
{
    return readOwnList(this, dataName, values);
}

bool YmfUniformNode::readTextures(std::vector<Texture>& textures, bool) const
{
    return readListAsTexture(this, textures);
}

bool YmfUniformNode::isStoredAsHalf() const
{
    return isHalf(*this, dataName);
}

// ---- colours ---------------------------------------------------------------------------------

bool YmfSpectrumNode::readSpectrum(std::vector<float>& wavelengths, std::vector<float>& values) const
{
    std::vector<float> ownWavelengths;
    std::vector<float> ownValues;
    if (!readOwnList(this, "Wavelengths", ownWavelengths) || !readOwnList(this, dataName, ownValues))
        return false;
    wavelengths.swap(ownWavelengths);
    values.swap(ownValues);
    return true;
}

bool YmfSpectrumNode::readWavelengths(std::vector<float>& wavelengths) const
{
    return readOwnList(this, "Wavelengths", wavelengths);
}

std::uint64_t YmfSpectrumNode::dimension(int index) const
{
    return index == 0 ? datasetSize(dataName) : 0;
}

bool YmfSpectrumNode::readValues(std::vector<float>& values) const
{
    return readOwnList(this, dataName, values);
}

bool YmfSpectrumNode::readTextures(std::vector<Texture>& textures, bool) const
{
    return readListAsTexture(this, textures);
}

bool YmfSpectrumNode::isStoredAsHalf() const
{
    // Counts as half only if both lists are; a spectrum with one of them in another type gives
    // false.
    return isHalf(*this, dataName) && isHalf(*this, "Wavelengths");
}

bool YmfTrichromaticColorNode::readUniformColor(float values[3]) const
{
    return readFloatData("Values", values, 3);
}

// Presents the colour as one pixel with three channels, so callers can treat it like an image. The
// level and the folding switch have no effect.
bool YmfTrichromaticColorNode::readImage(vk::Image<float>& image, int, bool) const
{
    vk::Image<float> read(1, 1, 1, 3);
    if (!readFloatData("Values", read.data(), 3))
        return false;
    image.swap(read);
    return true;
}

bool YmfTrichromaticColorNode::readValues(std::vector<float>& values) const
{
    return readOwnList(this, "Values", values);
}

bool YmfTrichromaticColorNode::readTextures(std::vector<Texture>& textures, bool foldExtraAxes) const
{
    textures.resize(1);
    return readImage(textures[0], 0, foldExtraAxes);
}

bool YmfTrichromaticColorNode::isStoredAsHalf() const
{
    return isHalf(*this, "Values");
}

// ---- writers ------------------------------------------------------------------------------

bool YmfResourceNode::writeData(const float* values, const std::vector<std::uint64_t>& dims, bool asHalf)
{
    // storeHalves has no form for a single value without extents, hence the refusal of empty dims
    // for halves.
    if (values == nullptr || (asHalf && dims.empty()))
        return false;
    const std::vector<hsize_t> extents(dims.begin(), dims.end());
    hsize_t count = 0;
    // Extents whose product overflows or is zero are refused.
    if (!detail::checkedProduct(extents.data(), static_cast<int>(extents.size()), count) || count == 0)
        return false;
    const KeepAlive keep(this);
    YmfDataNode* target = obtainNodeOfClass<YmfDataNode>(this);
    return target != nullptr && storeValues(*target, values, count, extents, asHalf);
}

bool YmfResourceNode::writeUniformScalar(float value)
{
    const KeepAlive keep(this);
    YmfUniformNode* target = obtainNodeOfClass<YmfUniformNode>(this);
    // The empty braces select the form without extents, whereas writeUniformValues stores even a
    // single value as a list with one axis.
    return target != nullptr && storeFloats(*target, dataName, &value, {});
}

bool YmfResourceNode::writeUniformValues(const std::vector<float>& values)
{
    const KeepAlive keep(this);
    YmfUniformNode* target = obtainNodeOfClass<YmfUniformNode>(this);
    if (target == nullptr)
        return false;
    // An empty list means that there are no values: the dataset is removed, and success means that
    // it is gone. The read-only test keeps a file that merely never had the dataset from being
    // reported as changed.
    if (values.empty()) {
        target->removeDataset(dataName);
        return !target->isReadOnly() && !target->hasDataset(dataName);
    }
    return storeFloats(*target, dataName, values.data(), {values.size()});
}

bool YmfResourceNode::writeImage(const vk::Image<float>& image, bool asMipMap, bool asHalf)
{
    // An image without values would store a "Data" that no reader accepts.
    if (image.isEmpty())
        return false;
    const KeepAlive keep(this);
    // A single pixel has nothing to reduce, so it is stored as plain data even if a mip-map is
    // asked for.
    if (asMipMap && pixelCount(image) > 1) {
        YmfMipMapNode* mipMap = obtainEmptyMipMap(this);
        if (mipMap == nullptr)
            return false;
        for (const Texture& level : buildMipChain(image)) {
            // Levels are written with asMipMap off, which ends the recursion after one step. A 4 ×
            // 4 image gives the levels 4 × 4, 2 × 2 and 1 × 1. If one fails, the levels before it
            // stay stored and false is returned.
            if (!appendLevel(*mipMap, [&](YmfDataNode& node) { return node.writeImage(level, false, asHalf); }))
                return false;
        }
        return true;
    }
    YmfDataNode* target = obtainNodeOfClass<YmfDataNode>(this);
    return target != nullptr && storeValues(*target, image.data(), image.elementCount(), storedExtents(image), asHalf);
}

// The number of images decides the form: one image becomes data or a uniform value, several become
// the levels of a mip-map exactly as given, without any being computed.
bool YmfResourceNode::writeImages(const std::vector<Texture>& images, bool forceData, bool asHalf)
{
    if (images.empty())
        return false;
    const KeepAlive keep(this);
    if (images.size() == 1) {
        const Texture& image = images.front();
        // With forceData a single pixel is kept as image data too; otherwise its channels are
        // stored as a uniform list.
        if (pixelCount(image) > 1 || forceData)
            return writeImage(image, false, asHalf);
        if (image.isEmpty())
            return false;
        return writeUniformValues(std::vector<float>(image.data(), image.data() + image.channels()));
    }
    YmfMipMapNode* mipMap = obtainEmptyMipMap(this);
    if (mipMap == nullptr)
        return false;
    for (const Texture& image : images) {
        if (!appendLevel(*mipMap, [&](YmfDataNode& node) { return node.writeImage(image, false, asHalf); }))
            return false;
    }
    return true;
}

// Stores an image whose channels stand for several axes, in the axis order that readImage undoes.
// extraDims splits the channels, for example 6 into {2, 3}, and order[k] gives the storage
// position of logical axis k, counted as rows, columns, then the extra axes.
bool YmfResourceNode::writeImageWithAxes(const vk::Image<float>& image, const std::vector<int>& order,
                                         const std::vector<std::uint64_t>& extraDims, bool asHalf)
{
    if (order.empty() || extraDims.empty())
        return writeImage(image, false, asHalf);
    // Rows and columns come on top of the extra axes, hence the 2. Layers have no place in this
    // layout, so only images of depth 1 are accepted.
    if (image.isEmpty() || image.depth() != 1 || order.size() != extraDims.size() + 2)
        return false;
    hsize_t channels = 0;
    const std::vector<hsize_t> extra(extraDims.begin(), extraDims.end());
    if (!detail::checkedProduct(extra.data(), static_cast<int>(extra.size()), channels) ||
        channels != image.channels())
        return false;
    // permuteAxes wants the source axis for each stored axis, which is the inverse of order: {1,
    // 2, 0} becomes {2, 0, 1}, and the extents {480, 640, 3} are stored as {3, 480, 640}. The -1
    // marks a free position, so a repeated axis is noticed and refused.
    std::vector<int> inverse(order.size(), -1);
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i] < 0 || static_cast<std::size_t>(order[i]) >= order.size() || inverse[order[i]] >= 0)
            return false;
        inverse[static_cast<std::size_t>(order[i])] = static_cast<int>(i);
    }
    std::vector<std::uint64_t> dims{image.height(), image.width()};
    dims.insert(dims.end(), extraDims.begin(), extraDims.end());
    std::vector<float> stored(static_cast<std::size_t>(image.elementCount()));
    if (!permuteAxes(image.data(), stored.data(), dims, inverse))
        return false;
    // dims has been rewritten by permuteAxes and now holds the stored extents, which is what
    // writeData needs.
    return writeData(stored.data(), dims, asHalf);
}

bool YmfResourceNode::writeImagesWithAxes(const std::vector<Texture>& images, const std::vector<int>& order,
                                          const std::vector<std::uint64_t>& extraDims, bool asHalf)
{
    if (order.empty() || extraDims.empty())
        return writeImages(images, false, asHalf);
    if (images.empty())
        return false;
    // A single image needs no mip-map around it and is stored in this node directly.
    if (images.size() == 1)
        return writeImageWithAxes(images.front(), order, extraDims, asHalf);
    const KeepAlive keep(this);
    YmfMipMapNode* mipMap = obtainEmptyMipMap(this);
    if (mipMap == nullptr)
        return false;
    for (const Texture& image : images) {
        if (!appendLevel(*mipMap, [&](YmfDataNode& node) {
                return node.writeImageWithAxes(image, order, extraDims, asHalf);
            }))
            return false;
    }
    return true;
}

// Writes an image with its physical size, flags and optional colour link into this very node. The
// class of the node is not changed, so no KeepAlive is needed. Values are stored as floats only.
bool YmfResourceNode::writeImageData(const float* data, std::uint64_t width, std::uint64_t height,
                                     float physicalWidth, float physicalHeight, std::uint64_t channels,
                                     const YmfColorSpecNode* colorSpec, std::int32_t flags)
{
    const std::vector<hsize_t> extents{height, width, channels};
    hsize_t count = 0;
    if (!detail::checkedProduct(extents.data(), 3, count))
        return false;
    // Checked up front, so that a read-only file gives one clear warning and none of the steps
    // below is tried.
    if (isReadOnly()) {
        BOOST_LOG_SEV(logger(), base::logging::ESeverity::warning) << "File is read-only. No data written or removed.";
        return false;
    }
    // The flags belong to the dataset, so they are set only if it was stored.
    bool written = storeFloats(*this, dataName, data, extents) && setFlags(dataName, flags);
    // The setter stands left of && so that it runs even after an earlier step has failed; the
    // other order would skip it.
    written = setWidthMM(physicalWidth) && written;
    written = setHeightMM(physicalHeight) && written;
    if (colorSpec != nullptr) {
        writeLink("ColorSpec", locationOf(colorSpec, false, true));
        // The link is confirmed by looking for its dataset, as writeLink's own result is not used.
        written = hasDataset("ColorSpec") && written;
    }
    return written;
}

// ---- free functions -----------------------------------------------------------------------

std::vector<Texture> buildMipChain(const vk::Image<float>& image)
{
    std::vector<Texture> chain;
    if (image.isEmpty() || image.width() == 0 || image.height() == 0)
        return chain;
    chain.emplace_back(vk::Image<float>(image));
    while (chain.back().width() >= 2 || chain.back().height() >= 2) {
        const std::uint64_t width = chain.back().width();
        const std::uint64_t height = chain.back().height();
        // The new level is filled as a separate object and moved in afterwards, because growing
        // the vector may move the level it is computed from.
        Texture next;
        // Sides are halved and rounded down, but 3 and 2 both go to 1, so no side gets to 0 and
        // the loop comes to an end.
        chain.back().downSampleArea(width > 3 ? width / 2 : 1, height > 3 ? height / 2 : 1, next);
        chain.push_back(std::move(next));
    }
    return chain;
}

// Reorders a dense array so that new axis i is old axis order[i]. On success dims is replaced by
// the new extents; on failure it keeps its old value. Source and destination must be separate
// buffers, because elements are written while others are still to be read.
bool permuteAxes(const float* source, float* destination, std::vector<std::uint64_t>& dims,
                 const std::vector<int>& order)
{
    if (source == nullptr || destination == nullptr || dims.empty() || dims.size() != order.size())
        return false;
    const std::size_t rank = dims.size();
    if (rank == 1) {
        std::copy_n(source, dims[0], destination);
        return true;
    }
    // The order must name each axis exactly once; a repeated one would send several elements to
    // the same place.
    std::vector<bool> seen(rank, false);
    for (const int axis : order) {
        if (axis < 0 || static_cast<std::size_t>(axis) >= rank || seen[static_cast<std::size_t>(axis)])
            return false;
        seen[static_cast<std::size_t>(axis)] = true;
    }
    const std::vector<hsize_t> extents(dims.begin(), dims.end());
    hsize_t count = 0;
    if (std::find(extents.begin(), extents.end(), hsize_t{0}) != extents.end() ||
        !detail::checkedProduct(extents.data(), static_cast<int>(rank), count))
        return false;

    std::vector<std::uint64_t> newDims(rank);
    // newDims describes the destination, and inverse tells for each source axis where it went.
    std::vector<std::size_t> inverse(rank);
    for (std::size_t i = 0; i < rank; ++i) {
        newDims[i] = dims[static_cast<std::size_t>(order[i])];
        inverse[static_cast<std::size_t>(order[i])] = i;
    }
    // Repeated axes were refused above, so a sorted order can only be the identity, and a plain
    // copy will do.
    if (count == 1 || std::is_sorted(order.begin(), order.end())) {
        std::copy_n(source, count, destination);
        dims = std::move(newDims);
        return true;
    }
    // Destination stride of each source axis; the source is walked in
    // storage order with an odometer, each element moved once.
    std::vector<std::uint64_t> destinationStride(rank);
    // The last new axis has stride 1, and each axis before it spans all the axes after it. For
    // dims {2, 3} and order {1, 0}, newDims is {3, 2}, the new strides are {2, 1} and the source
    // axes step by {1, 2}; source elements 0 to 5 land at 0, 2, 4, 1, 3, 5.
    std::vector<std::uint64_t> strideOfNewAxis(rank, 1);
    for (std::size_t k = rank - 1; k > 0; --k)
        strideOfNewAxis[k - 1] = strideOfNewAxis[k] * newDims[k];
    for (std::size_t k = 0; k < rank; ++k)
        destinationStride[k] = strideOfNewAxis[inverse[k]];
    std::vector<std::uint64_t> index(rank, 0);
    std::uint64_t target = 0;
    for (hsize_t j = 0; j < count; ++j) {
        destination[target] = source[j];
        // Advances the innermost axis first and carries outwards only when an axis is full.
        for (std::size_t k = rank; k-- > 0;) {
            target += destinationStride[k];
            if (++index[k] < dims[k])
                break;
            // At this point index[k] equals dims[k], so this takes back exactly what the axis has
            // added to the target before it restarts at 0.
            target -= index[k] * destinationStride[k];
            index[k] = 0;
        }
    }
    dims = std::move(newDims);
    return true;
}

// Fills a resource node in two stages: first the size, type, colour link and origin, then the
// pixel levels as child data nodes. A failed property does not stop the later steps but makes the
// result false; bad extents or a failed level return at once, with the properties already set.
bool writeImageResource(YmfResourceNode& node, const float* pixels, std::uint64_t width, std::uint64_t height,
                        float widthMM, float heightMM, std::uint64_t channels, const resource::ResourceType& type,
                        const YmfColorSpecNode* colorSpec, const TextureOrigin& origin, bool withMipMaps)
{
    bool written = node.setWidthMM(widthMM);
    written = node.setHeightMM(heightMM) && written;
    written = node.setType(type, false) && written;
    if (colorSpec != nullptr) {
        node.writeLink("ColorSpec", node.locationOf(colorSpec, false, true));
        // A link from earlier could be present in a read-only file, so its existence alone does
        // not prove that it was written now.
        written = written && !node.isReadOnly() && node.hasDataset("ColorSpec");
    }
    written = node.setTextureOrigin(origin) && written;

    const hsize_t extents[3] = {height, width, channels};
    hsize_t count = 0;
    if (!detail::checkedProduct(extents, 3, count) || count == 0)
        return false;
    vk::Image<float> image(width, height, 1, channels);
    // With null pixels the levels are still created, from the image as its constructor leaves it.
    if (pixels != nullptr)
        std::copy_n(pixels, count, image.data());

    std::vector<Texture> levels;
    // Without mip-maps the chain has just the image itself, so the loop below serves both cases.
    if (withMipMaps)
        levels = buildMipChain(image);
    else
        levels.emplace_back(std::move(image));
    for (const Texture& level : levels) {
        // Each child is named after the current number of children, so levels are appended in
        // order, largest first.
        auto* levelNode =
            dynamic_cast<YmfDataNode*>(node.createChild(indexToString(node.numChildren()), YmfDataNode::typeName(), false));
        if (levelNode == nullptr || !levelNode->writeImage(level, false, false))
            return false;
    }
    return written;
}

} // namespace ymf
