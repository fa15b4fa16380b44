/*
 * Finds the pixels that show a clear-coat highlight, fits one refractive index for the coat and
 * writes coat normals and index into the clear-coat maps. Detection runs in parallel over rows and
 * leaves normals, view observations and an index map, from which the brightest reflectances per
 * view direction feed a grid search over Fresnel curves. The coat is then applied to the input
 * samples, holes may be filled, samples near the mirror direction reduced or cleared, and the
 * normals aligned. The maps are worked on as copies and swapped in last, whereas the input samples
 * are changed in place on the way.
 */
#include "fitting/svbrdffitting/ClearCoatFittingStep.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <locale>
#include <stdexcept>

#include <boost/format.hpp>
#include <omp.h>

#include "fitting/brdffitting/BrdfInputSamples.h"
#include "fitting/brdffitting/NormalFittingSteps.h"
#include "fitting/brdffitting/metrics/FitMetric.h"
#include "fitting/utils/DebugDumps.h"
#include "utils/ChannelVector.h"
#include "utils/ImageHeader.h"
#include "utils/ImageKernels.h"
#include "utils/Matrix3.h"
#include "utils/OpenEXRImages.h"
#include "utils/ParallelRegionErrors.h"
#include "utils/ProgressListener.h"
#include "utils/PyramidFill.h"
#include "utils/Quantile.h"
#include "utils/StepProgress.h"
#include "utils/Stopwatch.h"
#include "utils/StringEncoding.h"
#include "vk/base/Utf8Path.h"

namespace KELMIRO::fitting::svbrdffitting {
namespace {

constexpr double piDouble = 3.14159265358979323846;
// Below this many linear-light positions the highlight sweep is too coarse
// to locate the coat's mirror peak.
constexpr std::uint64_t minLinearLights = 180;

// A null or empty mask makes the whole image valid. Otherwise a pixel needs a mask value above 0,
// so NaN counts as invalid.
bool pixelValid(const vk::Image<float>* mask, std::uint64_t x, std::uint64_t y)
{
    return mask == nullptr || mask->isEmpty() || (*mask)(x, y, 0, 0) > 0.0f;
}

void writeHalfExr(const std::wstring& path, const vk::Image<float>& image)
{
    KELMIRO::utils::ImageHeader header;
    header.storeAsHalf = true;
    fitting::utils::writeDebugDump([&] { KELMIRO::utils::saveOpenEXR(path, image, header, true); });
}

// With the error bits off, a mismatch between placeholders and arguments gives an odd text instead
// of an exception. The fold feeds the arguments in the order given.
std::wstring formatWide(const wchar_t* format, auto... values)
{
    boost::wformat f(format);
    f.exceptions(boost::io::no_error_bits);
    ((f % values), ...);
    return f.str();
}

// The largest value of any record of the container.
float largestValue(const brdffitting::BrdfInputSamples& samples)
{
    // Without records the result stays minus infinity, which fails a finite contrast limit in
    // detectClearCoat(). NaN values are passed over, because std::max keeps its first argument
    // when the comparison is false.
    float peak = -std::numeric_limits<float>::infinity();
    const auto scan = [&](const brdffitting::SampleRecord* record, std::uint64_t count) {
        for (std::uint64_t i = 0; i < count && record; ++i, record = record->next)
            for (std::uint16_t c = 0; c < record->numChannels; ++c)
                peak = std::max(peak, record->channels()[c].value);
    };
    scan(samples.firstIntegralRecord(), samples.numIntegralSamples());
    scan(samples.firstColorRecord(), samples.numSamples());
    return peak;
}

float photometricStereoMagnitude(const brdffitting::BrdfInputSamples& samples)
{
    float normal[3];
    // Starting at 0 gives a defined result even if the solver leaves the magnitude untouched. The
    // normal it finds is dropped here.
    float magnitude = 0.0f;
    const brdffitting::metrics::DeltaELinearApproximationMetric<float> metric;
    brdffitting::solvePhotometricStereo(samples, normal, magnitude, static_cast<float>(1.0 / piDouble), metric, 1.0f);
    return magnitude;
}

// Views this close to a coat normal see the coat's mirror peak in the same
// direction; records are grouped under the first such view.
constexpr double sameViewDegrees = 10.0;
constexpr std::uint64_t iorCandidates = 250;

// Expects unit vectors. The clamp is needed because rounding can lift the dot product of two equal
// directions slightly above 1, where acos returns NaN.
double angleDegrees(const std::array<float, 3>& a, const float* b)
{
    const double cosine
        = static_cast<double>(a[0]) * b[0] + static_cast<double>(a[1]) * b[1] + static_cast<double>(a[2]) * b[2];
    return std::acos(std::clamp(cosine, -1.0, 1.0)) * 180.0 / piDouble;
}

} // namespace

// Both debug flags hold only with a non-empty prefix. They test this->debugPrefix because the
// parameter of the same name has been moved from, so the member must be declared before the flags.
// A removalAngle of 0 or less switches sample removal off.
template <class T>
ClearCoatFittingStep<T>::ClearCoatFittingStep(float minHighlightContrast, float maxHighlightResidual,
                                              float fallbackDiffuseLevel, float minDetectedFraction,
                                              float holeFillFraction, float removalAngle, bool useExistingIor,
                                              bool alignNormals, float iorMin, float iorMax, std::wstring debugPrefix,
                                              bool writeDebugImages, bool writePixelTexts, int highlightGaussians,
                                              float highlightSetting, bool fillWithMeanNormal)
    : minHighlightContrast(minHighlightContrast)
    , maxHighlightResidual(maxHighlightResidual)
    , fallbackDiffuseLevel(fallbackDiffuseLevel)
    , minDetectedFraction(minDetectedFraction)
    , holeFillFraction(holeFillFraction)
    , removalAngle(removalAngle)
    , useExistingIor(useExistingIor)
    , alignNormals(alignNormals)
    , iorMin(iorMin)
    , iorMax(iorMax)
    , debugPrefix(std::move(debugPrefix))
    , writeDebugImages(writeDebugImages && !this->debugPrefix.empty())
    , writePixelTexts(writePixelTexts && !this->debugPrefix.empty())
    , highlightGaussians(highlightGaussians)
    , highlightSetting(highlightSetting)
    , fillWithMeanNormal(fillWithMeanNormal)
    , removalEnabled(removalAngle > 0.0f)
{
}

// Decides for one pixel whether its highlight stands out enough from the base and can be fitted.
// The cheap contrast test comes first: peak 1.5 over base 0.4 passes a limit of 1.0, since 1.1 is
// not below it, while peak 1.3 is rejected without a fit. On success the detection receives the
// coat normal and the view observations that the index model uses later.
template <class T>
bool ClearCoatFittingStep<T>::detectClearCoat(const brdffitting::BrdfInputSamples& lls,
                                              const brdffitting::BrdfInputSamples& point, const std::string& textPath,
                                              KELMIRO::utils::Texture<float>& debugImage, Detection& detection) const
{
    // Set before the first return, so the debug map also shows the peak of rejected pixels.
    detection.peak = largestValue(lls);
    float diffuse = fallbackDiffuseLevel;
    // Without point-light samples the fallback level stands in for the base brightness.
    if (!point.isEmpty()) {
        diffuse = photometricStereoMagnitude(point);
        detection.diffuse = diffuse;
    }
    if (minHighlightContrast > detection.peak - diffuse)
        return false;

    brdffitting::LLSNormalFitOptions options;
    options.valueThreshold = diffuse;
    options.maxError = maxHighlightResidual;
    options.tolerance = 1e-7f;
    options.maxIterations = 1000;
    options.fitGaussians = true;
    // A negative count has to become 0 before the conversion; as an unsigned number it would turn
    // into a huge one.
    options.numGaussians = static_cast<std::uint64_t>(std::max<std::int64_t>(highlightGaussians, 0));
    options.shareCentres = true;
    options.initialSigma = 1.0f;
    options.sigmaMin = 0.0f;
    options.sigmaMax = std::numeric_limits<float>::infinity();
    options.acceptSigmaMax = 3.0f;
    options.minObservations = 2;
    // A quarter of pi, that is 45 degrees in radians.
    options.minAzimuthSpread = static_cast<float>(piDouble / 4);
    options.gapPeakValue = highlightSetting;

    brdffitting::LLSNormalFitResult result;
    bool fitted = brdffitting::fitLLSNormal(lls, options, result, textPath, debugImage);
    if (!fitted && diffuse > fallbackDiffuseLevel) {
        // A bright base can hide the coat's peak; retry against the darker
        // fallback level with a coarser, shorter minimisation.
        options.valueThreshold = fallbackDiffuseLevel;
        options.tolerance = 0.001f;
        options.maxIterations = 50;
        // An empty image keeps the retry from drawing, so the debug image still shows the first
        // attempt.
        KELMIRO::utils::Texture<float> noImage;
        // Starts from a fresh result, so nothing left by the failed attempt can mix into the
        // retry.
        result = brdffitting::LLSNormalFitResult();
        fitted = brdffitting::fitLLSNormal(lls, options, result, textPath, noImage);
    }
    if (!fitted)
        return false;

    detection.views = result.observations;
    detection.residual = result.error;
    detection.diffuse = result.meanGaussCost;
    std::copy_n(result.normal, 3, detection.normal);
    return true;
}

// The order of the stages matters. The index model reads the samples before applyClearCoat()
// changes them, removal compares the coat normals with the directions of the samples, and only
// then may alignment turn those normals. Leaving early for lack of detected pixels changes neither
// maps nor samples; an exception after the coat has been applied leaves the maps as they were but
// not the samples.
template <class T>
void ClearCoatFittingStep<T>::execInternal(SvbrdfInputData<T>& input, FittingData& data,
                                           KELMIRO::utils::ProgressListener* progress)
{
    if (progress)
        progress->setActionText(L"Checking for clear coat");
    if (!data.ccNormal || data.ccNormal->isEmpty())
        throw std::runtime_error("Clear-coat fitting invoked but no clear-coat normal map present");
    if (!data.ccIor || data.ccIor->isEmpty())
        throw std::runtime_error("Clear-coat fitting invoked but no clear-coat IOR map present");
    if (input.getNumSamples(Area) < minLinearLights)
        throw std::runtime_error("LLS sampling too low for reliable Clear-coat fitting");

    stats.reset();
    KELMIRO::utils::Stopwatch stepWatch;
    stepWatch.reset();
    // Records the run in its destructor, which covers the early return and exceptions too. It
    // holds references, so it has to be declared after the watch it reads.
    struct RunRecorder
    {
        fitting::utils::FittingStatistics& stats;
        KELMIRO::utils::Stopwatch& watch;
        ~RunRecorder() { stats.addRun(watch.elapsed(), 0.0, 0.0, 0, 1); }
    } recorder{stats, stepWatch};
    if (progress)
        progress->setProgress(0.0);

    // Copies to work on: the maps in data stay as they are until the swap at the end.
    KELMIRO::utils::Texture<float> ccNormal(*data.ccNormal);
    KELMIRO::utils::Texture<float> ccIor(*data.ccIor);
    const std::uint64_t w = input.getWidth();
    const std::uint64_t h = input.getHeight();
    if (ccNormal.width() != w || ccNormal.height() != h || ccNormal.channels() < 3 || ccIor.width() != w
        || ccIor.height() != h)
        throw std::runtime_error("Clear-coat maps do not match the size of the input");
    // The shared pointer keeps the mask alive for as long as the raw pointer below is used.
    const std::shared_ptr<const vk::Image<float>> maskHolder = input.getMask();
    const vk::Image<float>* mask = maskHolder.get();
    if (mask && !mask->isEmpty() && (mask->width() != w || mask->height() != h))
        throw std::runtime_error("Clear-coat fitting: validity mask does not match the size of the input");
    // Base of the fractions for the detection limit and the hole filling.
    const std::uint64_t N = input.numValidPixels();

    // An existing index saves the model stage, hence two steps instead of three.
    KELMIRO::utils::StepProgress steps{progress, useExistingIor ? 2u : 3u, 0};
    auto detectionProgress = steps.subProgress(1);

    // Holds a pixel's position in records plus one, and 0 where nothing was detected. The third
    // pixel detected has index 3 and its views in records[2]. This relies on the texture starting
    // out as zeros.
    KELMIRO::utils::Texture<unsigned long long> indexMap(w, h, 1, 1);
    std::vector<std::pair<std::size_t, std::size_t>> detected;
    std::vector<ViewRecords> records;
    detected.reserve(N);
    records.reserve(N);
    const std::uint64_t views = input.getNumSubSamples();
    KELMIRO::utils::Texture<float> maxDiffuseMap;
    KELMIRO::utils::Texture<float> gaussianOverview;
    if (writeDebugImages) {
        maxDiffuseMap.resize(w, h, 1, 3);
        // Stacks one block per diagonal pixel, with a spare row between blocks. With 10 views a
        // block takes 21 rows, and pixel (3, 3) starts at row 63.
        gaussianOverview.resize(360, (2 * views + 1) * w, 1, 3);
        KELMIRO::utils::fillTexels(gaussianOverview, {10.0f, 0.0f, 0.0f});
    }

    // Detection: rows are handed out one at a time so that uneven rows (many
    // highlight fits in some, none in others) keep all threads busy.
    std::uint64_t nextRow = 0;
    // Summed over the threads, so both times can exceed the elapsed time.
    double gatherSeconds = 0.0;
    double threadSeconds = 0.0;
    bool rowFailed = false;
    std::string rowError;
    KELMIRO::utils::ParallelRegionErrors detectionErrors("Detect Clearcoat");
#pragma omp parallel
    {
        detectionErrors.run([&] {
            // The sample containers, index list and watches belong to one thread and are reused
            // from pixel to pixel.
            brdffitting::BrdfInputSamples llsSamples(0, 0, -1);
            brdffitting::BrdfInputSamples pointSamples(0, 0, -1);
            std::vector<SampleIndex> indices;
            KELMIRO::utils::Stopwatch threadWatch;
            threadWatch.reset();
            double gather = 0.0;
            for (;;) {
                std::uint64_t y;
#pragma omp critical
                {
                    // h is the stop mark: a thread gets it when the rows have run out or a row has
                    // failed. Rows already handed out are still finished.
                    y = nextRow < h && !rowFailed ? nextRow++ : h;
                }
                if (y >= h) {
#pragma omp critical
                    {
                        gatherSeconds += gather;
                        threadSeconds += threadWatch.elapsed();
                    }
                    break;
                }
                try {
                    for (std::uint64_t x = 0; x < w; ++x) {
                        if (!pixelValid(mask, x, y))
                            continue;
                        KELMIRO::utils::Stopwatch gatherWatch;
                        gatherWatch.reset();
                        const bool noFlag = false;
                        input.collectPixelSampleIndices(x, y, indices, true, Luminance, Area);
                        llsSamples.setSamples(input, indices, noFlag);
                        input.collectPixelSampleIndices(x, y, indices, false, Luminance, Point);
                        pointSamples.setSamples(input, indices, noFlag);
                        gather += gatherWatch.stop();

                        std::string textPath;
                        if (writePixelTexts) {
                            boost::wformat f(L"pix_%04d_%04d.txt", std::locale::classic());
                            textPath = KELMIRO::utils::toNarrowString(debugPrefix + (f % x % y).str(),
                                                                      KELMIRO::utils::StringEncoding::Utf8);
                        }
                        // Only drawn into when debug images are on; an empty
                        // image tells the highlight fit not to draw.
                        KELMIRO::utils::Texture<float> pixelImage;
                        if (writeDebugImages)
                            pixelImage.resize(360, std::max<std::uint64_t>(2 * views, 1), 1, 3);
                        Detection detection;
                        if (detectClearCoat(llsSamples, pointSamples, textPath, pixelImage, detection)) {
                            // No lock is needed, since a row belongs to one thread and so does its
                            // part of the normal map.
                            std::copy_n(detection.normal, 3, &ccNormal(x, y, 0, 0));
#pragma omp critical
                            {
                                detected.emplace_back(x, y);
                                // Read after the push, so the first pixel gets 1. The three
                                // updates must share one critical section, or the index could
                                // point at another pixel's records. The order of the list depends
                                // on thread timing.
                                indexMap(x, y, 0, 0) = detected.size();
                                records.push_back(std::move(detection.views));
                            }
                        }
                        // Still valid after the move above, which took only the views out of the
                        // detection.
                        if (writeDebugImages) {
                            maxDiffuseMap(x, y, 0, 0) = detection.peak;
                            maxDiffuseMap(x, y, 0, 1) = detection.diffuse;
                            maxDiffuseMap(x, y, 0, 2) = detection.residual;
                            // Only pixels on the diagonal are dumped, which limits the files to
                            // the shorter side of the image.
                            if (x == y) {
                                writeHalfExr(debugPrefix + formatWide(L"_gaussian_dbg_%03d.exr", x), pixelImage);
                                KELMIRO::utils::pasteWrapped(gaussianOverview, {0, (2 * views + 1) * x}, pixelImage);
                            }
                        }
                    }
                } catch (const std::exception& e) {
#pragma omp critical
                    {
                        // Stops the handing out of rows. The text is thrown as an exception after
                        // the region; if several rows fail, the last one to get here is reported.
                        rowFailed = true;
                        rowError = e.what();
                    }
                }
                // Only thread 0 reports progress, and it counts rows handed out, not rows
                // finished.
                if (omp_get_thread_num() == 0) {
                    std::uint64_t handedOut;
#pragma omp critical
                    {
                        handedOut = std::min(nextRow, h);
                    }
                    detectionProgress.setProgress(static_cast<double>(handedOut) / static_cast<double>(h));
                }
            }
        });
    }
    detectionErrors.throwIfFailed();
    if (rowFailed)
        throw std::runtime_error(rowError);

    if (writeDebugImages) {
        writeHalfExr(debugPrefix + L"max_diffuse_map.exr", maxDiffuseMap);
        writeHalfExr(debugPrefix + L"gaussian_dbg.exr", gaussianOverview);
    }
    stats.child("Clear coat detection").addRun(gatherSeconds, threadSeconds, 0.0, 0, 1);

    const std::uint64_t n = detected.size();
    const auto percent = N == 0 ? 0.0 : 100.0 * static_cast<double>(n) / static_cast<double>(N);
    // The product is cut to a whole number: 10 valid pixels at a fraction of 0.25 require 2. If it
    // comes to 0, the step goes on even without a detected pixel, and the loops over the list have
    // nothing to do.
    const auto required = static_cast<std::size_t>(static_cast<double>(N) * minDetectedFraction);
    if (n < required) {
        if (progress) {
            progress->log(boost::wformat(L"No clear coat found (%d/%d = %.1f%%)") % n % N % percent);
            progress->setProgress(1.0);
        }
        return;
    }
    if (progress)
        progress->setActionText(boost::wformat(L"Clear coat detected (%d/%d = %.1f%%)... ") % n % N % percent);
    KELMIRO::utils::Stopwatch iorWatch;
    iorWatch.reset();
    // Stays in force when the search has no pairs to work with, or when an existing index is asked
    // for but the map holds only zeros.
    float ior = 1.5f;

    if (!useExistingIor) {
        steps.step();
        if (progress)
            progress->setActionText(L"Generate binder IOR model...");
        std::vector<std::pair<float, float>> pairs;
        buildBinderIorModel(input, records, ccNormal, indexMap, pairs);
        // The observations are used up once the pairs exist.
        for (ViewRecords& r : records)
            r.clear();
        // ior goes in as the fallback and comes out as the best candidate; the returned scale is
        // not needed here.
        fitBinderIor(pairs, ior, iorMin, iorMax, !debugPrefix.empty(), "final");
    } else if (ccIor.elementCount() > 0
               && std::any_of(ccIor.data(), ccIor.data() + ccIor.elementCount(), [](float v) { return v != 0.0f; })) {
        ior = static_cast<float>(KELMIRO::utils::meanValue(ccIor));
    }

    steps.step();
    if (progress)
        progress->setActionText(boost::wformat(L"Store clear coat model...(f_ior=%f)") % ior);

    // 1 marks detected pixels and 0 marks holes, which again relies on the texture starting out as
    // zeros.
    KELMIRO::utils::Texture<float> fillMask(ccIor.width(), ccIor.height(), ccIor.depth(), 1);
    std::vector<float> scratch;
    for (const auto& [x, y] : detected) {
        ccIor(x, y, 0, 0) = ior;
        fillMask(x, y, 0, 0) = 1.0f;
        input.applyClearCoat(x, y, &ccNormal(x, y, 0, 0), ior, scratch);
    }

    // Filling needs more detected pixels than the limit and at least one gap. With 1000 valid
    // pixels and a fraction of 0.5, 501 detected pixels trigger it, 500 do not, and 1000 leave
    // nothing to fill.
    const auto fillLimit = static_cast<std::size_t>(static_cast<double>(N) * holeFillFraction);
    if (fillLimit < n && n < N) {
        if (progress)
            progress->setActionText(L"Filling holes in clear coat...");
        if (fillWithMeanNormal) {
            float mean[3] = {0.0f, 0.0f, 0.0f};
            for (const auto& [x, y] : detected)
                for (int k = 0; k < 3; ++k)
                    mean[k] += ccNormal(x, y, 0, k);
            for (float& v : mean)
                v /= static_cast<float>(n);
            // The mean of unit vectors is shorter than 1 unless they agree, so it is brought back
            // to unit length. A zero mean is left as it is to avoid dividing by zero.
            const float length = std::sqrt(mean[0] * mean[0] + mean[1] * mean[1] + mean[2] * mean[2]);
            if (length != 0.0f)
                for (float& v : mean)
                    v /= length;
            for (std::uint64_t y = 0; y < h; ++y)
                for (std::uint64_t x = 0; x < w; ++x) {
                    if (!pixelValid(mask, x, y) || !(fillMask(x, y, 0, 0) == 0.0f))
                        continue;
                    ccIor(x, y, 0, 0) = ior;
                    std::copy_n(mean, 3, &ccNormal(x, y, 0, 0));
                    input.applyClearCoat(x, y, mean, ior, scratch);
                    // Filled pixels join the list so that the removal below treats them like
                    // detected ones. n keeps the earlier count.
                    detected.emplace_back(x, y);
                }
        } else {
            pyramidFillHoles(input, ccNormal, ccIor, fillMask, scratch);
            // The list now spans the whole image, pixels outside the mask included, which is why
            // the removal loop asks pixelValid() again.
            detected.clear();
            detected.reserve(w * h);
            for (std::uint64_t y = 0; y < h; ++y)
                for (std::uint64_t x = 0; x < w; ++x)
                    detected.emplace_back(x, y);
            // Replaces the interpolated indices, so the stored map carries the one common index in
            // every texel.
            ccIor.fill(ior);
        }
    }

    if (removalEnabled) {
        if (progress)
            progress->setActionText(L"Remove clear coat samples from data...");
        std::uint64_t llsRemoved = 0, reweighted = 0, candidates = 0, outliers = 0;
        KELMIRO::utils::ParallelRegionErrors removalErrors("Sample Removal");
        const auto count = static_cast<std::int64_t>(detected.size());
#pragma omp parallel for schedule(static)
        for (std::int64_t i = 0; i < count; ++i) {
            // An exception must not leave an OpenMP loop body. run() wraps the work for one pixel,
            // and the return inside it ends only that pixel.
            removalErrors.run([&] {
                const auto [x, y] = detected[static_cast<std::size_t>(i)];
                if (!pixelValid(mask, x, y))
                    return;
                const float* normal = &ccNormal(x, y, 0, 0);
                std::vector<SampleIndex> lls;
                std::vector<SampleIndex> all;
                input.collectPixelSampleIndices(x, y, lls, true, Luminance, Area);
#pragma omp critical
                {
                    // The linear-light samples go first, and the remaining list is collected under
                    // the same lock, so it reflects the state after the clearing.
                    llsRemoved += input.clearSamples(lls);
                    input.collectPixelSampleIndices(x, y, all, true, Unspecific, Any);
                }
                SampleLight light;
                std::vector<T> values;
                float view[3];
                double minG = std::numeric_limits<double>::infinity();
                double sumW = 0.0, sumGW = 0.0;
                for (const SampleIndex& s : all) {
                    input.getLight(s, light);
                    input.getViewDirection(s, view);
                    for (const auto& l : light.directions) {
                        // The half vector between light and view coincides with the coat normal at
                        // the mirror peak. For exactly opposite directions it is zero and stays
                        // so, which gives a cosine of 0 and an angle of 90 degrees.
                        float half[3] = {l[0] + view[0], l[1] + view[1], l[2] + view[2]};
                        const float length = std::sqrt(half[0] * half[0] + half[1] * half[1] + half[2] * half[2]);
                        if (length != 0.0f)
                            for (float& v : half)
                                v /= length;
                        const float cosine = std::fabs(normal[0] * half[0] + normal[1] * half[1] + normal[2] * half[2]);
                        // The upper limit of 1 keeps rounding from handing acos a value outside
                        // its range.
                        const float theta = static_cast<float>(
                            std::fmod(std::acos(std::min(cosine, 1.0f)) * 180.0 / piDouble, 360.0));
                        if (removalAngle > theta) {
                            // The factor grows with the square of the angle to the mirror peak:
                            // with removalAngle 10 it is 0 at the peak, 0.25 at 5 degrees and 0.81
                            // at 9. It approaches 1 at the limit, so there is no jump towards the
                            // samples left alone.
                            const T factor = (theta / removalAngle) * (theta / removalAngle);
#pragma omp critical
                            {
                                input.setSampleValue(s, factor, false);
                                ++reweighted;
                            }
                            // A light with several directions adjusts the sample at most once, by
                            // the first direction inside the angle.
                            break;
                        }
                    }
                    if (s.colorType == Luminance && s.lightType == Point) {
                        input.getLight(s, light);
                        input.getRadiance(s, values);
                        if (light.directions.empty() || values.empty())
                            continue;
                        // Dividing by the z component of the light direction takes out the cosine
                        // falloff about +z, so a matte surface facing that way gives about the
                        // same value for all lights. A radiance of 0.4 at z = 0.8 counts as 0.5.
                        const double g = values[0] / light.directions[0][2];
                        const double weight = input.getSampleWeight(s);
                        minG = std::min(minG, g);
                        sumW += weight;
                        sumGW += g * weight;
                    }
                }
                // If the weights add up to 0, this is 0 / 0 = NaN. The threshold is then NaN as
                // well, the comparison below fails and no outlier is removed.
                const double mean = sumGW / sumW;
                // Takes the distance from the mean down to the minimum as the measure of spread.
                // With mean 0.5 and minimum 0.4 the threshold is 0.7, so a sample at 0.75 goes and
                // one at 0.65 stays.
                const double threshold = mean + 2.0 * (mean - minG);
                for (const SampleIndex& s : all) {
                    // Samples without positive weight are neither tested nor counted as
                    // candidates.
                    if (!(input.getSampleWeight(s) > 0) || s.colorType != Luminance || s.lightType != Point)
                        continue;
                    input.getRadiance(s, values);
                    input.getLight(s, light);
                    if (light.directions.empty() || values.empty())
                        continue;
                    const double k = values[0] / light.directions[0][2];
#pragma omp critical
                    {
                        ++candidates;
                        if (k > threshold) {
                            input.clearSample(s);
                            // The colour sample at the same position shows the same highlight, so
                            // it is cleared along with the luminance sample. The outlier count
                            // rises by one for the pair.
                            SampleIndex colour = s;
                            colour.colorType = Trichromatic;
                            if (input.isValidSample(colour, 1))
                                input.clearSample(colour);
                            ++outliers;
                        }
                    }
                }
            });
        }
        removalErrors.throwIfFailed();
        if (progress) {
            // Without candidates the share is set to 0 instead of dividing by zero.
            const float share = candidates == 0
                ? 0.0f
                : static_cast<float>(static_cast<double>(outliers) * 100.0 / static_cast<double>(candidates));
            progress->log(boost::wformat(L"Removed %d samples (%d, %d / %d (%d%%)); Reweighted %d samples\n")
                          % (llsRemoved + outliers) % llsRemoved % outliers % candidates % share % reweighted);
        }
    }

    if (alignNormals) {
        const KELMIRO::utils::ChannelVector m = KELMIRO::utils::channelMean(ccNormal);
        // The size check at the start admits maps with more than three channels; the rotation does
        // not, because it walks the data in triples.
        if (m.size() != 3)
            throw std::invalid_argument("number of elements between begin and end do not match Matrix dimension");
        float mean[3] = {m[0], m[1], m[2]};
        const float length = std::sqrt(mean[0] * mean[0] + mean[1] * mean[1] + mean[2] * mean[2]);
        if (length != 0.0f)
            for (float& v : mean)
                v /= length;
        // Cross product of the mean with +z, the axis that turns one onto the other. For unit
        // vectors its length s is the sine of the angle and mean[2] the cosine: a mean of (0.6, 0,
        // 0.8) gives the axis (0, -0.6, 0), sine 0.6 and cosine 0.8.
        float axis[3] = {mean[1], -mean[0], 0.0f};
        const float s = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1]);
        // A mean already along +z leaves no axis to turn about: nothing to do.
        if (s > 0.0f) {
            vk::MatrixT<float, 3, 3> rotation;
            KELMIRO::utils::rotationMatrix(rotation, axis[0] / s, axis[1] / s, 0.0f, mean[2], s);
            float* p = ccNormal.data();
            for (std::uint64_t i = 0; i + 3 <= ccNormal.elementCount(); i += 3) {
                // The product is complete before the three values are overwritten, so the rotation
                // does not read components it has already changed.
                const vk::MatrixT<float, 3, 1> turned = rotation * vk::MatrixT<float, 3, 1>(p[i], p[i + 1], p[i + 2]);
                for (int r = 0; r < 3; ++r)
                    p[i + r] = turned(r);
            }
        }
    }

    // From here on data holds the new maps. Nothing was written to them before, so a failure
    // further up leaves them whole.
    data.ccIor->swap(ccIor);
    data.ccNormal->swap(ccNormal);
    if (progress)
        progress->setProgress(1.0);
    // The watch has run since detection ended, so this time includes hole filling, sample removal
    // and alignment as well as the index fit.
    stats.child("Clear coat IOR fitting").addRun(iorWatch.elapsed(), 0.0, 0.0, 0, 1);
}

// Fills holes in both maps from the surrounding detected pixels through an image pyramid and
// applies the coat to the samples of the filled pixels. fillMask must be non-zero exactly where
// the caller has already applied the coat, otherwise a pixel would be handled twice or left out.
template <class T>
void ClearCoatFittingStep<T>::pyramidFillHoles(SvbrdfInputData<T>& input, KELMIRO::utils::Texture<float>& ccNormal,
                                               KELMIRO::utils::Texture<float>& ccIor,
                                               const KELMIRO::utils::Texture<float>& fillMask,
                                               std::vector<float>& scratch) const
{
    if (writeDebugImages) {
        writeHalfExr(debugPrefix + L"ccior.prefill.exr", ccIor);
        writeHalfExr(debugPrefix + L"ccn.prefill.exr", ccNormal);
        writeHalfExr(debugPrefix + L"ppmask.exr", fillMask);
    }
    // The shorter side sets the depth: 256 gives log2 = 8 and 7 levels, 100 gives 6.64 - 1 = 5.64,
    // cut to 5.
    const int levels = static_cast<int>(std::log2(static_cast<double>(std::min(ccIor.width(), ccIor.height()))) - 1);
    KELMIRO::utils::Texture<float> kernel;
    KELMIRO::utils::makeGaussianKernel(3, kernel, -1.0);
    KELMIRO::utils::Texture<float> filledIor;
    KELMIRO::utils::Texture<float> filledNormal;
    // Index and normals use the same mask, kernel and depth, so a hole draws on the same
    // neighbours in both maps.
    KELMIRO::utils::pyramidFill(ccIor, filledIor, fillMask, kernel, levels, 0.001f, 192, 100);
    KELMIRO::utils::pyramidFill(ccNormal, filledNormal, fillMask, kernel, levels, 0.001f, 192, 100);
    if (writeDebugImages) {
        writeHalfExr(debugPrefix + L"ccior.pp.exr", filledIor);
        writeHalfExr(debugPrefix + L"ccn.pp.exr", filledNormal);
    }
    // The index map is replaced as a whole, while the loop below copies normals only into holes
    // and leaves detected normals exactly as fitted.
    ccIor.swap(filledIor);
    for (std::uint64_t y = 0; y < ccNormal.height(); ++y)
        for (std::uint64_t x = 0; x < ccNormal.width(); ++x) {
            if (!(fillMask(x, y, 0, 0) == 0.0f))
                continue;
            float normal[3] = {filledNormal(x, y, 0, 0), filledNormal(x, y, 0, 1), filledNormal(x, y, 0, 2)};
            // Interpolated normals lose their unit length and are scaled back; a zero vector stays
            // zero.
            const float length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
            if (length != 0.0f)
                for (float& v : normal)
                    v /= length;
            std::copy_n(normal, 3, &ccNormal(x, y, 0, 0));
            input.applyClearCoat(x, y, normal, ccIor(x, y, 0, 0), scratch);
        }
}

// Binder IOR model: per view direction the highlight amplitude of every
// coated pixel against the cosine between its coat normal and the view, and
// a grid search for the index whose Fresnel curve matches the brightest.

template <class T> float ClearCoatFittingStep<T>::fresnelReflectance(float c, float eta)
{
    // Near grazing incidence the reflectance goes to 1, so very small cosines return that value
    // directly.
    if (c < 0.008f)
        return 1.0f;
    // Squared cosine of the refracted ray by Snell's law. It can be negative only for an index
    // below 1, where total reflection sets in.
    const float t = 1.0f - (1.0f - c * c) / (eta * eta);
    if (t < 0.0f)
        return 1.0f;
    const float ct = std::sqrt(t);
    // Amplitudes for the two polarisations, whose squares are averaged for unpolarised light. At c
    // = 1 and eta = 1.5 both are -0.5 / 2.5 = -0.2, which gives a reflectance of 0.04.
    const float s = (ct - eta * c) / (eta * c + ct);
    const float p = (c - eta * ct) / (eta * ct + c);
    return 0.5f * (s * s + p * p);
}

// Sorts one pixel's highlight observations into groups of similar view directions. Each group has
// a full-size texture with the peak divided by the cosine in channel 0 and the cosine itself in
// channel 1, which buildBinderIorModel() reads back as pairs.
template <class T>
void ClearCoatFittingStep<T>::accumulateViewReflectance(std::uint64_t x, std::uint64_t y,
                                                        const std::vector<ViewRecords>& records,
                                                        const KELMIRO::utils::Texture<float>& ccNormal,
                                                        const KELMIRO::utils::Texture<unsigned long long>& indexMap,
                                                        ViewMap& views) const
{
    // Index 0 means no coat was detected here; other values are one above the position in records.
    const unsigned long long i = indexMap(x, y, 0, 0);
    if (i == 0 || i > records.size())
        return;
    const float* n = &ccNormal(x, y, 0, 0);
    for (const brdffitting::LLSViewObservation& r : records[i - 1]) {
        const float* d = r.viewDirection;
        const float c = std::max(n[0] * d[0] + n[1] * d[1] + n[2] * d[2], 0.0f);
        // A view at or beyond the coat's horizon says nothing about its
        // reflectance (and would divide by zero).
        if (c == 0.0f)
            continue;
        // A peak of 0.06 seen at cosine 0.8 is stored as 0.075.
        const float v = r.peakValue / c;
        // Takes the first key within the limit in container order, not the closest one. A view
        // that matches no key opens a group with its own direction.
        auto entry = std::find_if(views.begin(), views.end(),
                                  [&](const auto& e) { return angleDegrees(e.first, d) < sameViewDegrees; });
        if (entry == views.end())
            entry = views
                        .emplace(
                            std::array<float, 3>{d[0], d[1], d[2]},
                            std::make_shared<KELMIRO::utils::Texture<float>>(indexMap.width(), indexMap.height(), 1, 3))
                        .first;
        // A pixel has one slot per group, so a later observation in the same group replaces the
        // earlier one.
        KELMIRO::utils::Texture<float>& texture = *entry->second;
        texture(x, y, 0, 0) = v;
        texture(x, y, 0, 1) = c;
        texture(x, y, 0, 2) = 0.0f;
    }
}

// Estimates the reflectance of the base under the coat from the point-light samples: the magnitude
// of a photometric stereo solution divided by pi. It solves anew on each call, so it is called
// only for the few pixels that pass the quantile.
template <class T>
float ClearCoatFittingStep<T>::diffuseReflectanceAt(const SvbrdfInputData<T>& input, std::uint64_t x,
                                                    std::uint64_t y) const
{
    std::vector<SampleIndex> indices;
    input.collectPixelSampleIndices(x, y, indices, false, Luminance, Point);
    brdffitting::BrdfInputSamples samples(0, 0, -1);
    const bool noFlag = false;
    samples.setSamples(input, indices, noFlag);
    float normal[3];
    float magnitude = 0.0f;
    const brdffitting::metrics::DeltaELinearApproximationMetric<float> metric;
    brdffitting::solvePhotometricStereo(samples, normal, magnitude, static_cast<float>(1.0 / piDouble), metric, 1.0f);
    return static_cast<float>(magnitude / piDouble);
}

// Turns the view observations into pairs of cosine and coat reflectance, which are appended to
// pairs. It has to run before the coat is applied to the input, because diffuseReflectanceAt()
// reads the samples as measured.
template <class T>
void ClearCoatFittingStep<T>::buildBinderIorModel(const SvbrdfInputData<T>& input,
                                                  const std::vector<ViewRecords>& records,
                                                  const KELMIRO::utils::Texture<float>& ccNormal,
                                                  const KELMIRO::utils::Texture<unsigned long long>& indexMap,
                                                  std::vector<std::pair<float, float>>& pairs) const
{
    const std::uint64_t width = indexMap.width();
    const std::uint64_t height = indexMap.height();
    ViewMap views;
    // The centre pixel goes first, so its views decide the first keys.
    accumulateViewReflectance(width / 2, height / 2, records, ccNormal, indexMap, views);
    // Comes across the centre pixel again, but finds keys for its views in place and adds none.
    for (std::uint64_t y = 0; y < height; ++y)
        for (std::uint64_t x = 0; x < width; ++x)
            accumulateViewReflectance(x, y, records, ccNormal, indexMap, views);

    // Only values above the 98.5 % quantile of a view become pairs, so each
    // view adds at most the pixels past the quantile's position; reserving a
    // whole image per view would grow with the number of views.
    const std::uint64_t pixels = width * height;
    // With 100 pixels the position is 98.5 cut to 98, which leaves 100 - 1 - 98 = 1 slot per view.
    const std::uint64_t quantilePosition
        = std::min<std::uint64_t>(pixels - 1, static_cast<std::uint64_t>(static_cast<float>(pixels) * 0.985f));
    pairs.reserve(pairs.size() + views.size() * (pixels - 1 - quantilePosition));
    int k = 0;
    for (const auto& [direction, texturePtr] : views) {
        const auto angle = static_cast<float>(std::acos(std::clamp(static_cast<double>(direction[2]), -1.0, 1.0))
                                              * 180.0 / piDouble);
        // Between these angles the coat's peak overlaps the base's
        // highlight, which would bias the coat reflectance.
        if (angle > 12.5f && angle < 30.0f)
            continue;
        KELMIRO::utils::Texture<float>& texture = *texturePtr;
        // The threshold is taken per view, so the brightest pixels of each view used contribute
        // and one bright view cannot crowd out the others.
        const float threshold = KELMIRO::utils::quantile(0.985f, texture.data(), pixels, texture.channels());
        for (std::uint64_t y = 0; y < height; ++y)
            for (std::uint64_t x = 0; x < width; ++x) {
                float& value = texture(x, y, 0, 0);
                // Strictly greater: in a view whose values are all equal no pixel passes.
                if (!(value > threshold))
                    continue;
                // Takes the base's share off the highlight: 0.075 over a base of 0.03 leaves 0.045
                // for the coat.
                pairs.emplace_back(texture(x, y, 0, 1), value - diffuseReflectanceAt(input, x, y));
                // The pixels used show up as 0 in the debug image written below.
                value = 0.0f;
            }
        if (writeDebugImages && !debugPrefix.empty()) {
            vk::Image<float> channel(width, height, 1, 1);
            for (std::uint64_t y = 0; y < height; ++y)
                for (std::uint64_t x = 0; x < width; ++x)
                    channel(x, y, 0, 0) = texture(x, y, 0, 0);
            KELMIRO::utils::ImageHeader header;
            header.storeAsHalf = true;
            fitting::utils::writeDebugDump([&] {
                KELMIRO::utils::saveOpenEXR(debugPrefix + (boost::wformat(L"ccior_view_%04d_%f.exr") % k % angle).str(),
                                            channel, header, true);
            });
        }
        // Numbers only the views that were used, since those in the excluded angle range leave the
        // loop body earlier.
        ++k;
    }
}

// Tries evenly spaced indices between lo and hi. For each one the curve is scaled by the mean
// ratio of measured to predicted reflectance and judged by the mean absolute deviation, so the
// shape over the cosine decides and not the overall brightness. ior is read as the fallback and
// overwritten with the winner; the winner's scale is returned.
template <class T>
float ClearCoatFittingStep<T>::fitBinderIor(const std::vector<std::pair<float, float>>& pairs, float& ior, float lo,
                                            float hi, bool writeDump, const std::string& label) const
{
    // Indices below 1 are not tried. If no range is left, the upper limit is taken without looking
    // at the pairs: lo = hi = 1.5 fixes the index at 1.5.
    lo = std::max(lo, 1.0f);
    hi = std::max(hi, 1.0f);
    if (lo >= hi) {
        ior = hi;
        return 1.0f;
    }
    const auto m = static_cast<double>(pairs.size());
    double bestError = std::numeric_limits<double>::infinity();
    // Without pairs every candidate's error is undefined; the caller's
    // starting index stays.
    float bestIor = ior;
    float bestScale = 1.0f;
    for (std::uint64_t i = 0; i < iorCandidates && !pairs.empty(); ++i) {
        // Both ends are included: from 1 to 2 the first candidate is 1, the last is 2, and the
        // step is 1 / 249, about 0.004.
        const float eta = lo + (static_cast<float>(i) / static_cast<float>(iorCandidates - 1)) * (hi - lo);
        double ratioSum = 0.0;
        for (const auto& [c, r] : pairs)
            ratioSum += r / fresnelReflectance(c, eta);
        // Measured values 0.08 and 0.12 against a predicted 0.04 have the ratios 2 and 3, so the
        // scale is 2.5. Both then deviate by 0.02 from 0.1, which makes the error 0.02.
        const auto scale = static_cast<float>(ratioSum / m);
        double errorSum = 0.0;
        for (const auto& [c, r] : pairs)
            errorSum += std::fabs(r - scale * fresnelReflectance(c, eta));
        const double error = errorSum / m;
        // Among equal errors the smaller index wins, as it comes first. A NaN error cannot win: at
        // index 1 and cosine 1 the reflectance is 0, the scale becomes infinite and the error
        // undefined.
        if (bestError > error) {
            bestError = error;
            bestIor = eta;
            bestScale = scale;
        }
    }
    ior = bestIor;

    // Writes a line per pair with the cosine, the measured value divided by the scale, and the
    // fitted curve, so the last two columns can be compared directly.
    if (writeDump) {
        const std::wstring path = debugPrefix + (boost::wformat(L"ior_%s.txt") % label.c_str()).str();
        std::ofstream out(vk::utf8Path(path), std::ios::trunc);
        for (const auto& [c, r] : pairs)
            out << c << '\t' << r / bestScale << '\t' << fresnelReflectance(c, bestIor) << '\n';
    }
    return bestScale;
}

template class ClearCoatFittingStep<float>;

} // namespace KELMIRO::fitting::svbrdffitting
