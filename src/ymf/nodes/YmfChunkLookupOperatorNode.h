#pragma once

#include "ymf/nodes/YmfResourceOperatorNode.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ymf {

class YmfRepresentationNode;

// A (channel, chunk) pair of a chunk table.
using ChannelChunkPair = std::pair<std::int32_t, std::int32_t>;

// A lookup operator that addresses resources by channel and chunk: row i of
// the table "ChannelChunkPairs" belongs to location i. Older files store
// plain enumerations below it ("com.vemko.ResourceLocations", one element
// per channel holding one lookup operator per chunk) that are read as
// enumerations of regular nodes, not as resource enumerations.
class YmfChunkLookupOperatorNode : public YmfAbstractLookupOperatorNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    resource::ResourceOperatorType operatorType() const override
    {
        return resource::ResourceOperatorType::chunklookup;
    }
    // The source's sizes when it knows them, else the representation's.
    bool pixelSize(PixelSize& size) const override;
    bool physicalSize(PhysicalSize& size) const override;
    // The source's answers; false without a source.
    bool isSpectral() const override;
    bool canProvideSpectra(bool assumeYes) const override;
    // "(channel,chunk)" names that chunk's resource.
    YmfResourceNode* lookup(const std::string& selector) const override;

    // Distinct channels, and distinct chunks of one channel. A table whose
    // "Channel" or "Chunk" column is not of 32-bit integers throws
    // boost::bad_get here and in what reads the pairs.
    int numChannels() const;
    int numChunks(int channel) const;
    // Clears both outputs first; false when they cannot be read or do not
    // pair up.
    bool readChannelChunkPairs(std::vector<std::string>& locations, std::vector<ChannelChunkPair>& pairs) const;
    // False, writing nothing, for an empty list or lists of different lengths.
    bool writeChannelChunkPairs(const std::vector<std::string>& locations, const std::vector<ChannelChunkPair>& pairs);
    // Null unless the channel and chunk are in range and a row holds them
    // (the first such row counts).
    YmfResourceNode* resolveChunkResource(int channel, int chunk) const;
    // The first location that resolves.
    YmfResourceNode* findSourceResource() const;
};

// The chunk lookup operator of a representation: the child "Chunks" of its
// resource collection (older files: "com.vemko.ChunkedData").
YmfChunkLookupOperatorNode* getChunkLookupOperator(YmfRepresentationNode* representation, bool create);
// The child of that name when it is a chunk lookup operator; with `create`
// a new one replaces whatever else bears the name.
YmfChunkLookupOperatorNode* getChunkLookupOperatorChild(YmfBaseNode* node, const std::string& childName,
                                                        bool create);
// The child named by the decimal index as a regular node, or null.
YmfRegularNode* getIndexedChild(YmfBaseNode* node, std::uint64_t index);

} // namespace ymf
