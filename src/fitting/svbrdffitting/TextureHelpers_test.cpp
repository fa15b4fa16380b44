/*
 * Checks the texture operations on tiny textures whose results can be worked out by hand, then the
 * masked fill on an 8 × 8 map with a hole. The small tests build their inputs with filled and
 * check refusals with expectError. The fill tests share a fixture that sets up mask, kernel, map
 * and state; they call the fill by map name and read the result through the shared map pointer.
 */
#include "fitting/svbrdffitting/TextureHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/filesystem/fstream.hpp>
#include <boost/make_shared.hpp>

#include "utils/ImageKernels.h"
#include "utils/logging/testing/LogCapture.h"
#include "vk/base/testing/TemporaryFolder.h"

namespace KELMIRO::fitting::svbrdffitting {
namespace {

using Texture = KELMIRO::utils::Texture<float>;

// Makes a one-layer texture whose elements repeat the list across texel borders. A list as long as
// the channel count gives equal texels; a longer one gives differing texels. The list must not be
// empty, as its size is the divisor of the remainder.
Texture filled(std::uint64_t w, std::uint64_t h, std::uint64_t c, const std::vector<float>& values)
{
    Texture t(w, h, 1, c);
    for (std::uint64_t i = 0; i < t.elementCount(); ++i)
        t.data()[i] = values[i % values.size()];
    return t;
}

// Passes only for a std::runtime_error with exactly this text. Another exception type is not
// caught here and fails the test.
template <class Call> void expectError(Call call, const char* text)
{
    try {
        call();
        ADD_FAILURE() << "no error, expected " << text;
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), text);
    }
}

TEST(TextureHelpersTest, DivisionNeedsEqualSizes)
{
    Texture t = filled(2, 2, 3, {6.0f, 4.0f, 1.0f});
    // The channels give 6 / 2 = 3, 4 / 4 = 1 and 1 / 0 = infinity.
    divideBy(t, filled(2, 2, 3, {2.0f, 4.0f, 0.0f}));
    EXPECT_EQ(t(1, 1, 0, 0), 3.0f);
    EXPECT_EQ(t(1, 1, 0, 1), 1.0f);
    EXPECT_TRUE(std::isinf(t(1, 1, 0, 2)));

    Texture unchanged = filled(2, 2, 3, {5.0f});
    expectError([&] { divideBy(unchanged, filled(2, 2, 1, {1.0f})); }, "Texture sizes do not match!");
    // The size check must come before the first division, so the refused texture keeps its value.
    EXPECT_EQ(unchanged(0, 0, 0, 0), 5.0f);
}

TEST(TextureHelpersTest, BlendKeepsTheTextureWhereTheWeightIsOne)
{
    const Texture source = filled(2, 1, 3, {10.0f});
    Texture t = filled(2, 1, 3, {1.0f, 2.0f, 3.0f});
    // Texel 0 has weight 1 and keeps 1, 2, 3. Texel 1 has weight 0 and becomes 10 in each channel.
    blendWith(t, source, filled(2, 1, 1, {1.0f, 0.0f})); // one weight per texel
    EXPECT_EQ(t(0, 0, 0, 2), 3.0f);
    EXPECT_EQ(t(1, 0, 0, 0), 10.0f);
    EXPECT_EQ(t(1, 0, 0, 2), 10.0f);

    Texture u = filled(2, 1, 3, {1.0f, 2.0f, 3.0f});
    // Per channel: 0.5 × 10 + 0.5 × 1 = 5.5, then weight 1 keeps 2, then weight 0 takes 10.
    blendWith(u, source, filled(2, 1, 3, {0.5f, 1.0f, 0.0f})); // one weight per element
    EXPECT_EQ(u(0, 0, 0, 0), 5.5f);
    EXPECT_EQ(u(0, 0, 0, 1), 2.0f);
    EXPECT_EQ(u(0, 0, 0, 2), 10.0f);

    // Two channels are neither one nor the texture's three.
    expectError([&] { blendWith(u, source, filled(2, 1, 2, {1.0f})); },
                "Number of channels of weight texture does not match!");
    expectError([&] { blendWith(u, filled(1, 1, 3, {1.0f}), filled(2, 1, 1, {1.0f})); }, "Texture sizes do not match!");
    expectError([&] { blendWith(u, source, filled(1, 1, 1, {1.0f})); }, "Texture sizes do not match!");
}

TEST(TextureHelpersTest, MaskedMeanFallsBackToThePlainMean)
{
    // Four texels: (1, 10), (3, 30), (5, 50) and (7, 70). The plain mean is 16 / 4 = 4 and 160 / 4
    // = 40.
    const Texture t = filled(2, 2, 2, {1.0f, 10.0f, 3.0f, 30.0f, 5.0f, 50.0f, 7.0f, 70.0f});
    std::vector<float> mean;
    maskedMean(nullptr, t, mean);
    EXPECT_EQ(mean, (std::vector<float>{4.0f, 40.0f}));
    // Selects the second and fourth texel: (3 + 7) / 2 = 5 and (30 + 70) / 2 = 50. The value 0.5
    // counts in full, because the mask selects and does not weight.
    const Texture mask = filled(2, 2, 1, {0.0f, 1.0f, 0.0f, 0.5f});
    maskedMean(&mask, t, mean);
    EXPECT_EQ(mean, (std::vector<float>{5.0f, 50.0f}));
    const Texture none = filled(2, 2, 1, {0.0f});
    maskedMean(&none, t, mean);
    EXPECT_EQ(mean, (std::vector<float>{4.0f, 40.0f}));
    EXPECT_THROW(maskedMean(&none, filled(3, 2, 2, {1.0f}), mean), std::runtime_error);
}

TEST(TextureHelpersTest, UniformWithinFiveHundredThousandths)
{
    struct Case
    {
        float difference;
        bool uniform;
    };
    for (const Case& c : {Case{0.0f, true}, Case{4e-5f, true}, Case{1e-4f, false}, Case{NAN, false}}) {
        // A new texture per case, with the change in the very last element, so the test has to
        // look at every texel and channel to find it.
        auto t = boost::make_shared<Texture>(filled(3, 1, 2, {0.25f, 0.5f}));
        (*t)(2, 0, 0, 1) += c.difference;
        std::vector<float> value;
        EXPECT_EQ(isUniform(nullptr, t, value), c.uniform) << c.difference;
        // The first texel is delivered even in the cases that are not uniform.
        EXPECT_EQ(value, (std::vector<float>{0.25f, 0.5f}));
    }

    auto t = boost::make_shared<Texture>(filled(3, 1, 1, {9.0f, 2.0f, 2.0f}));
    const Texture mask = filled(3, 1, 1, {0.0f, 1.0f, 1.0f});
    std::vector<float> value;
    EXPECT_TRUE(isUniform(&mask, t, value)); // the odd texel is masked
    EXPECT_EQ(value, std::vector<float>{2.0f});
    const Texture none = filled(3, 1, 1, {0.0f});
    EXPECT_FALSE(isUniform(&none, t, value));
    // The vector still held 2 from the call before, so this shows that it is emptied.
    EXPECT_TRUE(value.empty());
}

// Sets up a constant map with a 3 × 3 hole at x 3 to 5 and y 2 to 4. The state points to the
// fixture's members, which live as long as the test.
class MaskedFillTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KELMIRO::utils::makeGaussianKernel(3, kernel, -1.0);
        mask = filled(8, 8, 1, {1.0f});
        for (std::uint64_t y = 2; y < 5; ++y)
            for (std::uint64_t x = 3; x < 6; ++x)
                mask(x, y, 0, 0) = 0.0f;
        map = boost::make_shared<Texture>(filled(8, 8, 2, {0.5f, 0.25f}));
        for (std::uint64_t y = 2; y < 5; ++y)
            for (std::uint64_t x = 3; x < 6; ++x)
                (*map)(x, y, 0, 0) = 100.0f; // garbage under the mask
        textures["diffuse"] = map;
        state.textures = &textures;
        state.mask = &mask;
        state.kernel = &kernel;
        state.levels = 2;
        state.debugFolder = folder;
    }
    // Must stay above folder: members are initialised in the order of declaration, and folder is
    // read from this one.
    const vk::testing::TemporaryFolder temporary;
    boost::filesystem::path folder = temporary.path();
    Texture kernel;
    Texture mask;
    boost::shared_ptr<Texture> map;
    std::map<std::string, boost::shared_ptr<Texture>> textures;
    MaskedFillState state;
};

TEST_F(MaskedFillTest, MaskedTexelsTakeTheirSurroundingsAndValidOnesStay)
{
    state.debug = true;
    fillMaskedTexture(state, "diffuse");
    for (std::uint64_t y = 0; y < 8; ++y)
        for (std::uint64_t x = 0; x < 8; ++x) {
            EXPECT_NEAR((*map)(x, y, 0, 0), 0.5f, 1e-3f) << x << "," << y;
            EXPECT_NEAR((*map)(x, y, 0, 1), 0.25f, 1e-3f) << x << "," << y;
            if (mask(x, y, 0, 0) > 0.0f) {
                // Valid texels are compared exactly, without the tolerance used above, because
                // weight 1 must give back the very same value.
                EXPECT_EQ((*map)(x, y, 0, 0), 0.5f) << x << "," << y;
            }
        }
    std::vector<std::string> files;
    for (const auto& entry : boost::filesystem::directory_iterator(folder))
        files.push_back(entry.path().filename().string());
    // A directory iterator gives no fixed order, so the names are sorted before the comparison.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"fill-diffuse.postfill.exr", "fill-diffuse.prefill.exr"}));
}

TEST_F(MaskedFillTest, ADebugFolderThatCannotBeWrittenChangesNothing)
{
    // A second map with the same start values, filled without debug output, serves as the
    // reference.
    const auto without = boost::make_shared<Texture>(*map);
    std::map<std::string, boost::shared_ptr<Texture>> plainTextures{{"diffuse", without}};
    // Taken before debug is switched on below, so the reference run writes no files.
    MaskedFillState plain = state;
    plain.textures = &plainTextures;
    fillMaskedTexture(plain, "diffuse");

    // Nothing can be written below a regular file, not even by root.
    const boost::filesystem::path blocker = folder / "blocker";
    // The temporary stream is closed at the end of the statement, so the regular file exists
    // before the fill runs.
    boost::filesystem::ofstream(blocker) << "x";
    state.debug = true;
    state.debugFolder = blocker / "debug";
    const KELMIRO::testing::LogCapture log(KELMIRO::testing::allRecords());
    ::testing::internal::CaptureStderr();
    fillMaskedTexture(state, "diffuse");
    const std::string messages = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::vector<float>(map->data(), map->data() + map->elementCount()),
              std::vector<float>(without->data(), without->data() + without->elementCount()));
    // No error text means the fill did not end in its handler. The failed dumps show up in the log
    // instead, one record text for each of the two files.
    EXPECT_EQ(messages.find("ERROR"), std::string::npos) << messages;
    EXPECT_NE(log.text().find("fill-diffuse.prefill.exr"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("fill-diffuse.postfill.exr"), std::string::npos) << log.text();
}

TEST_F(MaskedFillTest, FailureIsReportedAndTheLoopGoesOn)
{
    ::testing::internal::CaptureStderr();
    // The lookup fails inside the fill. The call must still return normally, with the message as
    // its only trace.
    fillMaskedTexture(state, "specular"); // no such map
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "    ERROR: An unexpected error occured while filling texture specular!\n");
    EXPECT_TRUE(boost::filesystem::is_empty(folder));
}

} // namespace
} // namespace KELMIRO::fitting::svbrdffitting
