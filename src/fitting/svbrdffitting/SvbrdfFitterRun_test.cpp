#include "fitting/svbrdffitting/SvbrdfFitter.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <numeric>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>
#include <omp.h>

#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/NameTable.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "brdf/BrdfModelInfo.h"
#include "brdf/Svbrdf.h"
#include "fitting/testing/SyntheticSvbrdfInput.h"
#include "utils/Progress.h"
#include "utils/OpenEXRImages.h"
#include "utils/logging/testing/LogCapture.h"
#include "utils/testing/ProgressTesting.h"
#include "ymf/resource/Resource.h"

namespace svbrdf_fitter_run_test {

using namespace KELMIRO::fitting::svbrdffitting;
using namespace KELMIRO::fitting::testing;
using Fitter = SvbrdfFitter<float, KELMIRO::minimizer::NormL<2>>;
using Texture = KELMIRO::utils::Texture<float>;
using Listener = KELMIRO::utils::testing::BasicRecordingListener<KELMIRO::utils::ProgressListener>;
using Geometries = std::vector<std::pair<std::array<float, 3>, std::array<float, 3>>>;

constexpr float pi = 3.14159265f;

// What the per-pixel entry of the BRDF fitting puts into the record for a
// trichromatic measurement.
Fitter::Config perPixelConfig(int threads = 1)
{
    Fitter::Config config;
    config.initialF0 = 0.04f;
    config.colorLlsAngle = 0.0f;
    config.fitMetric = 4;
    config.clusterNonlinearNormalFit = false;
    config.diffuseClusterColorOption = false;
    config.forceSeparateColorFit = true;
    config.colorModeB = true;
    config.threadCount = threads;
    return config;
}

struct Scene
{
    std::unique_ptr<KELMIRO::brdf::LambertBasedBrdfModel<float>> model
        = KELMIRO::brdf::BrdfModelInfo::fromModelId(KELMIRO::brdf::isotropicGgxSchlickModelId).createModel();
    SyntheticMaps maps;
    std::unique_ptr<InMemoryInputData> input;

    Scene(std::uint64_t width, std::uint64_t height, float noise = 0.0f, std::uint64_t areaLights = 0)
        : maps(smoothSyntheticMaps(width, height))
        , input(renderSyntheticInput(*model, maps, hemisphereGeometries(64), noise, 7, areaLights))
    {
    }
};

void prepareOutput(KELMIRO::brdf::svbrdf& output)
{
    output.modelInfo = KELMIRO::brdf::BrdfModelInfo::fromModelId(KELMIRO::brdf::isotropicGgxSchlickModelId);
    output.physicalSize = {10.0, 10.0};
}

// Runs a fit and returns what it printed.
std::string fit(Fitter& fitter, InMemoryInputData& input, KELMIRO::brdf::svbrdf& output,
                KELMIRO::utils::ProgressListener* listener = nullptr)
{
    testing::internal::CaptureStdout();
    try {
        fitter.fitSvbrdf(input, output, KELMIRO::utils::Progress(listener));
    } catch (...) {
        testing::internal::GetCapturedStdout();
        throw;
    }
    return testing::internal::GetCapturedStdout();
}

const Texture& level0(const KELMIRO::brdf::svbrdf& output, int semantic)
{
    const auto& resource = output.parameterResources.at(static_cast<std::size_t>(semantic));
    if (!resource)
        throw std::runtime_error("no resource " + std::to_string(semantic));
    return resource->getLayers().at(0)->at(0);
}

std::vector<std::string> entryNames(const Fitter& fitter)
{
    std::vector<std::string> names;
    for (const auto& entry : fitter.steps->steps)
        names.push_back(entry.name);
    return names;
}

std::vector<std::string> lines(const boost::filesystem::path& file)
{
    std::ifstream in(file.string());
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

TEST(SvbrdfFitterRun, OutputWithoutModelFailsBeforeAnythingElse)
{
    InMemoryInputData input(1, 1, 0, 0);
    KELMIRO::brdf::svbrdf output;
    Fitter fitter(KELMIRO::fitting::brdffitting::ColorConversionInfo(), perPixelConfig());
    Listener listener;
    try {
        fitter.fitSvbrdf(input, output, KELMIRO::utils::Progress(&listener));
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "output svbrdf must be initialized beforehand");
    }
    EXPECT_EQ(listener.actionTexts, std::vector<std::wstring>{L"Fitting SVBRDF model..."});
    EXPECT_TRUE(fitter.steps->steps.empty());
}

TEST(SvbrdfFitterRun, PerPixelListWithoutDebugging)
{
    vk::testing::TemporaryFolder folder;
    Scene scene(3, 2);
    KELMIRO::brdf::svbrdf output;
    prepareOutput(output);
    Fitter::Config config = perPixelConfig();
    config.debugFolder = folder.path() / "fit_dbg";
    Fitter fitter(KELMIRO::fitting::brdffitting::ColorConversionInfo(), config);
    const std::string printed = fit(fitter, *scene.input, output);
    EXPECT_EQ(entryNames(fitter),
              (std::vector<std::string>{"Normal init", "BRDF Fitting", "Separate Color Fitting", "Print final RMSE"}));
    EXPECT_NE(printed.find("  WARNING: Roughness sampling and Anisorot sampling not supported in per-pixel "
                           "pipeline.\n"),
              std::string::npos);
    EXPECT_NE(printed.find("Final RMSE: "), std::string::npos);
    EXPECT_EQ(printed.find("Final uniform F0"), std::string::npos) << "printed only when debugging";
    EXPECT_FALSE(boost::filesystem::exists(config.debugFolder));
    // The maps are the svbrdf's own: the fitted normals are in its resource.
    EXPECT_EQ(level0(output, 1).width(), 3u);
    EXPECT_EQ(level0(output, 1).channels(), 3u);
}

TEST(SvbrdfFitterRun, DebugLevelOneAddsDumpsAndTheStepListing)
{
    vk::testing::TemporaryFolder folder;
    Scene scene(3, 2);
    KELMIRO::brdf::svbrdf output;
    prepareOutput(output);
    Fitter::Config config = perPixelConfig();
    config.debugLevel = 1;
    config.debugFolder = folder.path() / "fit_dbg";
    Fitter fitter(KELMIRO::fitting::brdffitting::ColorConversionInfo(), config);
    const std::string printed = fit(fitter, *scene.input, output);

    EXPECT_EQ(entryNames(fitter),
              (std::vector<std::string>{"Normal init", "", "BRDF Fitting", "", "Separate Color Fitting", "",
                                        "Print final RMSE"}));
    for (const auto& entry : fitter.steps->steps) {
        if (entry.name.empty()) {
            EXPECT_EQ(entry.weight, 0.0);
        }
    }

    const std::vector<std::string> listing = lines(config.debugFolder / "steps.txt");
    ASSERT_EQ(listing.size(), 4u);
    const std::regex form(R"(Step (\d\d): (.{30}) (.*))");
    const char* names[] = {"Normal init", "BRDF Fitting", "Separate Color Fitting", "Print final RMSE"};
    const char* shown[] = {"/normalinit_", "/afterfit_", "/sepcolorfit_", ""};
    int first = -1;
    for (std::size_t i = 0; i < 4; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(listing[i], m, form)) << listing[i];
        if (i == 0)
            first = std::stoi(m[1]);
        EXPECT_EQ(std::stoi(m[1]), first + static_cast<int>(i)) << "one counter, one line per entry";
        EXPECT_EQ(m[2].str(), std::string(names[i]) + std::string(30 - std::string(names[i]).size(), ' '));
        EXPECT_EQ(m[3].str(), shown[i]);
    }

    // Every pixel fits its own F0: nothing uniform to report.
    EXPECT_EQ(printed.find("Final uniform F0"), std::string::npos);
    EXPECT_NE(printed.find("  Converting representation to non-normalized Fresnel variant"), std::string::npos);
}

// Names of the files below a folder, relative to it.
std::vector<std::string> filesBelow(const boost::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : boost::filesystem::recursive_directory_iterator(folder))
        if (boost::filesystem::is_regular_file(entry.path()))
            names.push_back(boost::filesystem::relative(entry.path(), folder).string());
    return names;
}

TEST(SvbrdfFitterDebugFolderInAnyLocale, DumpsStatisticsAndTheStepListingGoIntoTheNamedFolder)
{
    const KELMIRO::testing::LogCapture log(KELMIRO::testing::allRecords());
    for (const auto& name : vk::testing::namesBeyondAscii) {
        vk::testing::TemporaryFolder folder;
        Scene scene(3, 2);
        KELMIRO::brdf::svbrdf output;
        prepareOutput(output);
        Fitter::Config config = perPixelConfig();
        config.debugLevel = 2;
        config.debugFolder = folder.path() / name.bytes;
        Fitter fitter(KELMIRO::fitting::brdffitting::ColorConversionInfo(), config);
        fit(fitter, *scene.input, output);

        const std::vector<std::string> listing = lines(config.debugFolder / "steps.txt");
        ASSERT_EQ(listing.size(), 4u) << name.bytes;
        EXPECT_TRUE(listing[1].ends_with(" /afterfit_")) << listing[1];
        const std::vector<std::string> files = filesBelow(config.debugFolder);
        const auto has
            = [&](const std::string& file) { return std::find(files.begin(), files.end(), file) != files.end(); };
        EXPECT_TRUE(has("num-valid-samples.exr")) << name.bytes;
        for (const std::string prefix : {"normalinit_", "afterfit_", "sepcolorfit_"}) {
            EXPECT_TRUE(std::any_of(
                files.begin(), files.end(),
                [&](const std::string& file) { return file.starts_with(prefix) && file.ends_with("_diffuse.exr"); }))
                << name.bytes << " " << prefix;
            EXPECT_TRUE(std::any_of(
                files.begin(), files.end(),
                [&](const std::string& file) { return file.starts_with("ymf/" + prefix) && file.ends_with(".ymf"); }))
                << name.bytes << " " << prefix;
        }
    }
}

TEST(SvbrdfFitterRun, FresnelMapUniformUnderTheMaskBecomesOneValue)
{
    vk::testing::TemporaryFolder folder;
    // Pixel (0, 0) is fitted but masked out; the valid pixels have no usable
    // samples and keep the initial F0.
    Scene scene(2, 2);
    auto mask = std::make_shared<vk::Image<float>>(2, 2, 1, 1);
    mask->fill(1.0f);
    (*mask)(0, 0, 0, 0) = 0.0f;
    scene.input->mask = mask;
    for (std::uint64_t y = 0; y < 2; ++y)
        for (std::uint64_t x = 0; x < 2; ++x)
            if (x + y > 0)
                for (std::uint64_t s = 0; s < 64; ++s)
                    for (std::int32_t type : {Trichromatic, Luminance})
                        scene.input->flagSample({x, y, s, 0, type, Point});
    KELMIRO::brdf::svbrdf output;
    prepareOutput(output);
    Fitter::Config config = perPixelConfig();
    config.debugLevel = 1;
    config.debugFolder = folder.path() / "fit_dbg";
    // The GGX models start F0 at 0.9 of their largest F0 (below 1).
    config.fresnelF0 = 0.04f / 0.9f;
    Fitter fitter(KELMIRO::fitting::brdffitting::ColorConversionInfo(), config);
    const std::string printed = fit(fitter, *scene.input, output);
    EXPECT_NE(printed.find("  Final uniform F0 = 0.0400\n"), std::string::npos) << printed;
    const auto& fresnel = output.parameterResources.at(6);
    ASSERT_TRUE(fresnel);
    EXPECT_FALSE(fresnel->isSpatial());
    const Texture& value = fresnel->getLayers().at(0)->at(0);
    ASSERT_EQ(value.elementCount(), 1u);
    EXPECT_NEAR(value.data()[0], 0.04f, 1e-6f);
}

TEST(SvbrdfFitterRun, ClearCoatMapsAreStoredOnlyForAnIorAboveOne)
{
    struct Case
    {
        float ior;
        bool variant;
        bool stored;
    };
    for (const Case c : {Case{0.0f, false, false}, Case{1.5f, false, true}, Case{1.5f, true, true}}) {
        SCOPED_TRACE(c.ior);
        // Enough (empty) area lights for the coat step to look, and no
        // highlight for it to find: the IOR map keeps its start value.
        Scene scene(2, 2, 0.0f, 180);
        KELMIRO::brdf::svbrdf output;
        prepareOutput(output);
        Fitter::Config config = perPixelConfig();
        config.fitClearCoat = true;
        config.clearCoatIor = c.ior;
        config.clearCoatVariant = c.variant;
        Fitter fitter(KELMIRO::fitting::brdffitting::ColorConversionInfo(), config);
        fit(fitter, *scene.input, output);
        EXPECT_EQ(entryNames(fitter).front(), "Clear Coat");
        if (!c.stored) {
            EXPECT_FALSE(output.parameterResources.at(23));
            EXPECT_FALSE(output.parameterResources.at(24));
            EXPECT_TRUE(output.clearCoatSpec.transmissionModel
                        == KELMIRO::brdf::svbrdf::defaultClearCoatSpec().transmissionModel);
            continue;
        }
        const auto& ior = output.parameterResources.at(24);
        ASSERT_TRUE(ior);
        const Texture& texel = ior->getLayers().at(0)->at(0);
        EXPECT_EQ(texel.elementCount(), 1u);
        EXPECT_FLOAT_EQ(texel.data()[0], 1.5f);
        EXPECT_EQ(ior->getPhysicalWidth(), 0.0);
        EXPECT_EQ(ior->getPhysicalHeight(), 0.0);
        ASSERT_TRUE(output.parameterResources.at(23));
        EXPECT_EQ(level0(output, 23).width(), 2u);
        EXPECT_TRUE(
            output.clearCoatSpec.transmissionModel
            == (c.variant ? ymf::TransmissionModel::NonRefractiveDirac : ymf::TransmissionModel::RefractiveDirac));
        EXPECT_TRUE(output.clearCoatSpec.fresnelVariant == ymf::FresnelVariant::SimpleFresnel);
    }
}

TEST(SvbrdfFitterRun, SampleQueryModeCollapsesEveryMap)
{
    Scene scene(4, 3);
    auto mask = std::make_shared<vk::Image<float>>(4, 3, 1, 1);
    mask->fill(1.0f);
    (*mask)(0, 0, 0, 0) = 0.0f;
    (*mask)(3, 2, 0, 0) = 0.0f;
    scene.input->mask = mask;
    KELMIRO::brdf::svbrdf output;
    prepareOutput(output);
    Fitter::Config config = perPixelConfig();
    config.sampleQueryMode = true;
    Fitter fitter(KELMIRO::fitting::brdffitting::ColorConversionInfo(), config);
    fit(fitter, *scene.input, output);

    for (std::size_t s = 0; s < KELMIRO::brdf::svbrdf::slotCount; ++s) {
        if (output.parameterResources[s]) {
            EXPECT_FALSE(output.parameterResources[s]->isSpatial()) << s;
        }
    }
    const Texture& normal = level0(output, 1);
    ASSERT_EQ(normal.elementCount(), 3u);
    EXPECT_EQ(std::vector<float>(normal.data(), normal.data() + 3), (std::vector<float>{0.0f, 0.0f, 1.0f}));

    // The diffuse value is the mean of the fitted map over the valid pixels;
    // the fitted map itself is still the svbrdf's "diffuse" texture.
    const Texture& fitted = output.textures.at("diffuse")->at(0);
    ASSERT_EQ(fitted.width(), 4u);
    for (std::uint64_t c = 0; c < 3; ++c) {
        double sum = 0.0;
        for (std::uint64_t y = 0; y < 3; ++y)
            for (std::uint64_t x = 0; x < 4; ++x)
                if ((*mask)(x, y, 0, 0) > 0.0f)
                    sum += fitted(x, y, 0, c);
        EXPECT_NEAR(level0(output, 0).data()[c], sum / 10.0, 1e-5) << c;
    }
}

TEST(SvbrdfFitterRun, ValidSampleStatistics)
{
    vk::testing::TemporaryFolder folder;
    InMemoryInputData input(2, 1, 3, 2);
    for (std::uint64_t s = 0; s < 3; ++s) {
        InMemoryInputData::Entry entry;
        entry.values = {0.5f};
        entry.weight = static_cast<float>(s + 1);
        input.add({0, 0, s, 0, Luminance, Point}, entry);
    }
    InMemoryInputData::Entry area;
    area.values = {0.5f};
    area.weight = 6.0f;
    input.add({0, 0, 1, 0, Luminance, Area}, area);
    input.add({0, 0, 2, 0, Trichromatic, Point}, {});
    Fitter fitter(KELMIRO::fitting::brdffitting::ColorConversionInfo(), perPixelConfig());
    Texture counts;
    fitter.computeValidSampleStatistics(counts, input, folder.path());

    EXPECT_EQ(std::vector<float>(counts.data(), counts.data() + 6), (std::vector<float>{3, 1, 1, 0, 0, 0}));
    // Weights 1, 2, 3, 6 and 1 (the trichromatic sample): mean 2.6, variance
    // (2.56 + 0.36 + 0.16 + 11.56 + 2.56) / 4 = 4.3, minimum 1, maximum 6; a
    // pixel without valid samples has mean and variance 0 and keeps -1.
    // The file stores half floats; channels: mean, variance, minimum,
    // maximum.
    vk::Image<float> weights;
    ASSERT_TRUE(boost::filesystem::exists(folder.path() / "num-valid-samples.exr"));
    ASSERT_TRUE(KELMIRO::utils::loadOpenEXR(vk::widePath(folder.path() / "weights-statistics.exr"), weights, nullptr));
    ASSERT_EQ(weights.channels(), 4u);
    const std::vector<std::vector<float>> expected{{2.6f, 4.3f, 1.0f, 6.0f}, {0.0f, 0.0f, -1.0f, -1.0f}};
    for (std::uint64_t x = 0; x < 2; ++x)
        for (std::uint64_t c = 0; c < 4; ++c)
            EXPECT_NEAR(weights(x, 0, 0, c), expected[x][c], 5e-3f) << x << ", " << c;
}

float angleDegrees(const float* a, const std::array<float, 3>& b)
{
    const float la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    const float dot = (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / la;
    return std::acos(std::clamp(dot, -1.0f, 1.0f)) * 180.0f / pi;
}

float relative(float fitted, float expected)
{
    return std::fabs(fitted - expected) / std::fabs(expected);
}

// Per-pixel errors of the fitted maps against the truth: the normal's angle
// in degrees and the largest relative error over the channels of the
// diffuse colour, of the specular reflectance at normal incidence (specular
// times F0, the product the samples determine: F0 and the specular colour
// alone trade off against each other below 70 degrees) and of the lobe.
struct RecoveryErrors
{
    std::vector<float> normal, diffuse, specular, lobe;
};

RecoveryErrors recoveryErrors(const KELMIRO::brdf::svbrdf& output, const SyntheticMaps& maps)
{
    const Texture& normal = output.textures.at("normal")->at(0);
    const Texture& diffuse = output.textures.at("diffuse")->at(0);
    const Texture& specular = output.textures.at("specular")->at(0);
    const Texture& lobe = output.textures.at("lobe")->at(0);
    const Texture& fresnel = output.textures.at("fresnel")->at(0);
    RecoveryErrors e;
    for (std::uint64_t y = 0; y < maps.height; ++y)
        for (std::uint64_t x = 0; x < maps.width; ++x) {
            const SyntheticBrdf& m = maps.materialAt(x, y);
            e.normal.push_back(angleDegrees(&normal(x, y, 0, 0), maps.normalAt(x, y)));
            float d = 0.0f;
            float s = 0.0f;
            for (std::uint64_t c = 0; c < 3; ++c) {
                d = std::max(d, relative(diffuse(x, y, 0, c), m.diffuse[c]));
                s = std::max(s, relative(specular(x, y, 0, c) * fresnel(x, y, 0, 0), m.specular[c] * m.fresnel[0]));
            }
            e.diffuse.push_back(d);
            e.specular.push_back(s);
            e.lobe.push_back(relative(lobe(x, y, 0, 0), m.lobe[0]));
        }
    return e;
}

float quantile(std::vector<float> values, double q)
{
    std::sort(values.begin(), values.end());
    return values.at(static_cast<std::size_t>(q * static_cast<double>(values.size() - 1)));
}

// Pixels whose F0 ended on one of the model's bounds (0.015 and 1); the
// truth's F0 is 0.04 everywhere.
int pixelsWithF0OnABound(const KELMIRO::brdf::svbrdf& output)
{
    const Texture& fresnel = output.textures.at("fresnel")->at(0);
    int count = 0;
    for (std::uint64_t i = 0; i < fresnel.elementCount(); ++i)
        count += fresnel.data()[i] < 0.0151f || fresnel.data()[i] > 0.999f ? 1 : 0;
    return count;
}

// The accuracy the per-pixel pipeline reaches on 32 x 32 smooth GGX maps
// seen from 64 geometries, at the default two refinement rounds: on clean
// samples the 99 % quantile of the normal's error within 1 degree, of the
// colours within 2 % and of the lobe within 5 %, and no pixel with F0 on a
// bound (the truth's F0 is 0.04). The refinement fits the normal together
// with specular amplitude, lobe and F0; fitting the normal alone, it closed
// a third of the normal's error per round and left the 99 % quantile at 3
// degrees, the specular at 29 % and the lobe at 20 %, with two pixels at
// the upper F0 bound. With 2 % noise the bounds are a little above what the
// fit reaches; the benchmark sets them beside the spread the noise allows.
TEST(SvbrdfFitterRun, RecoversSmoothSyntheticMaps)
{
    struct Case
    {
        float noise;
        float normal50, normal99; // degrees
        float diffuse50, diffuse99; // relative
        float specular50, specular99; // relative
        float lobe50, lobe99; // relative
    };
    for (const Case& c : {Case{0.0f, 0.05f, 1.0f, 0.001f, 0.02f, 0.001f, 0.02f, 0.001f, 0.05f},
                          Case{0.02f, 0.12f, 0.4f, 0.009f, 0.026f, 0.056f, 0.21f, 0.016f, 0.09f}}) {
        SCOPED_TRACE(testing::Message() << "noise " << c.noise);
        Scene scene(32, 32, c.noise);
        KELMIRO::brdf::svbrdf output;
        prepareOutput(output);
        Fitter fitter(KELMIRO::fitting::brdffitting::ColorConversionInfo(), perPixelConfig(omp_get_max_threads()));
        fit(fitter, *scene.input, output);
        const RecoveryErrors e = recoveryErrors(output, scene.maps);
        EXPECT_LE(quantile(e.normal, 0.5), c.normal50);
        EXPECT_LE(quantile(e.normal, 0.99), c.normal99);
        EXPECT_LE(quantile(e.diffuse, 0.5), c.diffuse50);
        EXPECT_LE(quantile(e.diffuse, 0.99), c.diffuse99);
        EXPECT_LE(quantile(e.specular, 0.5), c.specular50);
        EXPECT_LE(quantile(e.specular, 0.99), c.specular99);
        EXPECT_LE(quantile(e.lobe, 0.5), c.lobe50);
        EXPECT_LE(quantile(e.lobe, 0.99), c.lobe99);
        EXPECT_EQ(pixelsWithF0OnABound(output), 0);
    }
}

TEST(SvbrdfFitterRun, MaskedPixelsAreFilledAndValidOnesKept)
{
    Scene scene(16, 16);
    auto mask = std::make_shared<vk::Image<float>>(16, 16, 1, 1);
    mask->fill(1.0f);
    for (std::uint64_t y = 5; y < 9; ++y)
        for (std::uint64_t x = 6; x < 10; ++x)
            (*mask)(x, y, 0, 0) = 0.0f;
    scene.input->mask = mask;

    // The same fit without the fill gives the valid pixels' values.
    KELMIRO::brdf::svbrdf unfilled;
    prepareOutput(unfilled);
    Fitter::Config config = perPixelConfig(2);
    config.fillMaskedPixels = false;
    Fitter plain(KELMIRO::fitting::brdffitting::ColorConversionInfo(), config);
    fit(plain, *scene.input, unfilled);

    KELMIRO::brdf::svbrdf output;
    prepareOutput(output);
    Fitter fitter(KELMIRO::fitting::brdffitting::ColorConversionInfo(), perPixelConfig(2));
    fit(fitter, *scene.input, output);

    for (const char* name : {"diffuse", "specular", "lobe", "normal"}) {
        SCOPED_TRACE(name);
        const Texture& filled = output.textures.at(name)->at(0);
        const Texture& before = unfilled.textures.at(name)->at(0);
        for (std::uint64_t y = 0; y < 16; ++y)
            for (std::uint64_t x = 0; x < 16; ++x)
                for (std::uint64_t c = 0; c < filled.channels(); ++c) {
                    if ((*mask)(x, y, 0, 0) > 0.0f) {
                        ASSERT_NEAR(filled(x, y, 0, c), before(x, y, 0, c), 1e-5f) << x << ", " << y;
                    } else {
                        // Filled from the surroundings: a plausible value
                        // where the unfilled fit left its start value.
                        ASSERT_TRUE(std::isfinite(filled(x, y, 0, c))) << x << ", " << y;
                    }
                }
    }
    const Texture& diffuse = output.textures.at("diffuse")->at(0);
    const Texture& before = unfilled.textures.at("diffuse")->at(0);
    EXPECT_EQ(before(7, 6, 0, 0), 0.0f) << "masked pixels are not fitted";
    EXPECT_GT(diffuse(7, 6, 0, 0), 0.1f) << "but filled";
    const Texture& normal = output.textures.at("normal")->at(0);
    EXPECT_NEAR(std::hypot(normal(7, 6, 0, 0), normal(7, 6, 0, 1), normal(7, 6, 0, 2)), 1.0f, 1e-5f);
}

TEST(SvbrdfFitterRun, MapsDoNotDependOnTheThreadCount)
{
    Scene scene(12, 10, 0.01f);
    std::vector<std::vector<float>> results;
    for (int threads : {1, 2, 8}) {
        KELMIRO::brdf::svbrdf output;
        prepareOutput(output);
        Fitter fitter(KELMIRO::fitting::brdffitting::ColorConversionInfo(), perPixelConfig(threads));
        fit(fitter, *scene.input, output);
        std::vector<float> all;
        for (const char* name : {"normal", "diffuse", "specular", "lobe"}) {
            const Texture& t = output.textures.at(name)->at(0);
            all.insert(all.end(), t.data(), t.data() + t.elementCount());
        }
        results.push_back(std::move(all));
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
}

// Brushed metals (anisotropic GGX, F0 fitted) seen over the hemisphere:
// brushed along x, along y and at 30 degrees, one of them on a tilted
// normal. Photometric stereo tilts the start normal of such a metal by some
// 14 degrees and the first lobe fit turns the lobe to make up for it; the
// refinement has to turn it back. Clean samples: every parameter within
// 2 %, the rotation within 0.02 rad (modulo pi), the normal within 0.2
// degrees.
TEST(SvbrdfFitterRun, RecoversBrushedMetalsSeenOverTheHemisphere)
{
    constexpr int anisotropicGgx = 46;
    const auto model = KELMIRO::brdf::BrdfModelInfo::fromModelId(anisotropicGgx).createModel();
    SyntheticMaps maps;
    maps.width = 4;
    maps.height = 1;
    for (const float rotation : {0.0f, pi / 2.0f, pi / 6.0f, 0.0f}) {
        SyntheticBrdf metal = syntheticMaterial({0.03f, 0.03f, 0.03f}, {0.9f, 0.9f, 0.9f}, {0.08f, 0.3f}, {0.6f});
        metal.rotation = rotation;
        maps.materials.push_back(metal);
        maps.materialOf.push_back(static_cast<int>(maps.materialOf.size()));
    }
    maps.materials[3].normal = direction(10.0f, 60.0f);
    const auto input = renderSyntheticInput(*model, maps, coveringHemisphereGeometries());

    KELMIRO::brdf::svbrdf output;
    output.modelInfo = KELMIRO::brdf::BrdfModelInfo::fromModelId(anisotropicGgx);
    output.physicalSize = {10.0, 10.0};
    Fitter fitter(KELMIRO::fitting::brdffitting::ColorConversionInfo(), perPixelConfig(2));
    fit(fitter, *input, output);

    // A map uniform over the pixels is stored as one value.
    const auto at = [&output](const char* name, std::uint64_t x, std::uint64_t c = 0) {
        const Texture& map = output.textures.at(name)->at(0);
        return map(map.width() > 1 ? x : 0, 0, 0, c);
    };
    for (std::uint64_t x = 0; x < maps.width; ++x) {
        SCOPED_TRACE(testing::Message() << "pixel " << x);
        const SyntheticBrdf& truth = maps.materials[x];
        // Widths swapped with the rotation a quarter turn on are the same lobe.
        float turn = at("anisorot", x) - truth.rotation;
        float narrow = at("lobe", x, 0);
        float wide = at("lobe", x, 1);
        if (narrow > wide) {
            std::swap(narrow, wide);
            turn += pi / 2.0f;
        }
        const float normal[3] = {at("normal", x, 0), at("normal", x, 1), at("normal", x, 2)};
        EXPECT_LE(angleDegrees(normal, truth.normal), 0.2f);
        EXPECT_LE(std::fabs(std::remainder(turn, pi)), 0.02f);
        EXPECT_LE(relative(narrow, truth.lobe[0]), 0.02f);
        EXPECT_LE(relative(wide, truth.lobe[1]), 0.02f);
        EXPECT_LE(relative(at("fresnel", x), truth.fresnel[0]), 0.02f);
        for (std::uint64_t c = 0; c < 3; ++c) {
            EXPECT_LE(relative(at("diffuse", x, c), truth.diffuse[c]), 0.02f);
            EXPECT_LE(relative(at("specular", x, c), truth.specular[c]), 0.02f);
        }
    }
}

} // namespace svbrdf_fitter_run_test

