/*
 * Exercises the registry template on a tiny type whose id tells which creator made it, so no real
 * decoder is built. The last test calls the real factory functions, but only with null inputs,
 * which return before any lookup.
 */
#include "decode/DecoderRegistry.h"

#include "ymf/colorspec/ColorSpecFactories.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using KELMIRO::decode::createCPUDecoder;
using KELMIRO::decode::createCPUDecoderFromItem;
using KELMIRO::decode::DecoderRegistry;

struct Thing
{
    explicit Thing(int id) : id(id) {}
    int id;
};

TEST(DecoderRegistry, DuplicateNameFailsTheBuild)
{
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_THROW((DecoderRegistry<Thing>{{"A", [] { return new Thing(1); }}, {"A", [] { return new Thing(2); }}}),
                 std::invalid_argument);
}

TEST(DecoderRegistry, LooksUpExactNamesAndCreatesAFreshObjectEachTime)
{
    DecoderRegistry<Thing> registry{{"VudUrira2", [] { return new Thing(1); }},
                                    {"com.vemko.Dfmf", [] { return new Thing(2); }}};
    // The refused creator would give id 3; the lookup further down still giving 1 shows that the
    // first entry was kept.
    EXPECT_FALSE(registry.registerCreator("VudUrira2", [] { return new Thing(3); }));
    const auto first = registry.findCreatorByName("com.vemko.Dfmf");
    const auto second = registry.findCreatorByName("com.vemko.Dfmf");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->id, 2);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(registry.findCreatorByName("VudUrira2")->id, 1);
    // Case differences, prefixes and the empty name do not match.
    EXPECT_EQ(registry.findCreatorByName("vudurira2"), nullptr);
    EXPECT_EQ(registry.findCreatorByName("VudUrira"), nullptr);
    EXPECT_EQ(registry.findCreatorByName(""), nullptr);
}

TEST(DecoderRegistry, NullInputsGiveNoDecoder)
{
    EXPECT_EQ(createCPUDecoder(nullptr, ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::TOP_LEFT, nullptr),
              nullptr);
    EXPECT_EQ(createCPUDecoderFromItem(nullptr, ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::TOP_LEFT,
                                       nullptr),
              nullptr);
}

} // namespace
