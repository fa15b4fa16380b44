/*
 * Checks the cache through its public calls, mostly by comparing result pointers: the same pointer
 * means that a stored or source resource was handed out, a different one that a conversion took
 * place. The helpers build small one-channel textures with predictable texels, wrap them in items
 * and set a resolution target. The tests go from an empty frame over uniform spreading,
 * revalidation, origin and size targets to sharing by content and concurrent lookups. Targets are
 * set before threads start, because the setters do not lock.
 */
#include "brdf/CoatingParameterCache.h"

#include "ymf/resource/YmfResourceItem.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace coating_parameter_cache_test {

using KELMIRO::brdf::CoatingParameterCache;
using ymf::TextureOrigin;
using ymf::resource::Resource;
using ymf::resource::ResourceType;
using ymf::resource::YmfResourceItem;

// A w x h one-channel texture whose texel (x, y) holds y * w + x.
std::shared_ptr<Resource> texture(std::uint64_t w, std::uint64_t h, Resource::PhysicalSize physical = {20.0, 10.0},
                                  TextureOrigin origin = TextureOrigin::TOP_LEFT)
{
    auto data = std::make_shared<Resource>(1, ResourceType::IOR, physical, origin, true);
    vk::Image<float> pixels(w, h, 1, 1);
    // Texels count up row by row, so a 4 x 2 texture holds 0 to 3 in the first row and 4 to 7 in
    // the second. A flipped or shifted image is then visible from single values.
    for (std::uint64_t i = 0; i < w * h; ++i)
        pixels.data()[i] = float(i);
    data->appendImageLayer(pixels, {}, {});
    return data;
}

std::unique_ptr<YmfResourceItem> itemOf(const std::shared_ptr<Resource>& data)
{
    return std::make_unique<YmfResourceItem>(data, false);
}

CoatingParameterCache::DerivedValues withResolution(int w, int h)
{
    CoatingParameterCache::DerivedValues values;
    values.setResolution(CoatingParameterCache::Resolution{w, h});
    return values;
}

TEST(CoatingParameterCache, WithoutTargetsGivesTheSourceOrAMergedCopy)
{
    CoatingParameterCache cache;
    EXPECT_EQ(cache.resourceFor(nullptr), nullptr);

    const auto data = texture(4, 2);
    const auto item = itemOf(data);
    // With no target set nothing mismatches, and a single layer is returned as the very same
    // object.
    EXPECT_EQ(cache.resourceFor(item.get()), data);

    auto twoLayers = texture(4, 2);
    // The second layer has two channels; merged with the one-channel first layer this gives the
    // three channels expected below.
    vk::Image<float> second(4, 2, 1, 2);
    second.fill(7.0f);
    twoLayers->appendImageLayer(second, {}, {});
    const auto layeredItem = itemOf(twoLayers);
    const auto merged = cache.resourceFor(layeredItem.get());
    ASSERT_NE(merged, nullptr);
    EXPECT_NE(merged, twoLayers);
    EXPECT_EQ(merged->getLayers().size(), 1u);
    EXPECT_EQ(merged->getChannelCount(), 3u);
    // The source must keep its two layers, which shows that the merge worked on a copy.
    EXPECT_EQ(twoLayers->getLayers().size(), 2u);
}

TEST(CoatingParameterCache, UniformStaysUniformUntilAFallbackIsAllowed)
{
    CoatingParameterCache cache;
    const auto item = std::make_unique<YmfResourceItem>(std::vector<float>{1.5f}, ResourceType::IOR);
    // Uniform resources are kept by default, so the 64 x 32 target has no effect on the first
    // lookup.
    cache.setDerivedValues(withResolution(64, 32));

    const auto uniform = cache.resourceFor(item.get());
    ASSERT_NE(uniform, nullptr);
    EXPECT_FALSE(uniform->isSpatial());

    // Even an unset size switches keepUniform off. The stored uniform result then mismatches the
    // resolution target and is dropped, so the next lookup converts anew.
    cache.setFallbackPhysicalSize(std::nullopt);
    const auto spread = cache.resourceFor(item.get());
    ASSERT_NE(spread, nullptr);
    ASSERT_TRUE(spread->isSpatial());
    EXPECT_EQ(spread->getResolution(0), (Resource::Resolution{64, 32}));
    // Neither a derived nor a fallback size is set, which leaves the 10 x 10 default.
    EXPECT_EQ(spread->getPhysicalWidth(), 10.0);
    EXPECT_EQ(spread->getPhysicalHeight(), 10.0);
    EXPECT_TRUE(spread->getTextureOrigin() == TextureOrigin::TOP_LEFT);
    EXPECT_FLOAT_EQ(spread->getMeanValue(), 1.5f);
}

TEST(CoatingParameterCache, RevalidationKeepsWhatStillFits)
{
    CoatingParameterCache cache;
    const auto item = itemOf(texture(4, 2));
    cache.setDerivedValues(withResolution(8, 4));
    const auto first = cache.resourceFor(item.get());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getResolution(0), (Resource::Resolution{8, 4}));

    // Setting an equal target runs revalidation, but the stored 8 x 4 result still fits and the
    // pointer stays the same.
    cache.setDerivedValues(withResolution(8, 4));
    EXPECT_EQ(cache.resourceFor(item.get()), first);

    cache.setDerivedValues(withResolution(2, 1));
    const auto second = cache.resourceFor(item.get());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->getResolution(0), (Resource::Resolution{2, 1}));
    // Callers keep what they hold.
    EXPECT_EQ(first->getResolution(0), (Resource::Resolution{8, 4}));
}

TEST(CoatingParameterCache, OriginAndPhysicalSizeTargets)
{
    CoatingParameterCache cache;
    // The size already equals the 20 x 10 target, so the origin is the one thing that differs.
    const auto bottom = itemOf(texture(2, 2, {20.0, 10.0}, TextureOrigin::BOTTOM_LEFT));
    const auto sizeless = texture(2, 2, {0.0, 0.0});
    const auto sizelessItem = itemOf(sizeless);
    CoatingParameterCache::DerivedValues values;
    values.setTextureOrigin(TextureOrigin(TextureOrigin::TOP_LEFT));
    values.setPhysicalSize(CoatingParameterCache::PhysicalSize{20.0, 10.0});
    cache.setDerivedValues(values);

    const auto flipped = cache.resourceFor(bottom.get());
    ASSERT_NE(flipped, nullptr);
    EXPECT_TRUE(flipped->getTextureOrigin() == TextureOrigin::TOP_LEFT);
    const float* rows = flipped->getLayers().front()->front().data();
    // The source rows are (0, 1) and (2, 3). Moving the origin from bottom to top swaps them, so
    // the first texel is 2 and the third is 0.
    EXPECT_EQ(rows[0], 2.0f);
    EXPECT_EQ(rows[2], 0.0f);

    // A texture without physical size is never rescaled by it.
    EXPECT_EQ(cache.resourceFor(sizelessItem.get()), sizeless);
}

TEST(CoatingParameterCache, EqualContentSharesOneConversion)
{
    CoatingParameterCache cache;
    const auto data = texture(4, 2);
    const auto a = itemOf(data);
    // Two items around the same data have different addresses but equal content hashes, so the
    // second lookup is answered by the hash map.
    const auto b = itemOf(data);
    cache.setDerivedValues(withResolution(8, 4));
    const auto fromA = cache.resourceFor(a.get());
    ASSERT_NE(fromA, nullptr);
    EXPECT_NE(fromA, data);
    EXPECT_EQ(cache.resourceFor(b.get()), fromA);

    cache.clearEntries();
    // fromA is still held here, so its address cannot be reused and a different pointer proves a
    // new conversion.
    EXPECT_NE(cache.resourceFor(b.get()), fromA);
}

TEST(CoatingParameterCache, RacingThreadsConvertEachItemOnce)
{
    CoatingParameterCache cache;
    std::vector<std::unique_ptr<YmfResourceItem>> items;
    // The widths run from 4 to 11, which gives eight different contents that all need converting
    // to 16 x 16.
    for (int i = 0; i < 8; ++i)
        items.push_back(itemOf(texture(4 + i, 2)));
    cache.setDerivedValues(withResolution(16, 16));

    constexpr int threadCount = 8;
    // Each thread appends to its own list, and the outer vector is sized beforehand, so the
    // recording needs no lock.
    std::vector<std::vector<std::shared_ptr<Resource>>> seen(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round)
                for (const auto& item : items)
                    seen[t].push_back(cache.resourceFor(item.get()));
        });
    for (auto& thread : threads)
        thread.join();

    // A thread visits the items in order in each round, so item k sits at k, k + 8, k + 16 and so
    // on in its list. A second conversion of an item would show up as a different pointer.
    for (std::size_t k = 0; k < items.size(); ++k) {
        const auto expected = cache.resourceFor(items[k].get());
        ASSERT_NE(expected, nullptr);
        for (const auto& list : seen)
            for (std::size_t r = k; r < list.size(); r += items.size())
                ASSERT_EQ(list[r], expected);
    }
}

} // namespace coating_parameter_cache_test
