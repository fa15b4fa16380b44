/*
 * Checks makeEncoderSettings() with a table of cases: each fills an empty settings object,
 * converts it and compares the result field by field. The cases cover the defaults, the effect of
 * the coat on index and angle counts, explicit values, and values stored under the wrong type.
 */
#include "import/CarPaintEncoderSettings.h"

#include "import/ImporterSettings.h"

#include <gtest/gtest.h>

#include <functional>

namespace KELMIRO::import {
namespace {

// The cases fill this by position, so the order of the fields matters: ior and f0 are both floats,
// and swapping them would still compile.
struct Expected
{
    float ior;
    float f0;
    int flakeTextureSize;
    float al;
    int patchSize;
    std::uint64_t numThetaF;
    std::uint64_t numThetaI;
    bool encodeRGB;
    std::wstring debugDirectory;
};

TEST(CarPaintEncoderSettingsTest, ReadsEachKeyOfItsOwnKindAndDefaultsTheRest)
{
    struct Case
    {
        const char* why;
        // Sets the keys of one case; a key it leaves out must show its default in the result.
        std::function<void(ImporterSettings&)> fill;
        Expected expected;
    };
    // The counts show the derivation: the defaults give 24 and 12, index 1.0 lowers them to 16 and
    // 8, and AL 5 with a compression of 1 gives 36 for both. In the last case the int 0 does not
    // switch the coat off and the text "false" does not switch RGB off, since neither is a bool.
    const Case cases[] = {
        {"nothing set", [](ImporterSettings&) {}, {1.5f, 0.5f, 512, 7.5f, 8, 24, 12, true, L""}},
        {"without coat the index is 1 whatever IOR says, and the angles coarser",
         [](ImporterSettings& s) {
             s.setValue(ImporterSettings::keyClearCoat(), false);
             s.setValue(ImporterSettings::keyIOR(), 1.48f);
         },
         {1.0f, 0.5f, 512, 7.5f, 8, 16, 8, true, L""}},
        {"the car-paint step's settings",
         [](ImporterSettings& s) {
             s.setValue(ImporterSettings::keyIOR(), 1.48f);
             s.setValue(ImporterSettings::keyClearCoat(), true);
             s.setValue(ImporterSettings::keyEncodeRGB(), false);
             s.setValue(ImporterSettings::keyFlakeTextureSize(), 64);
             s.setValue(ImporterSettings::keyFlakeTextureAL(), 5.0f);
             s.setValue(ImporterSettings::keyFlakeTextureThetaIComp(), 1.0f);
         },
         {1.48f, 0.5f, 64, 5.0f, 8, 36, 36, false, L""}},
        {"keys without key functions and F0",
         [](ImporterSettings& s) {
             s.setValue("PatchSize", 16);
             s.setValue("DebugDir", std::wstring(L"/tmp/debug"));
             s.setValue(ImporterSettings::keyF0(), 0.25f);
         },
         {1.5f, 0.25f, 512, 7.5f, 16, 24, 12, true, L"/tmp/debug"}},
        {"values of another kind count as unset",
         [](ImporterSettings& s) {
             s.setValue(ImporterSettings::keyFlakeTextureSize(), 256.0f);
             s.setValue(ImporterSettings::keyIOR(), 2);
             s.setValue(ImporterSettings::keyClearCoat(), 0);
             s.setValue(ImporterSettings::keyFlakeTextureAL(), std::wstring(L"12.5"));
             s.setValue("PatchSize", 4.0f);
             s.setValue(ImporterSettings::keyEncodeRGB(), std::wstring(L"false"));
         },
         {1.5f, 0.5f, 512, 7.5f, 8, 24, 12, true, L""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // New for each case, so that no key carries over from the one before.
        ImporterSettings settings;
        c.fill(settings);
        const auto result = makeEncoderSettings(settings);
        // Exact float comparison works because the values are passed on without arithmetic.
        EXPECT_EQ(result.clearCoatIor, c.expected.ior);
        EXPECT_EQ(result.fixedF0, c.expected.f0);
        EXPECT_EQ(result.flakeTextureSize, c.expected.flakeTextureSize);
        EXPECT_EQ(result.flakeTextureAL, c.expected.al);
        EXPECT_EQ(result.patchSize, c.expected.patchSize);
        EXPECT_EQ(result.numThetaF, c.expected.numThetaF);
        EXPECT_EQ(result.numThetaI, c.expected.numThetaI);
        EXPECT_EQ(result.encodeRGB, c.expected.encodeRGB);
        EXPECT_EQ(result.debugDirectory, c.expected.debugDirectory);
        EXPECT_FALSE(result.nonRefractiveClearCoat);
    }
}

} // namespace
} // namespace KELMIRO::import
