/*
 * Picks, for the pixels of one cluster, the measured samples that lie inside or outside the
 * specular highlight, judged by the angle between the half vector and the pixel's normal in units
 * of the lobe width. A parallel loop sorts the samples of each pixel into lists of its own. A
 * serial part then joins these lists in pixel order, cuts them to a budget and writes the chosen
 * indices to the caller's vector, highlights first. The current normal, lobe, diffuse and specular
 * maps steer the choice, so they must be set before the call.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <random>
#include <stdexcept>

#include "brdf/LambertBasedBrdfModel.h"
#include "fitting/svbrdffitting/ColorConverter.h"
#include "fitting/svbrdffitting/SampleIndexProvider.h"
#include "fitting/utils/RandomNumbers.h"
#include "utils/ParallelRegionErrors.h"
#include "utils/ProgressListener.h"

namespace KELMIRO::fitting::svbrdffitting {

namespace {

// A sample inside the highlight with its rank: a smaller key is preferred. The key stays 0 unless
// ranking by fit is requested, and is then not looked at.
struct HighlightCandidate
{
    float key = 0.0f;
    SampleIndex sampleIndex;
};

using Vec3 = std::array<float, 3>;

// Returns a zero vector unchanged instead of dividing by zero, which happens for example when view
// and light direction are exactly opposite and their sum vanishes.
Vec3 normalized(Vec3 v)
{
    const float n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (n > 0.0f)
        for (float& c : v)
            c /= n;
    return v;
}

float dot(const Vec3& a, const Vec3& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Caps the lobe width so that a rough material does not turn nearly everything into highlight. For
// an isotropic model the three-width limit thus ends at 30 degrees at most, while a lobe of 4
// degrees keeps its own limit of 12.
constexpr float maxLobeWidth = 0.17453292f; // 10 degrees

} // namespace

// Replaces the content of samples with indices chosen for the given pixels; item only seeds the
// shuffle and labels the log output. The info argument may be null, and is written only by
// strategies that take highlights.
template <class T>
void ClusteredSampleIndexProvider<T>::highlightSamples(std::uint64_t item, const std::vector<SpatialIndex>& pixels,
                                                       const SvbrdfInputData<T>& input,
                                                       const typename FittingStep<T>::FittingData& data,
                                                       std::vector<SampleIndex>& samples,
                                                       const SamplingOptions& options, int threads, SampleSetInfo* info,
                                                       KELMIRO::utils::ProgressListener* progress) const
{
    // Tested before the model, so a request for luminance data reports this error even when the
    // model is missing as well.
    if (options.colorType == Luminance)
        throw std::runtime_error("Subsampling strategy not intended for integral fitting!");
    if (!brdfModel)
        throw std::runtime_error(
            "Brdf model required for subsampling strategies SAMPLES_NOHIGHLIGHT and SAMPLES_HIGHLIGHT!");
    if (!data.normal || !data.lobe || !data.diffuse || !data.specular)
        throw std::runtime_error("Sample retrieval failed due to missing fitting data.");

    const bool takeHighlight
        = options.strategy == SAMPLES_HIGHLIGHT || options.strategy == SAMPLES_HIGHLIGHT_AND_NOHIGHLIGHT;
    const bool takeNoHighlight
        = options.strategy == SAMPLES_NOHIGHLIGHT || options.strategy == SAMPLES_HIGHLIGHT_AND_NOHIGHLIGHT;
    // Any is spelled out as Point and Area because the loops below need a concrete light type in
    // each index. Unspecific colour is expanded in the same way.
    const std::vector<std::int32_t> lightTypes = options.lightType == Any
        ? std::vector<std::int32_t>{Point, Area}
        : std::vector<std::int32_t>{options.lightType};
    const std::vector<std::int32_t> colorTypes = options.colorType == Unspecific
        ? std::vector<std::int32_t>{Spectral, Trichromatic}
        : std::vector<std::int32_t>{options.colorType};
    // Scales the budget and sizes the reservations. It uses the sample count for Any light type,
    // even when the options ask for one type only. With one colour type, 90 samples and one
    // subsample it is 90.
    const std::uint64_t samplesPerPixel = colorTypes.size() * input.getNumSamples(Any) * input.getNumSubSamples();
    const bool hasFlags = input.hasOverexposureFlags();
    const int mode = !takeHighlight ? 1 : (hasFlags ? 3 : 0);
    // Only the lowest bit is looked at here; other bits of the option have no effect on this
    // method.
    const bool includeOverexposed = (options.includeOverexposed & 1) != 0;
    const std::size_t fresnelCount
        = brdfModel->hasFresnel() ? static_cast<std::size_t>(brdfModel->getNumberOfFresnelParameters()) : 0;
    const bool anisotropic = brdfModel->isAnisotropic();

    // The maps come from earlier stages or from files: each must cover the
    // pixels with the channels read from it, checked once rather than per
    // texel.
    std::uint64_t columns = 0, rows = 0;
    // Finds the smallest map size that contains all pixels: the largest coordinate plus one, so
    // pixels at x = 0 to 3 need a width of 4.
    for (const SpatialIndex& p : pixels) {
        columns = std::max(columns, p.x + 1);
        rows = std::max(rows, p.y + 1);
    }
    // A null map passes, because the Fresnel and rotation maps are optional and the four required
    // ones were tested above. The loop reads through raw texel pointers, so a map that is too
    // small would be read out of bounds without this test.
    const auto requireMap = [&](const auto& map, std::uint64_t channels, const char* name) {
        if (map && (map->channels() < channels || map->width() < columns || map->height() < rows))
            throw std::runtime_error(std::string("Sample retrieval failed: the ") + name
                                     + " map does not cover the pixels with the channels the model needs.");
    };
    requireMap(data.normal, 3, "normal");
    requireMap(data.diffuse, 1, "diffuse");
    requireMap(data.specular, 1, "specular");
    // A negative parameter count would become a huge number when cast to unsigned and refuse every
    // lobe map, hence the lower bound of 0.
    requireMap(data.lobe, static_cast<std::uint64_t>(std::max(brdfModel->getNumberOfLobeParameters(), 0)), "lobe");
    requireMap(data.fresnel, fresnelCount, "Fresnel");
    if (anisotropic)
        requireMap(data.anisorot, 1, "anisotropy rotation");

    const std::size_t pixelCount = pixels.size();
    // One list per pixel lets the threads append without a lock. Joining the lists in pixel order
    // afterwards makes their order independent of the number of threads, which both the seeded
    // shuffle and the even spacing rely on.
    std::vector<std::vector<HighlightCandidate>> highlight(pixelCount);
    std::vector<std::vector<SampleIndex>> noHighlight(pixelCount);
    std::atomic<std::uint64_t> overexposedTotal{0};
    // Both counters are touched only inside the critical section below. The listener is called
    // about once per percent of the pixels, or after each pixel when there are fewer than 200.
    std::uint64_t processed = 0, reported = 0;
    const std::uint64_t progressStep = std::max<std::uint64_t>(pixelCount / 100, 1);

    // An exception must not leave an OpenMP loop, so each pass runs through this object and
    // throwIfFailed is called after the loop, before any of the lists is used.
    KELMIRO::utils::ParallelRegionErrors errors("Detect Highlight Samples",
                                                static_cast<std::size_t>(std::max(threads, 1)));
#pragma omp parallel for schedule(static) num_threads(std::max(threads, 1))
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(pixelCount); ++i)
        errors.run([&] {
            const auto p = static_cast<std::size_t>(i);
            const std::uint64_t x = pixels[p].x, y = pixels[p].y;
            auto& h = highlight[p];
            auto& nh = noHighlight[p];
            h.reserve(samplesPerPixel);
            nh.reserve(samplesPerPixel);
            Vec3 n;
            std::copy_n(data.normal->pixelAt(x, y), 3, n.begin());
            const float d = *data.diffuse->pixelAt(x, y);
            const float s = *data.specular->pixelAt(x, y);
            const float* lobe = data.lobe->pixelAt(x, y);
            // Stays all zero when the model has Fresnel parameters but no Fresnel map is set.
            std::vector<float> fresnel(fresnelCount);
            if (fresnelCount > 0 && data.fresnel)
                std::copy_n(data.fresnel->pixelAt(x, y), fresnelCount, fresnel.begin());
            const float phi = anisotropic && data.anisorot ? *data.anisorot->pixelAt(x, y) : 0.0f;
            float wx = brdfModel->getLobeWidth(lobe), wy = wx;
            if (anisotropic) {
                float widths[2];
                brdfModel->getAnisotropicLobeWidths(widths, lobe);
                wx = widths[0];
                wy = widths[1];
            }
            wx = std::min(wx, maxLobeWidth);
            Vec3 t{}, b{};
            // Builds a tangent frame around the normal. The start vector is already perpendicular
            // to n, and the projection only removes rounding error. For n = (0, 0, 1) this gives t
            // = (1, 0, 0) and b = (0, 1, 0).
            if (anisotropic) {
                const Vec3 u = normalized({n[2], 0.0f, -n[0]});
                const float un = dot(u, n);
                t = normalized({u[0] - un * n[0], u[1] - un * n[1], u[2] - un * n[2]});
                b = normalized({n[1] * t[2] - n[2] * t[1], n[2] * t[0] - n[0] * t[2], n[0] * t[1] - n[1] * t[0]});
            }
            SampleLight light;
            std::vector<T> values;
            for (std::uint64_t camera = 0; camera < input.getNumSubSamples(); ++camera)
                for (const std::int32_t lightType : lightTypes)
                    for (std::uint64_t l = 0; l < input.getNumSamples(lightType); ++l)
                        for (const std::int32_t colorType : colorTypes) {
                            const SampleIndex index{x, y, l, camera, colorType, lightType};
                            if (!input.isValidSample(index, mode))
                                continue;
                            // With removeInvalid set, flagged samples are dropped on both sides.
                            // Otherwise a flagged sample can still become a highlight, but not an
                            // outside sample, see below.
                            if (removeInvalid && input.isSampleFlagged(index))
                                continue;
                            Vec3 v;
                            input.getViewDirection(index, v.data());
                            input.getLight(index, light);
                            bool inHighlight = false;
                            // A light may have several directions. One of them within the limit is
                            // enough to make the sample a highlight, so the search stops at the
                            // first hit.
                            for (const auto& dir : light.directions) {
                                const Vec3 hv = normalized({v[0] + dir[0], v[1] + dir[1], v[2] + dir[2]});
                                float m;
                                if (!anisotropic) {
                                    m = std::acos(std::clamp(dot(n, hv), -1.0f, 1.0f)) / wx;
                                } else {
                                    // Turns the half vector into the material's own axes by the
                                    // rotation angle phi. At phi = 90 degrees the new x component
                                    // is bh and the new y component is -th.
                                    const float th = dot(t, hv), bh = dot(b, hv);
                                    const Vec3 hp{std::cos(phi) * th + std::sin(phi) * bh,
                                                  -std::sin(phi) * th + std::cos(phi) * bh, dot(n, hv)};
                                    const float theta = std::acos(std::clamp(hp[2], -1.0f, 1.0f));
                                    const Vec3 ab = normalized({hp[0], hp[1], 0.0f});
                                    // Scales the polar angle by the width in the direction the
                                    // half vector leans to. With widths 0.1 and 0.05 and an angle
                                    // of 0.2, leaning along x gives 2, inside the limit, and
                                    // leaning along y gives 4, outside.
                                    m = theta * std::hypot(ab[0] / wx, ab[1] / wy);
                                }
                                if (m <= 3.0f) {
                                    inHighlight = true;
                                    break;
                                }
                            }
                            if (!inHighlight) {
                                // Outside samples are taken from point lights only, and flagged
                                // ones are refused here whatever removeInvalid says.
                                if (lightType == Point && !input.isSampleFlagged(index))
                                    nh.push_back(index);
                                continue;
                            }
                            if (!takeHighlight)
                                continue;
                            const T w = input.getSampleWeight(index);
                            bool overexposed = false;
                            // Written as a negated comparison so that a NaN weight also lands
                            // here. Without overexposure flags, any highlight sample lacking a
                            // positive weight counts as overexposed; with flags, one that is not
                            // marked so is dropped uncounted.
                            if (!(w > T(0))) {
                                overexposed = !hasFlags || input.isOverexposed(index);
                                if (!overexposed)
                                    continue;
                                // Counted before the option is consulted, so the ratio below also
                                // covers samples that are then left out.
                                ++overexposedTotal;
                                if (!includeOverexposed)
                                    continue;
                            }
                            HighlightCandidate candidate;
                            candidate.sampleIndex = index;
                            if (options.rankHighlightsByFit) {
                                // Predicts the sample with the current maps: one model evaluation
                                // per light direction, summed with the intensities. A direction
                                // without an intensity counts with weight 1. Only the first
                                // channel of diffuse and specular enters.
                                double f = 0.0;
                                for (std::size_t k = 0; k < light.directions.size(); ++k) {
                                    float value = 0.0f;
                                    brdfModel->evaluateSampleBatch(
                                        &value, 1, n.data(), phi, &d, &s, lobe, fresnelCount ? fresnel.data() : nullptr,
                                        light.directions[k].data(), v.data(), 1.0f, nullptr, nullptr);
                                    const float weight = k < light.intensities.size() ? light.intensities[k] : 1.0f;
                                    f += static_cast<double>(weight * value);
                                }
                                double q = 0.0;
                                // The measured value must be a single number to be compared with
                                // f. The converter's first row weights the channels for that.
                                if (colorConverter) {
                                    input.getRadiance(index, values);
                                    const auto weights = colorConverter->channelWeights(values.size());
                                    for (std::size_t c = 0; c < values.size(); ++c)
                                        q += weights(0, static_cast<Eigen::Index>(c)) * static_cast<double>(values[c]);
                                } else {
                                    SampleIndex luminance = index;
                                    luminance.colorType = Luminance;
                                    if (input.isValidSample(luminance, 0)) {
                                        input.getRadiance(luminance, values);
                                        q = values.empty() ? 0.0 : static_cast<double>(values[0]);
                                    } else {
                                        input.getRadiance(luminance, values);
                                        for (const T value : values)
                                            q += static_cast<double>(value);
                                        if (!values.empty())
                                            q /= static_cast<double>(values.size());
                                    }
                                }
                                // Cube roots weaken the influence of very bright samples on the
                                // ranking. For f = 0.125 and q = 0.027 the key is 0.5 - 0.3 = 0.2,
                                // although the values themselves differ by less than 0.1.
                                candidate.key = static_cast<float>(std::abs(std::cbrt(f) - std::cbrt(q)));
                            }
                            h.push_back(candidate);
                        }
            if (progress) {
#pragma omp critical
                {
                    ++processed;
                    if (processed >= reported + progressStep) {
                        progress->setProgress(static_cast<double>(processed) / static_cast<double>(pixelCount));
                        reported = processed;
                    }
                }
            }
        });
    errors.throwIfFailed();

    std::vector<HighlightCandidate> candidates;
    std::vector<SampleIndex> outside;
    for (std::size_t p = 0; p < pixelCount; ++p) {
        candidates.insert(candidates.end(), highlight[p].begin(), highlight[p].end());
        outside.insert(outside.end(), noHighlight[p].begin(), noHighlight[p].end());
    }
    // A pixelsPerCluster of 0 means no limit. When both sides are requested each gets half: one
    // pixel with 90 samples allows 45 highlights and 45 others.
    std::uint64_t budget = pixelsPerCluster > 0 ? pixelsPerCluster * samplesPerPixel : ~std::uint64_t{0};
    if (options.strategy == SAMPLES_HIGHLIGHT_AND_NOHIGHLIGHT)
        budget /= 2;
    const std::uint64_t nh = std::min<std::uint64_t>(candidates.size(), budget);
    std::uint64_t nn = std::min<std::uint64_t>(outside.size(), budget);
    // Keeps outside samples from outnumbering the highlights. With 20 highlights and 45 others
    // available, only 20 of the others are used.
    if (takeHighlight)
        nn = std::min(nh, nn);

    samples.clear();
    if (takeHighlight) {
        const std::uint64_t overexposed = overexposedTotal.load();
        if (info) {
            // Overexposed samples are already among the candidates when they are included, and are
            // added here when they are not, so the ratio refers to the same total. With 90
            // candidates and 10 left out it is 10 / 100, which does not yet exceed the limit.
            const std::uint64_t denominator = includeOverexposed ? candidates.size() : candidates.size() + overexposed;
            const float ratio
                = denominator > 0 ? static_cast<float>(overexposed) / static_cast<float>(denominator) : 0.0f;
            info->overexposed = ratio > 0.1f;
#pragma omp critical
            {
                // The critical section keeps both lines of one cluster together when several
                // threads report at once.
                std::cout << overexposed << " / " << denominator << " (" << ratio * 100.0f
                          << "%) of pixels in 3-sigma region are overexposed." << std::endl;
                std::cout << "  => Cluster " << item << " is " << (info->overexposed ? "" : "not ")
                          << "suffering from overexposure!" << std::endl;
            }
        }
        if (options.rankHighlightsByFit) {
            // Only the first nh places need to be in order, as the rest is not used. The smallest
            // differences between prediction and measurement come first.
            std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(nh),
                              candidates.end(),
                              [](const HighlightCandidate& a, const HighlightCandidate& b) { return a.key < b.key; });
        } else {
            // Without the shuffle, a tight budget would be filled from the first pixels alone. The
            // seed depends on nothing but the item, so repeated runs start from the same engine
            // state.
            std::mt19937 engine(static_cast<std::uint32_t>(item * 23));
            utils::shuffle(candidates.begin(), candidates.end(), engine);
        }
        for (std::uint64_t k = 0; k < nh; ++k)
            samples.push_back(candidates[k].sampleIndex);
    }
    if (takeNoHighlight) {
        // Spreads the picks evenly from the first to the last outside sample. For 10 samples and
        // nn = 4 the stride is 3, giving 0, 3, 6 and 9. As nn is at most the list size, the stride
        // is at least 1 and no entry repeats; a single pick takes the first one.
        const double stride = nn >= 2 ? static_cast<double>(outside.size() - 1) / static_cast<double>(nn - 1) : 0.0;
        for (std::uint64_t k = 0; k < nn; ++k)
            samples.push_back(outside[static_cast<std::size_t>(std::llround(static_cast<double>(k) * stride))]);
    }
}

// The template is defined in this source file, so a further value type needs its own instantiation
// here to link.
template void ClusteredSampleIndexProvider<float>::highlightSamples(std::uint64_t, const std::vector<SpatialIndex>&,
                                                                    const SvbrdfInputData<float>&,
                                                                    const FittingStep<float>::FittingData&,
                                                                    std::vector<SampleIndex>&, const SamplingOptions&,
                                                                    int, SampleSetInfo*,
                                                                    KELMIRO::utils::ProgressListener*) const;

} // namespace KELMIRO::fitting::svbrdffitting
