/*
 * Checks the car paint BRDF fitter against data whose answer is known beforehand. Most tests
 * evaluate a chosen parameter record at a fan of in-plane directions, hand the resulting samples
 * to setSamples and then call fit, comparing the returned error, the caller's record and the texts
 * the listener recorded. The order matters: lobe limit, iterations, threshold and samples are set
 * on the fitter first, and the random generator is passed to fit with a fixed seed so that runs
 * can be repeated. Smaller tests address the parts separately: taking samples into the coat,
 * drawing starts, picking the best runs and voting among them.
 */
#include "fitting/carpaint/CarPaintBRDFFitter.h"

#include "brdf/ClearCoatModels.h"
#include "carpaint/cpa2/CarPaintBRDF.h"
#include "utils/OperationCanceledException.h"
#include "utils/testing/ProgressTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace KELMIRO::fitting::carpaint::v2 {
namespace {

using cpa2::CarPaintBRDFParameters;
using Listener = KELMIRO::utils::testing::BasicRecordingListener<KELMIRO::utils::ProgressListener>;

constexpr float fitterRadiansPerDegree = 3.14159265f / 180.0f;

// Unit vector in the x-z plane, tilted from the normal (z) by an angle in radians. Positive angles
// lean towards +x and negative ones towards -x, so the mirror direction of planeDirection(a) is
// planeDirection(-a).
Vector3f planeDirection(float angle)
{
    return {std::sin(angle), 0.0f, std::cos(angle)};
}

// One Cook-Torrance lobe with F0 0.5 over a diffuse base.
CarPaintBRDFParameters knownModel()
{
    CarPaintBRDFParameters model;
    model.model = 0;
    model.numLobes = 1;
    model.diffuse = 0.2f;
    // The order is coefficient, roughness, F0. The recovery test below expects the roughness 0.2
    // and the F0 0.5 back from the fit.
    model.lobes[0] = {0.3f, 0.2f, 0.5f};
    return model;
}

// About twenty in-plane geometries: three view angles, aspecular angles
// from -15 to 75 degrees.
std::vector<CarPaintBRDFFitSample> samplesOf(const CarPaintBRDFParameters& model)
{
    std::vector<CarPaintBRDFFitSample> samples;
    for (const float view : {15.0f, 45.0f, 60.0f}) {
        for (const float aspecular : {-15.0f, 0.0f, 15.0f, 25.0f, 45.0f, 75.0f, 110.0f}) {
            // The mirror direction of the view lies at -view, and the aspecular angle is counted
            // from there back towards the view. View 45 with aspecular 25 puts the light at -20
            // degrees.
            const float lightAngle = -view + aspecular;
            // Keeps the light well above the surface. Aspecular 110 gives a light at 95 degrees
            // for view 15, which is dropped, but 65 and 50 degrees for views 45 and 60, which
            // stay; 20 samples remain in total.
            if (std::abs(lightAngle) > 80.0f)
                continue;
            const Vector3f v = planeDirection(view * fitterRadiansPerDegree);
            const Vector3f l = planeDirection(lightAngle * fitterRadiansPerDegree);
            samples.push_back(
                {{v(0), v(1), v(2)}, {l(0), l(1), l(2)}, cpa2::CarPaintBRDF::evaluateLobes(model, v, l), 1.0f});
        }
    }
    return samples;
}

TEST(CarPaintBRDFFitter, MaxLobesIsClampedToFive)
{
    // A fitter whose limit was not set allows three lobes. The cases after it show both ends of
    // the range: 7 is cut to 5, and -1 is raised to 0, which means a fit of the diffuse term
    // alone.
    CarPaintBRDFFitter fitter(0);
    EXPECT_EQ(fitter.maxLobeCount(), 3);
    const std::pair<int, int> cases[] = {{7, 5}, {5, 5}, {2, 2}, {0, 0}, {-1, 0}};
    for (const auto& [given, expected] : cases) {
        fitter.setMaxLobes(given);
        EXPECT_EQ(fitter.maxLobeCount(), expected) << given;
    }
}

TEST(CarPaintBRDFFitter, SamplesAreTakenIntoTheCoat)
{
    // Both directions of each sample have unit length: 0.6 and 0.8, or 0.5 and the root of 0.75.
    // The weights differ on purpose, to show that the mean ignores them.
    const std::vector<CarPaintBRDFFitSample> input = {{{0.0f, 0.0f, 1.0f}, {0.6f, 0.0f, 0.8f}, 2.0f, 1.0f},
                                                      {{0.5f, 0.0f, std::sqrt(0.75f)}, {0.0f, 0.0f, 1.0f}, 4.0f, 0.5f}};
    const float normal[3] = {0.0f, 0.0f, 1.0f};

    CarPaintBRDFFitter fitter(0);
    fitter.setSamples(1.0f, false, input.data(), input.size());
    // With index 1.0 there is no coat to remove, so the samples must come through bit for bit. The
    // mean is the plain (2 + 4) / 2 = 3; weighted by 1 and 0.5 it would be about 2.67.
    EXPECT_EQ(std::memcmp(fitter.fitSamples().data(), input.data(), sizeof(CarPaintBRDFFitSample) * input.size()), 0);
    EXPECT_FLOAT_EQ(fitter.meanSampleValue(), 3.0f);

    const auto refractive = brdf::createClearCoatTransmissionModel(
        ymf::TransmissionModel(ymf::TransmissionModel::RefractiveDirac),
        ymf::TransmissionVariant(ymf::TransmissionVariant::NoSolidAngleCompression));
    fitter.setSamples(1.5f, false, input.data(), input.size());
    double sum = 0.0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        // These have to be copies, since evaluateClearcoatTransmission replaces both directions
        // with the refracted ones. That is why v and l can be compared with the stored sample
        // afterwards.
        Vector3f v(input[i].view), l(input[i].light);
        const float factor = cpa2::evaluateClearcoatTransmission(refractive, 1.5f, normal, v, l);
        const auto& s = fitter.fitSamples()[i];
        // The measured value includes the loss through the coat. Dividing by the transmission
        // factor leaves the reflectance of the layer beneath, which is what the lobes are fitted
        // to.
        EXPECT_FLOAT_EQ(s.value, input[i].value / factor);
        EXPECT_EQ(Vector3f(s.view), v);
        EXPECT_EQ(Vector3f(s.light), l);
        EXPECT_EQ(s.weight, input[i].weight);
        sum += s.value;
    }
    // The oblique light is bent towards the normal inside the coat.
    EXPECT_NEAR(fitter.fitSamples()[0].light[0], 0.4f, 1e-6f);
    // The mean is taken over the values after the division, not over the measured input.
    EXPECT_FLOAT_EQ(fitter.meanSampleValue(), static_cast<float>(sum / 2.0));
    // The second sample's view, refracted to sin 1/3, is closest to specular.
    EXPECT_NEAR(fitter.minimumHalfAngle(), std::asin(1.0f / 3.0f) / 2.0f / fitterRadiansPerDegree, 0.01f);

    // Without refraction the directions stay.
    fitter.setSamples(1.5f, true, input.data(), input.size());
    EXPECT_EQ(Vector3f(fitter.fitSamples()[0].light), Vector3f(input[0].light));

    // Seen or lit along the surface (or from below), a sample carries no
    // reflectance and is left out, with a coat or without.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The third sample's view has a tiny positive height, about what the cosine of 90 degrees
    // gives in double precision. It must count as lying on the horizon too, so a plain test for z
    // <= 0 would not do.
    const std::vector<CarPaintBRDFFitSample> withHorizon = {input[0],
                                                            {{0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f}, 1.0f, 1.0f},
                                                            {{1.0f, 0.0f, 6e-17f}, {0.6f, 0.0f, 0.8f}, 7.0f, 1.0f},
                                                            {{0.6f, 0.0f, -0.8f}, {0.0f, 0.0f, 1.0f}, 9.0f, 1.0f},
                                                            input[1]};
    // Covers no coat, a refracting coat and a coat that leaves directions alone. Each time a
    // second fitter, given just the two good samples, supplies the reference.
    for (const auto& [index, nonRefractive] : {std::pair(1.0f, false), {1.5f, false}, {1.5f, true}}) {
        CarPaintBRDFFitter plain(0);
        plain.setSamples(index, nonRefractive, input.data(), input.size());
        fitter.setSamples(index, nonRefractive, withHorizon.data(), withHorizon.size());
        // Has to stop the test on failure, because the comparison after it reads two samples from
        // the result.
        ASSERT_EQ(fitter.fitSamples().size(), 2u) << index << nonRefractive;
        EXPECT_EQ(std::memcmp(fitter.fitSamples().data(), plain.fitSamples().data(), sizeof(CarPaintBRDFFitSample) * 2),
                  0);
        EXPECT_EQ(fitter.meanSampleValue(), plain.meanSampleValue());
        EXPECT_EQ(fitter.minimumHalfAngle(), plain.minimumHalfAngle());
    }
    // Nothing left, or a direction that is not a number under a coat: no
    // factor to divide by.
    const CarPaintBRDFFitSample notANumber = {{nan, 0.0f, nan}, {0.0f, 0.0f, 1.0f}, 1.0f, 1.0f};
    // The first case loses both samples to the horizon test and ends up empty. The second keeps a
    // good sample, yet the NaN direction next to it is enough to refuse the whole set.
    const std::pair<std::vector<CarPaintBRDFFitSample>, float> refused[]
        = {{{withHorizon[1], withHorizon[2]}, 1.0f}, {{input[0], notANumber}, 1.5f}};
    for (const auto& [given, index] : refused) {
        try {
            fitter.setSamples(index, false, given.data(), given.size());
            ADD_FAILURE() << "no exception with index " << index;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Invalid input samples");
        }
    }
}

TEST(CarPaintBRDFFitter, MinHalfAngleIsThatOfTheSampleClosestToSpecular)
{
    // View and light are exactly opposite, so their sum is zero and has no direction. Such a
    // sample counts as 90 degrees, the farthest from specular.
    std::vector<CarPaintBRDFFitSample> samples = {{{0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, -1.0f}, 1.0f, 1.0f}};
    EXPECT_FLOAT_EQ(minHalfAngle(samples), 90.0f); // no half vector
    // The half vector bisects the two directions: (30 - 10) / 2 = 10 degrees from the normal. As
    // this is below the 90 degrees of the first sample, it becomes the minimum.
    const Vector3f v = planeDirection(30.0f * fitterRadiansPerDegree), l = planeDirection(-10.0f * fitterRadiansPerDegree);
    samples.push_back({{v(0), v(1), v(2)}, {l(0), l(1), l(2)}, 1.0f, 1.0f});
    EXPECT_NEAR(minHalfAngle(samples), 10.0f, 1e-3f);
}

TEST(CarPaintBRDFFitter, StartsAreDrawnInTheFixedOrder)
{
    const auto samples = samplesOf(knownModel());
    CarPaintBRDFFitter fitter(0);
    fitter.setSamples(1.0f, false, samples.data(), samples.size());
    // Two generators with the same seed: drawStart uses up one, while the test replays the same
    // numbers from the other and rebuilds the expected start by hand.
    std::mt19937 generator(1), replay(1);
    CarPaintBRDFParameters start;
    fitter.drawStart(2, generator, start);

    // Maps one 32-bit draw to the unit interval by dividing by 2^32 in double, and only then
    // rounds to float. Another conversion, such as a standard distribution, could give different
    // starts from the same seed.
    const auto u = [&] { return static_cast<float>(static_cast<double>(replay()) * (1.0 / 4294967296.0)); };
    const float mean = fitter.meanSampleValue();
    EXPECT_EQ(start.numLobes, 2);
    EXPECT_EQ(start.fresnelVariant, ymf::FresnelVariant(ymf::FresnelVariant::Schlick1994));
    // The diffuse term takes the first draw. Each lobe then takes three, for F0, roughness and
    // weight in that order, so the calls to u() below must not be reordered.
    EXPECT_EQ(start.diffuse, u() * mean);
    for (int i = 0; i < 2; ++i) {
        // The roughness range 0.005 to 0.3 is split evenly among the lobes, so that they start
        // apart from each other. With two lobes the bands are 0.005 to 0.1525 and 0.1525 to 0.3.
        const float bandStart = (1.0f - i / 2.0f) * 0.005f + i / 2.0f * 0.3f;
        const float bandEnd = (1.0f - (i + 1) / 2.0f) * 0.005f + (i + 1) / 2.0f * 0.3f;
        const float f0 = u() * (0.9f - 0.1f) + 0.1f;
        const float roughness = u() * (bandEnd - bandStart) + bandStart;
        const float weight = u() / 2.0f * mean * roughness / f0;
        EXPECT_FLOAT_EQ(start.lobes[i].f0, f0);
        EXPECT_FLOAT_EQ(start.lobes[i].roughness, roughness);
        EXPECT_FLOAT_EQ(start.lobes[i].coefficient, weight);
    }
    // If both generators now give the same number, drawStart has consumed exactly the seven draws
    // replayed here: one for diffuse and three for each of two lobes. An extra draw would shift
    // all later starts.
    EXPECT_EQ(generator(), replay());
}

TEST(CarPaintBRDFFitter, RecoversAKnownLobeWithFixedF0)
{
    const CarPaintBRDFParameters truth = knownModel();
    const auto samples = samplesOf(truth);
    ASSERT_GE(samples.size(), 15u);
    // A measured view along the surface (an r75as-15 geometry) carries no
    // reflectance; evaluated there, the lobes would divide by its height.
    auto withHorizonView = samples;
    // The view pushed below is at 90 degrees, whose mirror direction is -90, so a light at -75 is
    // 15 degrees away from it.
    const Vector3f light = planeDirection(-75.0f * fitterRadiansPerDegree);
    withHorizonView.push_back({{1.0f, 0.0f, 0.0f}, {light(0), light(1), light(2)}, 0.3f, 1.0f});

    for (const auto& given : {samples, withHorizonView}) {
        SCOPED_TRACE(given.size());
        CarPaintBRDFFitter fitter(0);
        // Pins F0 to the true value. It must come back as exactly 0.5f, which the check further
        // down tests without a tolerance.
        fitter.fixedF0 = 0.5f;
        fitter.setMaxLobes(1);
        fitter.setResidualType(1);
        fitter.setSamples(1.0f, false, given.data(), given.size());

        std::mt19937 generator(1);
        CarPaintBRDFParameters result;
        const double error = fitter.fit(50, generator, result, 2, nullptr);
        EXPECT_LE(error, 0.125);
        EXPECT_EQ(result.numLobes, 1);
        EXPECT_EQ(result.fresnelVariant, ymf::FresnelVariant(ymf::FresnelVariant::Schlick1994));
        EXPECT_EQ(result.lobes[0].f0, 0.5f);
        EXPECT_NEAR(result.lobes[0].roughness, 0.2f, 0.01f);
        // Compares only the samples of the original set, for both inputs. The added horizon view
        // has height zero and cannot be evaluated.
        for (const auto& s : samples) {
            const float fitted = cpa2::CarPaintBRDF::evaluateLobes(result, Vector3f(s.view), Vector3f(s.light));
            // The tolerance is relative, one percent of each value, so that the weak samples far
            // from the highlight are held to the same standard as the strong ones.
            EXPECT_NEAR(fitted, s.value, 0.01f * s.value);
        }
    }
}

TEST(CarPaintBRDFFitter, ResultDoesNotDependOnTheThreadCount)
{
    auto truth = knownModel();
    truth.numLobes = 2;
    truth.lobes[1] = {0.1f, 0.05f, 0.5f};
    const auto samples = samplesOf(truth);
    CarPaintBRDFFitter fitter(0);
    fitter.setMaxLobes(2);
    fitter.setMaxIterations(100);
    // An error is not negative, so this threshold cannot be met and no pass ends the search early.
    // All thread counts therefore do the same work.
    fitter.errorThreshold = -1.0; // every pass runs
    fitter.setSamples(1.5f, false, samples.data(), samples.size());

    std::vector<CarPaintBRDFParameters> results;
    std::vector<double> errors;
    for (const int threads : {1, 2, 8}) {
        Listener listener;
        listener.hint = KELMIRO::utils::ThreadingHint(threads, 0);
        // A fresh generator with the same seed for each thread count. Carrying one over would give
        // the later fits different starts.
        std::mt19937 generator(1);
        CarPaintBRDFParameters result;
        errors.push_back(fitter.fit(40, generator, result, 1, &listener));
        results.push_back(result);
        EXPECT_EQ(listener.actionTexts.front(),
                  L"BRDF fitting with 2 lobes (" + std::to_wstring(threads) + L" threads)");
    }
    for (std::size_t i = 1; i < results.size(); ++i) {
        // Compares bits instead of values, so even a difference in the last digit, as from adding
        // in another order, fails the test.
        EXPECT_EQ(std::memcmp(&errors[i], &errors[0], sizeof(double)), 0);
        EXPECT_EQ(results[i].numLobes, results[0].numLobes);
        EXPECT_EQ(std::memcmp(&results[i].diffuse, &results[0].diffuse, sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(results[i].lobes.data(), results[0].lobes.data(), sizeof(results[0].lobes)), 0);
    }
}

TEST(CarPaintBRDFFitter, TriesEveryLobeCountFromTheMostDownToZero)
{
    const auto samples = samplesOf(knownModel());
    CarPaintBRDFFitter fitter(1);
    // The limit is cut to 5, so the passes run with 5, 4, 3, 2, 1 and 0 lobes: the six action
    // texts expected below.
    fitter.setMaxLobes(7);
    fitter.setMaxIterations(3);
    fitter.errorThreshold = -1.0;
    fitter.setSamples(1.0f, false, samples.data(), samples.size());
    Listener listener;
    listener.hint = KELMIRO::utils::ThreadingHint(2, 0);
    std::mt19937 generator(1);
    CarPaintBRDFParameters result;
    fitter.fit(4, generator, result, 2, &listener);
    ASSERT_EQ(listener.actionTexts.size(), 6u);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(listener.actionTexts[k], L"BRDF fitting with " + std::to_wstring(5 - k) + L" lobes (2 threads)");
    // The number given to the constructor is the model of the resulting record.
    EXPECT_EQ(result.model, 1);
}

TEST(CarPaintBRDFFitter, PassesWithOnlyNaNErrorsLeaveTheCallersRecord)
{
    auto samples = samplesOf(knownModel());
    for (auto& s : samples)
        s.value = std::numeric_limits<float>::quiet_NaN();
    CarPaintBRDFFitter fitter(0);
    fitter.setMaxLobes(2);
    fitter.setMaxIterations(5);
    fitter.setSamples(1.0f, false, samples.data(), samples.size());
    Listener listener;
    listener.hint = KELMIRO::utils::ThreadingHint(2, 0);
    std::mt19937 generator(1);
    CarPaintBRDFParameters result;
    // A marker value: if fit wrote anything into the record before throwing, 0.75 would be gone.
    result.diffuse = 0.75f;
    // Every pass with lobes runs and logs; the diffuse-only pass is not
    // taken for a fit.
    try {
        fitter.fit(3, generator, result, 1, &listener);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "BRDF fit failed: every run with specular lobes gave a NaN error");
    }
    EXPECT_EQ(result.diffuse, 0.75f);
    EXPECT_EQ(result.numLobes, 0);
    // One line each for the passes with two and one lobes, and none for zero lobes, because fit
    // throws before accepting or reporting that pass.
    EXPECT_EQ(listener.logs,
              (std::vector<std::wstring>{L"No better CPA2 fit with 2 lobes found\n",
                                         L"No better CPA2 fit with 1 lobes found\n"}));

    // Without lobes to try there is nothing to refuse.
    fitter.setMaxLobes(0);
    listener.logs.clear();
    // With a limit of zero the diffuse-only pass is what the caller asked for, so failing to
    // improve is no exception. The infinite error is the only sign that the record was left as it
    // was.
    EXPECT_EQ(fitter.fit(3, generator, result, 1, &listener), std::numeric_limits<double>::infinity());
    EXPECT_EQ(result.diffuse, 0.75f);
    EXPECT_EQ(listener.logs, std::vector<std::wstring>{L"No better CPA2 fit with 0 lobes found\n"});
}

TEST(CarPaintBRDFFitter, LobesThatGiveOnlyNaNFailTheFitButAZeroLobeFitStays)
{
    // An F0 of infinity makes every lobe NaN while the diffuse term stays
    // finite: the diffuse-only pass alone would look like a fit.
    const auto samples = samplesOf(knownModel());
    for (const int model : {0, 1}) {
        CarPaintBRDFFitter fitter(model);
        fitter.fixedF0 = std::numeric_limits<float>::infinity();
        fitter.setMaxIterations(20);
        fitter.setSamples(1.0f, false, samples.data(), samples.size());
        fitter.setMaxLobes(1);
        std::mt19937 generator(1);
        CarPaintBRDFParameters result;
        // The pass with one lobe gives only NaN. A finite error from the zero-lobe pass must not
        // hide that, so the fit throws and the record keeps its initial diffuse of 0.
        EXPECT_THROW(fitter.fit(8, generator, result, 2, nullptr), std::runtime_error) << model;
        EXPECT_EQ(result.diffuse, 0.0f);

        fitter.setMaxLobes(0);
        // The same fitter and the same infinite F0, but no lobes that could use it. The comparison
        // also fails for a NaN error, so it proves a finite result.
        EXPECT_LT(fitter.fit(8, generator, result, 2, nullptr), std::numeric_limits<double>::infinity()) << model;
        EXPECT_GT(result.diffuse, 0.0f) << model;
    }
}

TEST(CarPaintBRDFFitter, CancellationIsTestedBeforeEachPass)
{
    const auto samples = samplesOf(knownModel());
    CarPaintBRDFFitter fitter(0);
    fitter.setSamples(1.0f, false, samples.data(), samples.size());
    Listener listener;
    listener.canceled = true;
    std::mt19937 generator(1);
    CarPaintBRDFParameters result;
    try {
        fitter.fit(3, generator, result, 1, &listener);
        FAIL() << "no exception";
    } catch (const base::OperationCanceledException& e) {
        EXPECT_STREQ(e.what(), "Operation canceled");
    }
    // An empty list shows that the cancellation was noticed before the first pass was even
    // announced.
    EXPECT_TRUE(listener.actionTexts.empty());
}

// Builds a finished run by hand. Everything but the diffuse term keeps its default, so two such
// runs are equal exactly when their diffuse values are, and the larger diffuse has the larger
// parameter sum.
CarPaintBRDFFitRun run(float diffuse, double error)
{
    CarPaintBRDFFitRun r;
    r.brdf.diffuse = diffuse;
    r.error = error;
    return r;
}

TEST(CarPaintBRDFFitter, BestRunsIncludeTiesWithTheBestSoFarButNeverNaN)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<CarPaintBRDFFitRun> runs = {run(0.1f, 0.5), run(0.2f, nan), run(0.3f, 0.2), run(0.4f, 0.2)};
    // The lowest error in the list is 0.2, reached by runs 2 and 3. It is accepted against a best
    // so far of 1.0, and also against 0.2 itself, but not against 0.1.
    EXPECT_EQ(CarPaintBRDFFitter::collectBestRuns(runs, 1.0), (std::vector<std::size_t>{2, 3}));
    EXPECT_EQ(CarPaintBRDFFitter::collectBestRuns(runs, 0.2), (std::vector<std::size_t>{2, 3}));
    EXPECT_TRUE(CarPaintBRDFFitter::collectBestRuns(runs, 0.1).empty());
    EXPECT_TRUE(CarPaintBRDFFitter::collectBestRuns({run(0.1f, nan)}, std::numeric_limits<double>::infinity()).empty());
}

TEST(CarPaintBRDFFitter, MajorityVoteTakesTheLargestGroupThenTheSmallerSum)
{
    Listener listener;
    // Two equal runs and one other: the pair wins with its lowest index.
    std::vector<CarPaintBRDFFitRun> runs = {run(0.1f, 0.25), run(0.5f, 0.25), run(0.5f, 0.25)};
    // Compares addresses: the vote returns a reference into the given runs, so these must outlive
    // its use.
    EXPECT_EQ(&CarPaintBRDFFitter::majorityVote(runs, {0, 1, 2}, &listener), &runs[1].brdf);
    ASSERT_EQ(listener.logs.size(), 1u);
    EXPECT_EQ(listener.logs[0],
              L"Found 3 solutions with error 0.25000000000 of which are 2 numerically distinct in CPA2 BRDF fit\n");

    // One run each: ambiguous, the smaller parameter sum wins.
    listener.logs.clear();
    runs = {run(0.5f, 0.25), run(0.1f, 0.25)};
    // Two groups of one run each are a tie in size, so the parameter sums decide: 0.1 beats 0.5.
    // The tie is logged after the count of solutions.
    EXPECT_EQ(&CarPaintBRDFFitter::majorityVote(runs, {0, 1}, &listener), &runs[1].brdf);
    ASSERT_EQ(listener.logs.size(), 2u);
    EXPECT_EQ(listener.logs[1], L"Encountered ambiguous majority vote in CPA2 BRDF fit\n");
    EXPECT_EQ(&CarPaintBRDFFitter::majorityVote(runs, {0, 1}, nullptr), &runs[1].brdf);

    // All equal: the lowest index, no log.
    listener.logs.clear();
    runs = {run(0.5f, 0.25), run(0.5f, 0.25)};
    // The candidates are given in reverse to show that the lowest index wins, not the first one
    // listed.
    EXPECT_EQ(&CarPaintBRDFFitter::majorityVote(runs, {1, 0}, &listener), &runs[0].brdf);
    EXPECT_EQ(&CarPaintBRDFFitter::majorityVote(runs, {1}, &listener), &runs[1].brdf);
    EXPECT_TRUE(listener.logs.empty());
    // Without candidates there is no run to refer to, and the vote answers with a record that has
    // no lobes.
    EXPECT_EQ(CarPaintBRDFFitter::majorityVote(runs, {}, &listener).numLobes, 0);
}

} // namespace
} // namespace KELMIRO::fitting::carpaint::v2
