/*
 * Builds a small matrix-factorised BTF in memory from caller-supplied fill functions, then hands
 * its node to a decoder. The constructor writes the directions, the colour transform and the
 * factor matrices, and finally the lookup that ties chunks to channels and views. One template
 * serves both node classes, which differ in whether the angular matrix covers the whole
 * measurement or a single view. A synthesis lookup, where wanted, has to be added before load so
 * that the decoder can see it.
 */
#pragma once

#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/NonSpectralColorSpec.h"
#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/YmfChunkLookupOperatorNode.h"
#include "ymf/nodes/YmfChunkedDataNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/testing/SmallMaterial.h"

#include <gtest/gtest.h>
#include <hdf5.h>

#include <array>
#include <cstdint>
#include <functional>
#include <numbers>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// Small matrix-factorised BTF representations written into an in-memory
// appearance file, for the tests of their decoders.
namespace KELMIRO::decode::factorized_testing {

using Fill = std::function<float(std::uint64_t row, std::uint64_t column)>;

struct ChannelData
{
    // The column count shared by the angular and the spatial matrix, which are multiplied over it.
    std::uint64_t components;
    Fill angular;
    Fill spatial;
};

// The buffer is filled row by row, the order HDF5 expects: in a 2 x 3 matrix, entry (1, 2) lands
// at index 5.
inline void writeMatrix(ymf::YmfBaseNode& node, const std::string& name, hsize_t rows, hsize_t columns,
                        const Fill& fill)
{
    std::vector<float> values(rows * columns);
    for (hsize_t r = 0; r < rows; ++r)
        for (hsize_t c = 0; c < columns; ++c)
            values[r * columns + c] = fill(r, c);
    const hsize_t dims[2] = {rows, columns};
    node.writeDataset(name, values.data(), H5T_NATIVE_FLOAT, sizeof(float), 2, dims);
}

// Rank 0 without dimensions stands for a single value rather than an array of one.
inline void writeInt(ymf::YmfBaseNode& node, const std::string& name, std::int32_t value)
{
    node.writeDataset(name, &value, H5T_NATIVE_INT32, sizeof value, 0, nullptr);
}

// `count` directions: the normal, then the others evenly on a ring at 45
// degrees, so that from four on the normal lies inside their hull.
inline std::vector<std::pair<float, float>> directions(int count)
{
    // For a count of 5 the ring has azimuths 0, 90, 180 and 270 degrees. With a count of 1 the
    // loop, and its division by count - 1, is never entered.
    std::vector<std::pair<float, float>> result{{0.0f, 0.0f}};
    for (int i = 1; i < count; ++i)
        result.emplace_back(std::numbers::pi_v<float> / 4, 2 * std::numbers::pi_v<float> *
                                                               static_cast<float>(i - 1) /
                                                               static_cast<float>(count - 1));
    return result;
}

// A matrix-factorised BTF of W x H texels in material "M" whose channels
// hold what the test asks, decorrelated values mapped unchanged to XYZ.
template <class Node>
class FactorizedFile
{
public:
    // True for the node class that keeps separate matrices for each view; otherwise there is one
    // set per channel, covering all views.
    static constexpr bool perView = std::is_same_v<Node, ymf::YmfDpvfNode>;

    // Failed writes checked here are recorded as test failures but do not stop construction. The
    // texel count is passed separately from width and height and is not compared with them.
    FactorizedFile(int views, int lights, std::int32_t width, std::int32_t height, std::uint64_t texels,
                   const std::array<ChannelData, 3>& channels)
    {
        node = material.addRepresentation<Node>();
        std::vector<ymf::YmfChunkedDataNode::View> viewList;
        // Ids count from 1 in the order of directions(), so id 1 is the normal for views and,
        // after the reset below, for lights.
        int id = 1;
        for (const auto& [theta, phi] : directions(views))
            viewList.push_back({id++, 0.0f, theta, phi});
        std::vector<ymf::YmfChunkedDataNode::Light> lightList;
        id = 1;
        for (const auto& [theta, phi] : directions(lights))
            lightList.push_back({id++, 0, 0.0f, 0.0f, theta, phi});
        EXPECT_TRUE(node->setViews(viewList));
        EXPECT_TRUE(node->setLights(lightList));
        const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        const hsize_t nine = 9;
        node->writeDataset("DecorrelatingTransform", identity, H5T_NATIVE_FLOAT, sizeof(float), 1, &nine);

        std::vector<std::string> locations;
        std::vector<ymf::ChannelChunkPair> pairs;
        // With 5 views and 4 lights, the per-view class gets 15 chunks, C0_0 to C2_4, of 4 angular
        // rows each; the other class gets 3 chunks of 20 rows.
        for (int k = 0; k < (perView ? views : 1); ++k) {
            for (int c = 0; c < 3; ++c) {
                const std::string name = "C" + std::to_string(c) + "_" + std::to_string(k);
                auto* chunk = material.materialResources().createChild<ymf::YmfPcaCompressedDataNode>(name, true);
                const ChannelData& data = channels[static_cast<std::size_t>(c)];
                // Angular rows run through the lights fastest: with 4 lights, row 1 of view 2 asks
                // the fill for row 2 * 4 + 1 = 9.
                const hsize_t angularRows = perView ? lights : views * lights;
                // Per view, the angular rows of the whole measurement shifted
                // to this view's lights, so one fill serves both classes.
                writeMatrix(*chunk, "MatrixU", angularRows, data.components,
                            [&](std::uint64_t r, std::uint64_t col) {
                                return data.angular(perView ? k * lights + r : r, col);
                            });
                // The spatial fill is not shifted by view, so the chunks of one channel hold the
                // same spatial matrix.
                writeMatrix(*chunk, "MatrixSxV", texels, data.components, data.spatial);
                writeInt(*chunk, "WidthPixel", width);
                writeInt(*chunk, "HeightPixel", height);
                // Both lists grow together, since entry i of one names the chunk for entry i of
                // the other.
                locations.push_back(name);
                pairs.emplace_back(c, k);
            }
        }
        EXPECT_TRUE(ymf::getChunkLookupOperator(node, true)->writeChannelChunkPairs(locations, pairs));
    }

    template <class Decoder>
    bool load(Decoder& decoder, const ymf::TextureOrigin& origin = ymf::TextureOrigin::TOP_LEFT)
    {
        return decoder.initFromNode(node, ymf::resource::nonSpectralColorSpecXYZ_E(), origin, nullptr);
    }

    // A synthesis lookup of the given shape and tiles of tileWidth x
    // tileHeight texels, tilesX x tilesY of them in the atlas.
    void addSynthesis(const std::vector<std::int32_t>& tiles, const std::vector<hsize_t>& dims, std::int32_t tilesX,
                      std::int32_t tilesY, std::int32_t tileWidth, std::int32_t tileHeight)
    {
        // The lookup refers to its data by the name "Synth", so the child created next has to
        // carry exactly that name.
        ymf::node_testing::SmallMaterial::addLookup(*node, "SynthLUT", {"Synth"});
        auto* lookup = material.materialResources().template createChild<ymf::YmfDataNode>("Synth", true);
        // The rank is taken from dims, and tiles must hold at least as many values as the product
        // of dims.
        lookup->writeDataset("Data", tiles.data(), H5T_NATIVE_INT32, sizeof(std::int32_t),
                             static_cast<int>(dims.size()), dims.data());
        writeInt(*node, "NumTilesX", tilesX);
        writeInt(*node, "NumTilesY", tilesY);
        writeInt(*node, "TileWidthPixel", tileWidth);
        writeInt(*node, "TileHeightPixel", tileHeight);
    }

    ymf::node_testing::SmallMaterial material;
    Node* node = nullptr;
};

using DfmfFile = FactorizedFile<ymf::YmfDfmfNode>;
using DpvfFile = FactorizedFile<ymf::YmfDpvfNode>;

inline Fill constant(float value)
{
    // The value is captured by copy, so the fill can outlive this call.
    return [value](std::uint64_t, std::uint64_t) { return value; };
}

inline Fill firstComponent(float value)
{
    // Used for a factor matrix, it reduces the product to its first term, whatever the number of
    // components.
    return [value](std::uint64_t, std::uint64_t column) { return column == 0 ? value : 0.0f; };
}

} // namespace KELMIRO::decode::factorized_testing
