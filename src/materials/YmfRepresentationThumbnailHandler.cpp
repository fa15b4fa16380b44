#include "materials/YmfRepresentationThumbnailHandler.h"

#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfMipMapNode.h"
#include "ymf/nodes/YmfPreviewImages.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/resource/PreviewImage.h"

#include <optional>
#include <string>
#include <vector>

namespace Libraries::Materials::Thumbnails {

const char* const EThumbnailTypeBase::names[2] = {"Default", "Custom"};

} // namespace Libraries::Materials::Thumbnails

namespace Libraries::Materials::Files {

namespace {

using namespace Thumbnails;

// An absent or empty text is the empty value; an unknown name becomes a
// value of its own.
template <class Enum> Enum readName(const ymf::YmfBaseNode& node, const std::string& datasetName)
{
    std::wstring text;
    if (!node.readWideString(datasetName, text) || text.empty())
        return Enum();
    return Enum(text);
}

// Only a list (a scalar counts as one) is read. The element count is the
// file's word: a count the file does not store bytes for leaves the list
// alone rather than allocating for it.
void readCreatorVersion(const ymf::YmfBaseNode& node, std::vector<std::int32_t>& version)
{
    // Each early return leaves the caller's version as it was.
    const std::string name = "CreatorVersion";
    if (node.datasetRank(name) != 1 || !node.isDeclaredSizeStored(name))
        return;
    std::vector<hsize_t> dims;
    if (!node.readDatasetShape(name, dims) || dims.size() != 1)
        return;
    // The numbers go into a local vector first, so a read that fails halfway cannot leave a
    // partial version in the result. An empty list skips the read and still replaces the version
    // with an empty one.
    std::vector<std::int32_t> values(static_cast<std::size_t>(dims[0]), 0);
    if (!values.empty() && !node.readIntData(name, values.data(), dims[0]))
        return;
    version = std::move(values);
}

struct Parameters
{
    EIllumination illumination;
    ETechnique technique;
    ymf::resource::PreviewImageCreator creator;
};

Parameters readParameters(const ymf::YmfPreviewImageParametersNode& node)
{
    Parameters result;
    result.illumination = readName<EIllumination>(node, "Illumination");
    result.technique = readName<ETechnique>(node, "Technique");
    result.creator.creator = readName<ECreator>(node, "Creator");
    readCreatorVersion(node, result.creator.version);
    // The result is not checked: the suffix is optional, and a missing one is no reason to drop
    // the other parameters.
    node.readWideString("CreatorVersionSuffix", result.creator.versionSuffix);
    return result;
}

// A null parameters pointer is allowed. The thumbnail then has hasParameters false, which sets it
// apart from one whose parameters exist but are empty.
ThumbnailPtr makeThumbnail(std::shared_ptr<const ymf::resource::PreviewImage> image, const EThumbnailType& type,
                           const Parameters* parameters)
{
    auto thumbnail = std::make_shared<Thumbnail>(std::move(image));
    thumbnail->type = type;
    thumbnail->hasParameters = parameters != nullptr;
    if (parameters) {
        thumbnail->illumination = parameters->illumination;
        thumbnail->technique = parameters->technique;
        thumbnail->creator = parameters->creator;
    }
    return thumbnail;
}

void loadPreviewThumbnails(const ymf::YmfRepresentationNode* representation, ymf::YmfResourceNode* preview,
                           const EThumbnailType& type, std::uint32_t minimumSize, std::uint32_t maximumSize,
                           ThumbnailList& list)
{
    auto* parametersNode
        = dynamic_cast<ymf::YmfPreviewImageParametersNode*>(preview->getLinkedNode("PreviewImageParameters"));
    std::optional<Parameters> parameters;
    if (parametersNode)
        parameters = readParameters(*parametersNode);
    // Points into the local optional, which is not changed again; makeThumbnail copies the values,
    // so no thumbnail keeps this pointer.
    const Parameters* given = parameters ? &*parameters : nullptr;

    const auto inRange = [&](std::uint32_t size) { return minimumSize <= size && size <= maximumSize; };
    const std::size_t before = list.size();
    auto* mipMap = dynamic_cast<ymf::YmfMipMapNode*>(preview);
    if (mipMap) {
        const std::uint64_t levels = mipMap->numChildren();
        for (std::uint64_t level = 0; level < levels; ++level) {
            const int index = static_cast<int>(level);
            // Both sides must lie in the range, limits included. With 64 to 256, a level of 256 x
            // 128 is taken, while 512 x 256 is skipped for its width.
            if (!inRange(mipMap->levelWidthPixels(index, 0)) || !inRange(mipMap->levelHeightPixels(index, 0)))
                continue;
            ymf::YmfDataNode* data = ymf::findIndexedDataNode(mipMap, static_cast<std::int64_t>(level));
            if (!data)
                continue;
            if (auto image = ymf::resource::readPreviewImage(representation, data, 0))
                list.push_back(makeThumbnail(std::move(image), type, given));
        }
    }
    // The list may already hold thumbnails of earlier previews, so the size is compared with the
    // one at the start. It is also unchanged if levels in the range had no readable image; the
    // fallback below then applies too, and it does not check the size limits.
    if (list.size() != before)
        return;

    // No level in the range: the whole preview stands in.
    ymf::YmfResourceNode* data
        = mipMap ? ymf::findIndexedDataNode(mipMap, 0) : dynamic_cast<ymf::YmfDataNode*>(preview);
    if (!data)
        return;
    if (auto image = ymf::resource::readPreviewImage(representation, data, 0))
        list.push_back(makeThumbnail(std::move(image), type, given));
}

} // namespace

// Returns null only when there is no representation; one without usable previews gives an empty
// list. The thumbnails keep the order of the previews and, within a preview, that of its levels.
ThumbnailListPtr YmfRepresentationThumbnailHandler::loadAllThumbnailTypes(std::uint32_t minimumSize,
                                                                          std::uint32_t maximumSize) const
{
    if (!representation)
        return nullptr;
    auto list = std::make_shared<ThumbnailList>();
    const std::uint64_t count = ymf::numPreviewImages(representation, false);
    for (std::uint64_t i = 0; i < count; ++i) {
        ymf::YmfResourceNode* preview = ymf::getPreviewImage(representation, i, false, false);
        if (!preview)
            continue;
        // The type depends on the stored name alone: exactly "default" gives Default, and any
        // other name, including an empty one, gives Custom.
        const EThumbnailType type = ymf::getPreviewImageName(representation, i, false, false) == "default"
            ? EThumbnailTypeBase::Default
            : EThumbnailTypeBase::Custom;
        loadPreviewThumbnails(representation, preview, type, minimumSize, maximumSize, *list);
    }
    return list;
}

} // namespace Libraries::Materials::Files
