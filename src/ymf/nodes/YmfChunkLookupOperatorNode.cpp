/*
 * Maps (channel, chunk) pairs to resource nodes. Two layouts feed it: a pair table whose row i
 * belongs to entry i of a location list, and the older nested enumerations, where a chunk's
 * position gives its pair. A selector is parsed by lookup(), passes the range checks of
 * resolveChunkResource(), and the matching row's location is then resolved to a node. Sizes and
 * spectral answers come from the first location that resolves. Nothing is cached, so each call
 * reads the stored data again.
 */
#include "ymf/nodes/YmfChunkLookupOperatorNode.h"

#include "ymf/core/NodeNames.h"
#include "ymf/core/Table.h"
#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/YmfResourceNode.h"
#include "ymf/nodes/detail/MutableNode.h"
#include "ymf/nodes/detail/PixelSizes.h"

#include <boost/variant/get.hpp>

#include <algorithm>
#include <cstdio>
#include <set>

namespace ymf {

namespace {

const std::string pairsName = "ChannelChunkPairs";
const std::string lookupLocationsName = "ResourceLocations";
const std::string legacyLocationsChildName = "com.vemko.ResourceLocations";
const std::string channelColumn = "Channel";
const std::string chunkColumn = "Chunk";

// The legacy layout: channels holding chunks, both plain enumerations.
using LegacyEnumeration = YmfEnumerationNode<YmfRegularNode, YmfRegularNode>;

// The two columns of the pair table as parallel vectors: channels[i] and chunks[i] together form
// row i.
struct PairTable
{
    std::vector<std::int32_t> channels;
    std::vector<std::int32_t> chunks;
    // The shorter column sets the row count, so indexing both vectors below rows() stays in
    // bounds. Columns of 3 and 2 values give 2 rows.
    std::size_t rows() const { return std::min(channels.size(), chunks.size()); }
};

// Throws boost::bad_get for a column that is missing or not of 32-bit
// integers, as typed access to a column of another type does.
const std::vector<std::int32_t>& intColumn(const Table& table, const std::string& name)
{
    const auto column = table.find(name);
    if (column == table.end())
        throw boost::bad_get();
    return boost::get<std::vector<std::int32_t>>(column->second);
}

// False means that the table could not be read, which sends callers to the older layout. A bad
// column throws instead and so does not trigger that fallback. The columns are copied out because
// the local table ends with this call.
bool readPairTable(const YmfBaseNode& node, PairTable& pairs)
{
    Table table;
    if (!node.readTable(pairsName, table))
        return false;
    pairs.channels = intColumn(table, channelColumn);
    pairs.chunks = intColumn(table, chunkColumn);
    return true;
}

// The cast yields null both for a missing child and for one of another class, so callers test a
// single condition. The const is lifted because the lookup goes through a non-const node.
LegacyEnumeration* legacyChannels(const YmfBaseNode& node)
{
    return dynamic_cast<LegacyEnumeration*>(detail::mutableNode(&node)->getChild(legacyLocationsChildName));
}

// Accepts null for the enumeration, so the result of legacyChannels() can be passed in without a
// check. Channel 3 is the child whose name is the index 3.
LegacyEnumeration* legacyChannel(LegacyEnumeration* channels, std::uint64_t channel)
{
    return channels ? dynamic_cast<LegacyEnumeration*>(channels->getChild(indexToString(channel))) : nullptr;
}

} // namespace

int YmfChunkLookupOperatorNode::numChannels() const
{
    PairTable pairs;
    // The table alone decides here, whether or not a location list exists. The set drops repeats:
    // a channel column of 0, 0, 1 counts as 2 channels.
    if (readPairTable(*this, pairs))
        return static_cast<int>(std::set<std::int32_t>(pairs.channels.begin(), pairs.channels.end()).size());
    LegacyEnumeration* channels = legacyChannels(*this);
    return channels ? static_cast<int>(channels->numChildren()) : 0;
}

int YmfChunkLookupOperatorNode::numChunks(int channel) const
{
    PairTable pairs;
    if (readPairTable(*this, pairs)) {
        // Distinct chunk numbers of the matching rows. For the rows (0,0), (0,1), (1,0), channel 0
        // has 2 chunks, channel 1 has 1, and channel 2 has 0.
        std::set<std::int32_t> chunks;
        for (std::size_t i = 0; i < pairs.rows(); ++i) {
            if (pairs.channels[i] == channel)
                chunks.insert(pairs.chunks[i]);
        }
        return static_cast<int>(chunks.size());
    }
    // Must come before the cast to unsigned, which would turn -1 into the largest 64-bit index.
    if (channel < 0)
        return 0;
    LegacyEnumeration* element = legacyChannel(legacyChannels(*this), static_cast<std::uint64_t>(channel));
    return element ? static_cast<int>(element->numChildren()) : 0;
}

bool YmfChunkLookupOperatorNode::readChannelChunkPairs(std::vector<std::string>& locations,
                                                       std::vector<ChannelChunkPair>& pairs) const
{
    locations.clear();
    pairs.clear();
    PairTable table;
    // Both datasets are needed for the newer layout. The location list is tested first, so a table
    // without one is neither read nor able to throw here, and the older layout is used.
    if (hasDataset(lookupLocationsName) && readPairTable(*this, table)) {
        for (std::size_t i = 0; i < table.rows(); ++i)
            pairs.emplace_back(table.channels[i], table.chunks[i]);
        readStringList(lookupLocationsName, locations);
        // This comparison also judges the list read above, whose own result is not used. Two rows
        // with three locations give false, and the outputs then still hold what was read.
        return locations.size() == pairs.size();
    }
    LegacyEnumeration* channels = legacyChannels(*this);
    if (!channels)
        return false;
    // The pairs are made from positions, as this layout stores no numbers. Two channels with 2 and
    // 1 chunks give (0,0), (0,1), (1,0), and a channel without chunks adds no row.
    const std::uint64_t channelCount = channels->numChildren();
    for (std::uint64_t c = 0; c < channelCount; ++c) {
        LegacyEnumeration* channel = legacyChannel(channels, c);
        // One element of another class fails the whole read, whereas findSourceResource() steps
        // over it.
        if (!channel)
            return false;
        const std::uint64_t chunkCount = channel->numChildren();
        for (std::uint64_t k = 0; k < chunkCount; ++k) {
            auto* chunk = dynamic_cast<YmfResourceLookupOperatorNode*>(channel->getChild(indexToString(k)));
            if (!chunk)
                return false;
            // A chunk without any location pairs up with an empty one, which
            // resolves to nothing.
            pairs.emplace_back(static_cast<std::int32_t>(c), static_cast<std::int32_t>(k));
            locations.push_back(readResourceLocation(chunk, 0));
        }
    }
    return !locations.empty();
}

bool YmfChunkLookupOperatorNode::writeChannelChunkPairs(const std::vector<std::string>& locations,
                                                        const std::vector<ChannelChunkPair>& pairs)
{
    // Checked before anything is written, so refused lists leave the stored datasets as they were.
    if (locations.empty() || locations.size() != pairs.size())
        return false;
    // A read-only file refuses both writes with its warning.
    const bool writable = !isReadOnly();
    writeStringList(lookupLocationsName, locations);
    std::vector<std::int32_t> channels;
    std::vector<std::int32_t> chunks;
    channels.reserve(pairs.size());
    chunks.reserve(pairs.size());
    for (const ChannelChunkPair& pair : pairs) {
        channels.push_back(pair.first);
        chunks.push_back(pair.second);
    }
    Table table;
    table.emplace(channelColumn, std::move(channels));
    table.emplace(chunkColumn, std::move(chunks));
    const bool tableWritten = writeTable(pairsName, table);
    return writable && tableWritten;
}

YmfResourceNode* YmfChunkLookupOperatorNode::resolveChunkResource(int channel, int chunk) const
{
    // The limits are counts of distinct values, not the highest numbers: channels 0 and 5 give a
    // limit of 2, so channel 5 ends here. Negative values are refused as well.
    if (channel < 0 || channel >= numChannels() || chunk < 0 || chunk >= numChunks(channel))
        return nullptr;
    std::vector<std::string> locations;
    std::vector<ChannelChunkPair> pairs;
    if (!readChannelChunkPairs(locations, pairs))
        return nullptr;
    const auto row = std::find(pairs.begin(), pairs.end(), ChannelChunkPair(channel, chunk));
    if (row == pairs.end())
        return nullptr;
    // The row number also indexes the locations, because a successful readChannelChunkPairs()
    // leaves both lists equally long.
    return findResourceNode(this, locations[static_cast<std::size_t>(row - pairs.begin())]);
}

YmfResourceNode* YmfChunkLookupOperatorNode::findSourceResource() const
{
    std::vector<std::string> locations;
    // Only the location list is read, so the pair table is not needed and cannot throw here. If no
    // entry resolves, the search goes on in the older layout.
    if (readStringList(lookupLocationsName, locations)) {
        for (const std::string& location : locations) {
            if (YmfResourceNode* source = findResourceNode(this, location))
                return source;
        }
    }
    LegacyEnumeration* channels = legacyChannels(*this);
    if (!channels)
        return nullptr;
    const std::uint64_t channelCount = channels->numChildren();
    for (std::uint64_t c = 0; c < channelCount; ++c) {
        LegacyEnumeration* channel = legacyChannel(channels, c);
        if (!channel)
            continue;
        const std::uint64_t chunkCount = channel->numChildren();
        for (std::uint64_t k = 0; k < chunkCount; ++k) {
            auto* chunk = dynamic_cast<YmfResourceLookupOperatorNode*>(channel->getChild(indexToString(k)));
            if (!chunk)
                continue;
            if (YmfResourceNode* source = resolveResourceLocation(chunk, 0))
                return source;
        }
    }
    return nullptr;
}

bool YmfChunkLookupOperatorNode::pixelSize(PixelSize& size) const
{
    if (YmfResourceNode* source = findSourceResource()) {
        const std::uint32_t width = source->widthPixels(detail::unknownPixels, true);
        const std::uint32_t height = source->heightPixels(detail::unknownPixels, true);
        // Seen as signed numbers, both sizes must be non-negative, so a value of 2^31 or more
        // counts as unknown. One unknown side discards both, and the representation's size is used
        // instead of a mix.
        if (static_cast<std::int32_t>(width) >= 0 && static_cast<std::int32_t>(height) >= 0) {
            size = {width, height};
            return true;
        }
    }
    return representationPixelSize(size);
}

bool YmfChunkLookupOperatorNode::physicalSize(PhysicalSize& size) const
{
    if (YmfResourceNode* source = findSourceResource()) {
        const float width = source->widthMM(-1.0f, true);
        const float height = source->heightMM(-1.0f, true);
        // The fallback of -1 marks an unknown side. Zero passes as a known size, and one unknown
        // side discards both.
        if (width >= 0.0f && height >= 0.0f) {
            size = {width, height};
            return true;
        }
    }
    return representationPhysicalSize(size);
}

bool YmfChunkLookupOperatorNode::isSpectral() const
{
    YmfResourceNode* source = findSourceResource();
    return source != nullptr && source->isSpectral();
}

bool YmfChunkLookupOperatorNode::canProvideSpectra(bool assumeYes) const
{
    YmfResourceNode* source = findSourceResource();
    return source != nullptr && source->canProvideSpectra(assumeYes);
}

YmfResourceNode* YmfChunkLookupOperatorNode::lookup(const std::string& selector) const
{
    int channel = 0;
    int chunk = 0;
    // Two converted numbers are required: "(0,1)" gives 2, "(0)" gives 1 and "[0]" gives 0. A
    // selector that passes may still be out of range, which the next call checks.
    if (std::sscanf(selector.c_str(), "(%d,%d)", &channel, &chunk) != 2)
        return nullptr;
    return resolveChunkResource(channel, chunk);
}

YmfChunkLookupOperatorNode* getChunkLookupOperator(YmfRepresentationNode* representation, bool create)
{
    if (!representation)
        return nullptr;
    ResourceOperatorCollection* resources = representation->getResources(create);
    if (!resources)
        return nullptr;
    // The older name is tried first, so a file that has such an operator keeps using it and gets
    // no second one under "Chunks", even with create set.
    if (auto* older = dynamic_cast<YmfChunkLookupOperatorNode*>(resources->getChild("com.vemko.ChunkedData")))
        return older;
    return getChunkLookupOperatorChild(resources, "Chunks", create);
}

YmfChunkLookupOperatorNode* getChunkLookupOperatorChild(YmfBaseNode* node, const std::string& childName, bool create)
{
    if (!node)
        return nullptr;
    // A child of another class looks like a missing one here: without create the result is null
    // and that child stays untouched.
    if (auto* existing = dynamic_cast<YmfChunkLookupOperatorNode*>(node->getChild(childName)))
        return existing;
    return create ? node->createChild<YmfChunkLookupOperatorNode>(childName, true) : nullptr;
}

YmfRegularNode* getIndexedChild(YmfBaseNode* node, std::uint64_t index)
{
    return node ? dynamic_cast<YmfRegularNode*>(node->getChild(indexToString(index))) : nullptr;
}

} // namespace ymf
