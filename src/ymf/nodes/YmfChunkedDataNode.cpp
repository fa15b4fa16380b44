/*
 * Reads and writes the light and view directions of chunked BTF data and answers questions about
 * its size, orientation and variant. Direction tables are searched under the current name, then
 * the older one, then in the representation info, and their columns are checked before records are
 * built. Sizes and texture origin are asked of the resource at channel 0, chunk 0 first, with
 * stored metadata as the fallback. Channel and chunk counts are passed on to the chunk lookup
 * operator and are 0 without one. Writing always uses the current table names.
 */
#include "ymf/nodes/YmfChunkedDataNode.h"

#include "ymf/core/Table.h"
#include "ymf/nodes/YmfChunkLookupOperatorNode.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfProcessingInfoNode.h"
#include "ymf/nodes/YmfRepresentationInfoNode.h"
#include "ymf/nodes/YmfResourceNode.h"
#include "ymf/nodes/detail/PixelSizes.h"

#include <boost/variant/get.hpp>

#include <H5Tpublic.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace ymf {

const char* const DecorrelatingTransformBase::names[1] = {"SqrtY"};

// Index 0 is the only item; every other index, negative ones included, gives a default-constructed
// transform.
DecorrelatingTransform decorrelatingTransformItem(int index)
{
    return index == 0 ? DecorrelatingTransform(DecorrelatingTransformBase::SqrtY) : DecorrelatingTransform();
}

namespace {

// A table that cannot be turned into records. It is a boost::bad_get, as
// for a column of another element type, but says what is wrong.
class InconsistentTable : public boost::bad_get
{
public:
    explicit InconsistentTable(std::string message)
        : message(std::move(message))
    {
    }
    // The pointer refers to the member string, so it is valid only as long as the exception object
    // exists.
    const char* what() const noexcept override { return message.c_str(); }

private:
    std::string message;
};

// A column of element type T: null when it is absent and optional.
// Throws when a required column is missing, when it is of another element
// type, or when it holds fewer values than the table has rows.
template <class T>
const std::vector<T>* tableColumn(const Table& table, const std::string& tableName, const std::string& columnName,
                                  std::size_t rows, bool required)
{
    // The returned pointer refers into the table, which must outlive it and stay unchanged.
    const auto found = table.find(columnName);
    if (found == table.end()) {
        if (required)
            throw InconsistentTable("Table \"" + tableName + "\" has no column \"" + columnName + "\"");
        return nullptr;
    }
    // For a column of another element type, boost::get on a reference throws boost::bad_get, so
    // callers have one exception type to catch for all table errors.
    const std::vector<T>& values = boost::get<std::vector<T>>(found->second);
    // Only short columns are refused; surplus values are ignored. With 3 rows, a column of 2
    // values throws and one of 4 passes.
    if (values.size() < rows)
        throw InconsistentTable("Column \"" + columnName + "\" of table \"" + tableName + "\" holds " +
                                std::to_string(values.size()) + " values for " + std::to_string(rows) + " rows");
    return &values;
}

// Does no bounds check of its own: it relies on tableColumn() having compared the column's length
// with the row count. A null column stands for an absent optional one.
template <class T>
T valueOr(const std::vector<T>* column, std::size_t row, T fallback)
{
    return column != nullptr ? (*column)[row] : fallback;
}

// The first of "Name", "name" and the representation info's "name" that
// reads as a table.
bool readDirectionTable(const YmfChunkedDataNode& node, const std::string& name, const std::string& olderName,
                        Table& table, std::string& tableName)
{
    // The name that matched is passed back with the table, so that a later error message names the
    // dataset actually read.
    if (node.readTable(name, table)) {
        tableName = name;
        return true;
    }
    if (node.readTable(olderName, table)) {
        tableName = olderName;
        return true;
    }
    // The representation info is asked under the older name only.
    const YmfRepresentationInfoNode* info = node.getRepresentationInfo();
    if (info != nullptr && info->readTable(olderName, table)) {
        tableName = "com.vemko.MetaData/" + olderName;
        return true;
    }
    return false;
}

// The flag tells a dataset with zero rows from one that is absent; the returned count is 0 in both
// cases.
std::uint64_t rowsOf(const YmfBaseNode& node, const std::string& name, bool& found)
{
    hsize_t dims[1] = {0};
    found = node.readDatasetDims(name, 1, dims);
    return found ? dims[0] : 0;
}

// Uses the same search order as readDirectionTable() but reads only the dimensions, so no rows are
// loaded. An empty "Lights" ends the search with 0, even if an older table has rows.
std::uint64_t directionCount(const YmfChunkedDataNode& node, const std::string& name, const std::string& olderName)
{
    bool found = false;
    std::uint64_t rows = rowsOf(node, name, found);
    if (found)
        return rows;
    rows = rowsOf(node, olderName, found);
    if (found)
        return rows;
    const YmfRepresentationInfoNode* info = node.getRepresentationInfo();
    return info != nullptr ? rowsOf(*info, olderName, found) : 0;
}

// findChunkOperator() may return an operator of another class; the cast turns that into null,
// which callers treat like having no chunks.
const YmfChunkLookupOperatorNode* chunkLookup(const YmfChunkedDataNode& node)
{
    return dynamic_cast<const YmfChunkLookupOperatorNode*>(node.findChunkOperator());
}

// The resource at channel 0, chunk 0 speaks for the whole representation. It is null when that
// pair is not in the table or its location does not resolve.
const YmfResourceNode* firstChunkResource(const YmfChunkedDataNode& node)
{
    const YmfChunkLookupOperatorNode* chunks = chunkLookup(node);
    return chunks != nullptr ? chunks->resolveChunkResource(0, 0) : nullptr;
}

// A missing info node and a failed read both give 0, so callers cannot tell them from a stored
// zero.
float infoFloat(const YmfChunkedDataNode& node, const std::string& datasetName)
{
    float value = 0.0f;
    const YmfRepresentationInfoNode* info = node.getRepresentationInfo();
    return info != nullptr && info->readFloatData(datasetName, &value, 1) ? value : 0.0f;
}

std::int32_t infoInt(const YmfChunkedDataNode& node, const std::string& datasetName)
{
    std::int32_t value = 0;
    const YmfRepresentationInfoNode* info = node.getRepresentationInfo();
    return info != nullptr && info->readIntData(datasetName, &value, 1) ? value : 0;
}

// Folds only A to Z and leaves every other character alone, so the result does not depend on the
// locale.
wchar_t asciiLower(wchar_t c)
{
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

} // namespace

float YmfChunkedDataNode::widthMM() const
{
    const YmfResourceNode* chunk = firstChunkResource(*this);
    // Zero is passed as the fallback, so a chunk that does not know its width and a missing chunk
    // lead alike to the stored "WidthMM". Height works the same way.
    const float size = chunk != nullptr ? chunk->widthMM(0.0f, false) : 0.0f;
    return size > 0.0f ? size : infoFloat(*this, "WidthMM");
}

float YmfChunkedDataNode::heightMM() const
{
    const YmfResourceNode* chunk = firstChunkResource(*this);
    const float size = chunk != nullptr ? chunk->heightMM(0.0f, false) : 0.0f;
    return size > 0.0f ? size : infoFloat(*this, "HeightMM");
}

std::int32_t YmfChunkedDataNode::widthPixels() const
{
    const YmfResourceNode* chunk = firstChunkResource(*this);
    // The same rule as for millimetres: 0 stands for unknown, and only then does the stored
    // "WidthPixel" count.
    const std::uint32_t size = chunk != nullptr ? chunk->widthPixels(0, false) : 0;
    return size > 0 ? detail::asInt32(size) : infoInt(*this, "WidthPixel");
}

std::int32_t YmfChunkedDataNode::heightPixels() const
{
    const YmfResourceNode* chunk = firstChunkResource(*this);
    const std::uint32_t size = chunk != nullptr ? chunk->heightPixels(0, false) : 0;
    return size > 0 ? detail::asInt32(size) : infoInt(*this, "HeightPixel");
}

bool YmfChunkedDataNode::hasSpatialResources() const
{
    // Only a chunk lookup operator answers for itself. With no operator, or one of another class,
    // the base class decides.
    if (const YmfChunkLookupOperatorNode* chunks = chunkLookup(*this))
        return chunks->isSpatial();
    return YmfRepresentationNode::hasSpatialResources();
}

std::wstring YmfChunkedDataNode::displayName() const
{
    return L"BTF";
}

// Accepts any class of resource operator and creates nothing. Callers that need channels and
// chunks narrow the result through chunkLookup().
YmfResourceOperatorNode* YmfChunkedDataNode::findChunkOperator() const
{
    ResourceOperatorCollection* resources = findResources();
    if (resources == nullptr)
        return nullptr;
    // A child "Chunks" that is no resource operator does not end the search; the older name is
    // still tried.
    if (auto* chunks = dynamic_cast<YmfResourceOperatorNode*>(resources->getChild("Chunks")))
        return chunks;
    return dynamic_cast<YmfResourceOperatorNode*>(resources->getChild("com.vemko.ChunkedData"));
}

int YmfChunkedDataNode::numChannels() const
{
    const YmfChunkLookupOperatorNode* chunks = chunkLookup(*this);
    return chunks != nullptr ? chunks->numChannels() : 0;
}

int YmfChunkedDataNode::numChunks(int channel) const
{
    const YmfChunkLookupOperatorNode* chunks = chunkLookup(*this);
    return chunks != nullptr ? chunks->numChunks(channel) : 0;
}

std::uint64_t YmfChunkedDataNode::numLights() const
{
    return directionCount(*this, "Lights", "lights");
}

std::uint64_t YmfChunkedDataNode::numViews() const
{
    return directionCount(*this, "Views", "views");
}

// Without a table the output is simply empty. All columns are checked before the first record is
// added, so an exception from a bad column also leaves it empty.
void YmfChunkedDataNode::getLights(std::vector<Light>& lights) const
{
    lights.clear();
    Table table;
    std::string tableName;
    if (!readDirectionTable(*this, "Lights", "lights", table, tableName))
        return;
    // The id column defines the number of rows, so it is fetched with a minimum of 0; the other
    // columns are then measured against its length.
    const auto* lampIds = tableColumn<std::int32_t>(table, tableName, "LampID", 0, true);
    const std::size_t rows = lampIds->size();
    const auto* theta = tableColumn<float>(table, tableName, "Theta", rows, true);
    const auto* phi = tableColumn<float>(table, tableName, "Phi", rows, true);
    // These three columns are optional. When one is absent its pointer is null and each record
    // gets 0 for that value.
    const auto* llsIds = tableColumn<std::int32_t>(table, tableName, "LLSID", rows, false);
    const auto* rotation = tableColumn<float>(table, tableName, "Rotation", rows, false);
    const auto* llsAngle = tableColumn<float>(table, tableName, "LLSAngle", rows, false);
    lights.reserve(rows);
    for (std::size_t row = 0; row < rows; ++row) {
        // The values are given by position, so their order has to match the members of Light;
        // several share a type, and a swap would compile unnoticed.
        lights.push_back(Light{(*lampIds)[row], valueOr<std::int32_t>(llsIds, row, 0),
                               valueOr(rotation, row, 0.0f), valueOr(llsAngle, row, 0.0f), (*theta)[row],
                               (*phi)[row]});
    }
}

void YmfChunkedDataNode::getViews(std::vector<View>& views) const
{
    views.clear();
    Table table;
    std::string tableName;
    if (!readDirectionTable(*this, "Views", "views", table, tableName))
        return;
    // As with the lamps, the id column sets the row count. Rotation is the only optional column of
    // a view.
    const auto* cameraIds = tableColumn<std::int32_t>(table, tableName, "CameraID", 0, true);
    const std::size_t rows = cameraIds->size();
    const auto* theta = tableColumn<float>(table, tableName, "Theta", rows, true);
    const auto* phi = tableColumn<float>(table, tableName, "Phi", rows, true);
    const auto* rotation = tableColumn<float>(table, tableName, "Rotation", rows, false);
    views.reserve(rows);
    for (std::size_t row = 0; row < rows; ++row)
        views.push_back(View{(*cameraIds)[row], valueOr(rotation, row, 0.0f), (*theta)[row], (*phi)[row]});
}

bool YmfChunkedDataNode::setLights(const std::vector<Light>& lights)
{
    // With both flags false the table consists of LampID, Theta and Phi alone, and getLights()
    // supplies 0 for the columns left out.
    bool withRotation = false;
    bool withLls = false;
    // The first rotated light decides; later lights cannot add the LLS
    // columns any more.
    for (const Light& light : lights) {
        if (light.rotation > 0.0f) {
            withRotation = true;
            break;
        }
        if (light.llsId > 0)
            withLls = true;
    }
    std::vector<std::int32_t> lampIds;
    std::vector<float> theta;
    std::vector<float> phi;
    std::vector<float> rotation;
    std::vector<std::int32_t> llsIds;
    std::vector<float> llsAngle;
    // Each column that will be stored gets one value per light, zeros included. This keeps the
    // lengths equal, as tableColumn() requires when the table is read back.
    for (const Light& light : lights) {
        lampIds.push_back(light.lampId);
        theta.push_back(light.theta);
        phi.push_back(light.phi);
        if (withRotation)
            rotation.push_back(light.rotation);
        if (withLls) {
            llsIds.push_back(light.llsId);
            llsAngle.push_back(light.llsAngle);
        }
    }
    Table table;
    table["LampID"] = std::move(lampIds);
    table["Theta"] = std::move(theta);
    table["Phi"] = std::move(phi);
    if (withRotation)
        table["Rotation"] = std::move(rotation);
    if (withLls) {
        table["LLSID"] = std::move(llsIds);
        table["LLSAngle"] = std::move(llsAngle);
    }
    // Stored under the name that readDirectionTable() tries first, so the new table takes
    // precedence over an older "lights", which stays in place.
    return writeTable("Lights", table);
}

bool YmfChunkedDataNode::setViews(const std::vector<View>& views)
{
    // One rotated view brings in the column for all of them. For views with rotations 0 and 30 it
    // holds 0 and 30; an empty list leaves it out.
    const bool withRotation =
        std::any_of(views.begin(), views.end(), [](const View& view) { return view.rotation > 0.0f; });
    std::vector<std::int32_t> cameraIds;
    std::vector<float> theta;
    std::vector<float> phi;
    std::vector<float> rotation;
    for (const View& view : views) {
        cameraIds.push_back(view.cameraId);
        theta.push_back(view.theta);
        phi.push_back(view.phi);
        if (withRotation)
            rotation.push_back(view.rotation);
    }
    Table table;
    table["CameraID"] = std::move(cameraIds);
    table["Theta"] = std::move(theta);
    table["Phi"] = std::move(phi);
    if (withRotation)
        table["Rotation"] = std::move(rotation);
    return writeTable("Views", table);
}

TextureOrigin YmfChunkedDataNode::getTextureOrigin() const
{
    if (const YmfResourceNode* chunk = firstChunkResource(*this)) {
        // An empty origin is passed as the fallback, so an empty result means that the chunk has
        // no answer and the processing info is asked next.
        TextureOrigin origin = chunk->getTextureOrigin({}, true);
        if (!origin.empty())
            return origin;
    }
    const YmfProcessingInfoNode* processing = getProcessingInfo();
    std::uint8_t rightHanded = 0;
    // One byte is read. A missing processing info, a failed read or a stored 0 all end in
    // TOP_LEFT; a successful read of any other value gives BOTTOM_LEFT.
    if (processing != nullptr && processing->readDataset("RightHanded", &rightHanded, 1, H5T_NATIVE_UINT8) &&
        rightHanded != 0)
        return TextureOrigin::BOTTOM_LEFT;
    return TextureOrigin::TOP_LEFT;
}

DecorrelatingTransform YmfChunkedDataNode::getVariant() const
{
    std::wstring name;
    // A readable "Variant" settles the matter, and the colour space below is not looked at.
    if (readWideString("Variant", name))
        return DecorrelatingTransform(name);
    // Older files tell the transform by the name of their colour space.
    std::wstring colorSpec;
    if (const YmfRepresentationInfoNode* info = getRepresentationInfo())
        info->readWideString("RColorSpec", colorSpec);
    const std::wstring yuvg = L"yuvg";
    // The form of std::equal with four iterators also compares the lengths: "YUVG" matches, while
    // "yuv", "yuvg2" and an empty string do not. Only the stored text is lowered, as the other
    // side is lower case already.
    const bool isYuvg = std::equal(colorSpec.begin(), colorSpec.end(), yuvg.begin(), yuvg.end(),
                                   [](wchar_t a, wchar_t b) { return asciiLower(a) == b; });
    return isYuvg ? decorrelatingTransformItem(0) : DecorrelatingTransform();
}

bool YmfDfmfNode::defaultRepresentationClass(RepresentationClass& out) const
{
    // YmfDpvfNode reports the same class, so the class alone does not tell the two factorizations
    // apart; their display names do.
    out = RepresentationClass(RepresentationClass::FactorizedBTF);
    return true;
}

std::wstring YmfDfmfNode::displayName() const
{
    return L"BTF [Full Matrix Factorization]";
}

bool YmfDpvfNode::defaultRepresentationClass(RepresentationClass& out) const
{
    // The return value true tells the caller that the output has been set.
    out = RepresentationClass(RepresentationClass::FactorizedBTF);
    return true;
}

std::wstring YmfDpvfNode::displayName() const
{
    return L"BTF [Per View Factorization]";
}

} // namespace ymf
