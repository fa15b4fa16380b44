/*
 * Tests the fitter base class with steps made from lambdas, so that no real optimisation is
 * involved. TestFitter holds the in/out values as members, and its run method passes them to fit,
 * which lets a test compare them before and after. The lambdas inspect or change the record they
 * are given, which shows what goes in, what comes back, and when a steps file is written. The
 * copying fitter is tested separately at the end.
 */
#include "fitting/brdffitting/BrdfFitter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "brdf/BrdfModelInfo.h"
#include "fitting/testing/FittingTesting.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"

namespace KELMIRO::fitting::brdffitting {
namespace {

using Body = LambdaBasedFittingStep<float>::Body;

// Passes a null metric, which is enough here because the lambda steps do not use one. The start
// values are mostly different from each other, so swapped arguments would show up in the checks.
class TestFitter : public BrdfFitter<float>
{
public:
    TestFitter(const brdf::LambertBasedBrdfModel<float>* model, int writeStepsFile)
        : BrdfFitter<float>(nullptr, model, writeStepsFile)
    {
    }
    using BrdfFitter<float>::addStep;

    // Fits with the arrays of `a` and returns the error.
    float run(const BrdfInputSamples& samples, testing::FitArrays& a, const std::wstring& debugPath = L"")
    {
        // The initial error of 9 is a marker: a step can check that it arrived, and it is easily
        // told from the 0 that these chains return.
        return fit(samples, diffuseIntegral, specularIntegral, 9.0f, 1.0f, normal, rotation, a.data.diffuseColor,
                   a.data.specularColor, a.data.lobeParameters, a.data.fresnelParameters, nullptr, nullptr, secondary,
                   secondaryValue, debugPath, sheenIntegral, nullptr, nullptr);
    }

    float diffuseIntegral = 0.5f;
    float specularIntegral = 0.25f;
    float sheenIntegral = 0.0f;
    float normal[3] = {0.0f, 0.6f, 0.8f};
    float rotation = 0.5f;
    float secondary[3] = {1.0f, 2.0f, 3.0f};
    float secondaryValue = 4.0f;
};

class BrdfFitterTest : public ::testing::Test
{
protected:
    // Must be declared before folder, which is initialised from it.
    const vk::testing::StdTemporaryFolder temporary;
    std::filesystem::path folder = temporary.path();
    std::unique_ptr<brdf::LambertBasedBrdfModel<float>> model = brdf::BrdfModelInfo::fromModelId(45).createModel();
    // Three different channel values, also different from at least one start value, make it
    // visible which channel was copied.
    BrdfInputTuples<float> samples =
        testing::tupleSamples({testing::tuple({0, 0, 1}, {0, 0, 1}, 0.5f, {0.25f, 0.5f, 0.75f})});
};

TEST_F(BrdfFitterTest, WithoutStepsNothingChanges)
{
    // Steps files are switched on here, but run passes an empty debug path by default, so none is
    // opened.
    TestFitter fitter(model.get(), 1);
    testing::FitArrays arrays(3, *model);
    arrays.diffuse = {0.1f, 0.2f, 0.3f};
    // An empty chain returns 0, not the initial error of 9, and still counts as one run of the
    // fitter.
    EXPECT_EQ(fitter.run(samples, arrays), 0.0f);
    EXPECT_EQ(arrays.diffuse, (std::vector<float>{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(fitter.normal[1], 0.6f);
    EXPECT_EQ(fitter.rotation, 0.5f);
    EXPECT_EQ(fitter.secondaryValue, 4.0f);
    EXPECT_EQ(fitter.statistics().runs, 1u);
}

TEST_F(BrdfFitterTest, StepsSeeTheRecordAndWriteBackInOutValues)
{
    TestFitter fitter(model.get(), 0);
    testing::FitArrays arrays(3, *model);
    fitter.addStep(std::make_shared<LambdaBasedFittingStep<float>>(Body(
                       [](const BrdfInputSamples&, data::FittingData<float>& d) {
                           // The three checks cover an error, an amplitude and a secondary normal
                           // component, all set by the caller before the chain started.
                           EXPECT_EQ(d.error, 9.0f);
                           EXPECT_EQ(d.diffuseIntegral, 0.5f);
                           EXPECT_EQ(d.secondaryNormal[2], 3.0f);
                           d.normal[0] = 1.0f;
                           d.rotation = -0.25f;
                           d.secondaryValue = 8.0f;
                           d.diffuseColor[1] = 0.9f;
                           d.diffuseIntegral = 0.375f;
                           d.specularIntegral = 0.125f;
                           d.sheenIntegral = 0.0625f;
                       })),
                   "first");
    // The result is the error of the chain. The 9 that the step found in the record and left there
    // is not what comes back.
    EXPECT_EQ(fitter.run(samples, arrays), 0.0f);
    EXPECT_EQ(fitter.normal[0], 1.0f);
    EXPECT_EQ(fitter.rotation, -0.25f);
    EXPECT_EQ(fitter.secondaryValue, 8.0f);
    EXPECT_EQ(arrays.diffuse[1], 0.9f);
    // The amplitudes come back too, for the next fitter of a chain.
    EXPECT_EQ(fitter.diffuseIntegral, 0.375f);
    EXPECT_EQ(fitter.specularIntegral, 0.125f);
    EXPECT_EQ(fitter.sheenIntegral, 0.0625f);

    // A throwing step leaves the in/out values alone.
    TestFitter failing(model.get(), 0);
    failing.addStep(std::make_shared<LambdaBasedFittingStep<float>>(
                        Body([](const BrdfInputSamples&, data::FittingData<float>& d) {
                            // The record is changed before the throw on purpose. The old values
                            // found afterwards prove that steps work on copies of the scalars and
                            // that the copy back was skipped.
                            d.rotation = 2.0f;
                            d.diffuseIntegral = 2.0f;
                            throw std::runtime_error("step failed");
                        })),
                    "failing");
    EXPECT_THROW(failing.run(samples, arrays), std::runtime_error);
    EXPECT_EQ(failing.rotation, 0.5f);
    EXPECT_EQ(failing.diffuseIntegral, 0.5f);
}

TEST_F(BrdfFitterTest, StepsFileOnlyWhenAskedAndWithAPath)
{
    // A prefix for file names inside the folder, not a folder itself; the fitter appends its
    // suffix to it.
    const std::filesystem::path prefix = folder / "texel";
    std::string seenPath;
    // The same step serves both fitters below, and it captures seenPath by reference, so that
    // string has to outlive both runs.
    const auto step = std::make_shared<LambdaBasedFittingStep<float>>(
        Body([&](const BrdfInputSamples&, data::FittingData<float>& d) {
            seenPath = d.debugPath;
            if (d.stepsStream)
                *d.stepsStream << "line\n";
        }));

    TestFitter silent(model.get(), 0);
    testing::FitArrays arrays(3, *model);
    silent.addStep(step, "");
    silent.run(samples, arrays, vk::widePath(prefix));
    // With the flag off the record gets neither a path nor a stream, even though the caller
    // supplied a path.
    EXPECT_TRUE(seenPath.empty());
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    TestFitter writing(model.get(), 1);
    writing.addStep(step, "");
    writing.run(samples, arrays, vk::widePath(prefix));
    EXPECT_EQ(seenPath, prefix.string());
    // The file can be read at once because the stream is local to fit and was flushed and closed
    // when run returned.
    std::ifstream file(prefix.string() + ".steps.txt");
    std::string line;
    ASSERT_TRUE(std::getline(file, line));
    EXPECT_EQ(line, "line");
}

TEST_F(BrdfFitterTest, StatisticsPerNamedStepKeepTheLastName)
{
    TestFitter fitter(model.get(), 0);
    testing::FitArrays arrays(3, *model);
    const auto step = std::make_shared<LambdaBasedFittingStep<float>>(
        Body([](const BrdfInputSamples&, data::FittingData<float>&) {}));
    fitter.addStep(step, "old name");
    fitter.registerStepName("new name", step);
    // The same step object is now in the chain twice, but its name is registered only once.
    fitter.addStep(step, "");  // runs twice per fit
    fitter.run(samples, arrays);
    fitter.run(samples, arrays);
    // Two places in the chain times two fits gives 4. This count is taken from the step, so the
    // reset at the start of the second fit does not lower it.
    EXPECT_EQ(fitter.statistics().child("new name").runs, 4u);  // the step's own count
    EXPECT_EQ(fitter.statistics().child("old name").runs, 0u);
    EXPECT_EQ(fitter.statistics().runs, 1u);  // reset at every fit
}

TEST_F(BrdfFitterTest, CopyDataFitterTakesTheFirstColourRecord)
{
    CopyDataBrdfFitter<float> fitter(nullptr, model.get(), 0);
    // One variable can stand in for all three integrals, and null for the unused arrays, because
    // this fitter ignores those parameters.
    float normal[3] = {0, 0, 1}, secondary[3] = {}, rotation = 0, value = 0, integral = 0;
    // The marker -1 cannot be confused with a measured colour, so finding it after the empty
    // sample set shows that nothing was written.
    float diffuse[3] = {-1.0f, -1.0f, -1.0f};
    const BrdfInputTuples<float> empty = testing::tupleSamples({});
    EXPECT_EQ(fitter.fit(empty, integral, integral, 0, 1, normal, rotation, diffuse, nullptr, nullptr, nullptr, nullptr,
                         nullptr, secondary, value, L"", integral, nullptr, nullptr),
              0.0f);
    EXPECT_EQ(diffuse[0], -1.0f);
    fitter.fit(samples, integral, integral, 0, 1, normal, rotation, diffuse, nullptr, nullptr, nullptr, nullptr,
               nullptr, secondary, value, L"", integral, nullptr, nullptr);
    EXPECT_EQ(diffuse[2], 0.75f);
}

} // namespace
} // namespace KELMIRO::fitting::brdffitting
