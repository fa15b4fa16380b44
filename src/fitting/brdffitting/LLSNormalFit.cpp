/*
 * Finds a surface normal from sweeps of an extended light, one sweep per view direction. For each
 * view a mixture of Gaussians is fitted over the sweep angle, and its narrowest term tells where
 * on the light the mirror highlight sits. That place becomes an observation: a line in space that
 * the mirrored view ray should meet. A second fit looks for the normal that brings all these rays
 * closest to their lines, and the worst observations are dropped while the error is too large.
 * Samples away from the highlights supply the diffuse albedo.
 */
#include "fitting/brdffitting/LLSNormalFit.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <stdexcept>

#include "fitting/brdffitting/detail/Vector3.h"
#include "minimizer/BoundedParameters.h"
#include "minimizer/NonlinearMinimizerFactory.h"
#include "utils/VectorHelpers.h"

namespace KELMIRO::fitting::brdffitting {

namespace lls {

using detail::dot3;
using detail::normalizeInPlace;

constexpr float unbounded = std::numeric_limits<float>::infinity();
constexpr float invSqrt2Pi = 0.3989423f;
constexpr int reflecting = 2;

using ViewKey = std::array<float, 3>;
using Sequence = std::vector<const SampleRecord*>;

float angleOf(const SampleRecord* r)
{
    return r->areaAngle;
}

float valueOf(const SampleRecord* r)
{
    return r->channels()[0].value;
}

float weightOf(const SampleRecord* r)
{
    return r->channels()[0].weight;
}

// What step 2 of fitLLSNormal learns about a view and step 3 needs to start its Gaussian fit. The
// sample pointers refer to records owned by the input samples.
struct ViewRecord
{
    const SampleRecord* peakSample = nullptr;
    float minSpacing = FLT_MAX;
    // Stays negative until an accepted sample far enough from the peak is found; the median then
    // stands in for it.
    float offPeakMax = -1.0f;
    float offPeakAngle = 0.0f;
    std::int32_t viewIndex = 0;
    Sequence saturated;
    LLSGap gap;

    // With a gap beside the peak the true maximum may lie between the samples, so the middle of
    // the gap is the better guess. Without one, peakSample must be set.
    float peakPosition() const
    {
        if (gap.missingCount != 0)
            return 0.5f * (angleOf(gap.sampleBefore) + angleOf(gap.sampleAfter));
        return angleOf(peakSample);
    }
};

void setDebugPixel(KELMIRO::utils::Texture<float>& image, long long x, long long y, float a, float b, float c)
{
    // Views or angles beyond the image are left out rather than written past it.
    if (x < 0 || y < 0 || static_cast<std::uint64_t>(x) >= image.width() ||
        static_cast<std::uint64_t>(y) >= image.height() || image.channels() < 3)
        return;
    image(x, y, 0, 0) = a;
    image(x, y, 0, 1) = b;
    image(x, y, 0, 2) = c;
}

// Two columns per unit of angle, starting at -90: 0 maps to column 180 and 45.3 to 270. The
// negated test also catches NaN, and the upper limit keeps the cast in range; the -1 is then
// ignored by setDebugPixel.
long long debugColumn(float angle)
{
    const float column = (angle + 90.0f) * 2.0f;
    if (!(column >= 0.0f) || column >= 1e9f)
        return -1;
    return static_cast<long long>(column);
}

float lengthOf(const float v[3])
{
    return std::sqrt(dot3(v, v));
}

} // namespace lls

// The amplitude is the area under the curve, not its height, which is amplitude * 0.3989 / sigma.
// An amplitude of 10 with sigma 2 peaks at about 1.99. Sigma must not be zero.
float GaussianLobe1D::evaluate(float x) const
{
    using namespace lls;
    const float d = (x - mu) / sigma;
    return amplitude * invSqrt2Pi / sigma * std::exp(-0.5f * d * d);
}

float evaluateGaussianMixture(const std::vector<GaussianLobe1D>& terms, float x)
{
    float sum = 0.0f;
    for (const GaussianLobe1D& t : terms)
        sum += t.evaluate(x);
    return sum;
}

// Closest points of two infinite lines, with s and t as signed positions along each. Both
// directions must be unit vectors, since the formulas take their squared lengths as 1. For the z
// axis and a line through (1, 0, 2) along y this gives s = 2, t = 0 and distance 1.
LineDistance lineToLineDistance(const LLSLine& line1, const LLSLine& line2)
{
    using namespace lls;
    float w0[3];
    for (int i = 0; i < 3; ++i)
        w0[i] = line1.point[i] - line2.point[i];
    const float b = dot3(line1.direction, line2.direction);
    const float d = dot3(line1.direction, w0);
    const float e = dot3(line2.direction, w0);
    const float denominator = 1.0f - b * b;
    // For nearly parallel lines the denominator vanishes, so s stays at 0 and t is the projection
    // of the first line's point onto the second line.
    float s = 0.0f;
    float t = e;
    if (denominator > FLT_EPSILON) {
        s = (b * e - d) / denominator;
        t = (e - b * d) / denominator;
    }
    float diff[3];
    for (int i = 0; i < 3; ++i)
        diff[i] = line1.point[i] + s * line1.direction[i] - line2.point[i] - t * line2.direction[i];
    return {lengthOf(diff), s, t};
}

// Two free parameters describe a unit normal with z never negative: (0.6, 0) gives (0.6, 0, 0.8).
// Outside the unit disc the point is pulled back to its rim, so (3, 4) becomes (0.6, 0.8, 0) and
// the minimizer can step there without a failing square root.
void normalFromParameters(float x, float y, float normal[3])
{
    const float q = 1.0f - x * x - y * y;
    normal[0] = x;
    normal[1] = y;
    if (q < 0.0f) {
        normal[2] = 0.0f;
        KELMIRO::utils::normalizeVector3(normal);
    } else {
        normal[2] = std::sqrt(q);
    }
}

// Keeps a pointer to the samples, so that vector must outlive the object. The bounds set here are
// wide defaults; the caller narrows them before encoding any parameters. Extra points come either
// from saturated samples or, when there are none, from the gap.
LLSGaussCostFunction::LLSGaussCostFunction(const std::vector<const SampleRecord*>* samples,
                                           std::uint64_t numGaussians, bool shareCentres, float peakValue,
                                           float gapPeakValue, const LLSGap& gap,
                                           const std::vector<const SampleRecord*>& saturated)
    : samples(samples),
      terms(numGaussians, GaussianLobe1D{1.0f, 0.0f, 1.0f}),
      lower(numGaussians, GaussianLobe1D{0.0f, -90.0f, 0.0f}),
      upper(numGaussians, GaussianLobe1D{lls::unbounded, 90.0f, lls::unbounded}),
      shareCentres(shareCentres),
      peakValue(peakValue),
      numGaussians(numGaussians)
{
    using namespace lls;
    if (saturated.empty()) {
        // Spreads the missing samples evenly over the gap. Between angles 10 and 16 with two
        // missing, d is 1/3 and 2/3 and the points land at 12 and 14, with weights blended the
        // same way. A count of zero skips the loop, so the gap's pointers are then not read.
        for (std::uint64_t i = 1; i <= gap.missingCount; ++i) {
            const float d = static_cast<float>(i) / static_cast<float>(gap.missingCount + 1);
            extraPoints.push_back({(1.0f - d) * angleOf(gap.sampleBefore) + d * angleOf(gap.sampleAfter),
                                   gapPeakValue,
                                   (1.0f - d) * weightOf(gap.sampleBefore) + d * weightOf(gap.sampleAfter)});
        }
        return;
    }
    // A saturated sample has no weight of its own: it borrows the weight of
    // the nearest weighted sample of the sweep, looking onwards first.
    for (const SampleRecord* s : saturated) {
        // Stays zero when the sweep has no weighted sample, and the extra point then adds nothing
        // to the cost.
        float weight = 0.0f;
        const auto at = std::find(samples->begin(), samples->end(), s);
        if (at != samples->end()) {
            const auto onwards = std::find_if(at + 1, samples->end(), [](auto r) { return weightOf(r) > 0.0f; });
            if (onwards != samples->end()) {
                weight = weightOf(*onwards);
            } else {
                for (auto back = at; back != samples->begin();) {
                    --back;
                    if (weightOf(*back) > 0.0f) {
                        weight = weightOf(*back);
                        break;
                    }
                }
            }
        }
        extraPoints.push_back({angleOf(s), valueOf(s), weight});
    }
}

// With shared centres and more than two terms only the first and last carry a centre, which makes
// 2n + 2 values: 8 for three terms.
int LLSGaussCostFunction::numParameters() const
{
    const auto n = static_cast<int>(numGaussians);
    if (shareCentres && numGaussians > 2)
        return 2 * n + 2;
    return 3 * n;
}

// One residual per sample and one per extra point. The caller compares this with the parameter
// count to choose a minimizer.
std::int64_t LLSGaussCostFunction::getNumBlocks() const
{
    return static_cast<std::int64_t>(samples->size() + extraPoints.size());
}

void LLSGaussCostFunction::getBlockResiduals(std::int64_t, float*) const
{
    throw std::runtime_error("Memory efficient variant not implemented");
}

// Turns the minimizer's unbounded values into terms within lower and upper. Each term reads
// centre, sigma, amplitude in that order, which differs from the field order of GaussianLobe1D;
// middle terms copy the first centre and read only two values. internalParameters must walk the
// values in the same order.
std::vector<GaussianLobe1D> LLSGaussCostFunction::decode(const float* p) const
{
    using namespace lls;
    using minimizer::toExternalParameter;
    std::vector<GaussianLobe1D> out(numGaussians);
    std::size_t k = 0;
    for (std::uint64_t i = 0; i < numGaussians; ++i) {
        GaussianLobe1D& t = out[i];
        const GaussianLobe1D& lo = lower[i];
        const GaussianLobe1D& hi = upper[i];
        if (i == 0 || i + 1 == numGaussians) {
            t.mu = toExternalParameter(p[k++], lo.mu, hi.mu, reflecting);
        } else {
            t.mu = out[0].mu;
        }
        t.sigma = toExternalParameter(p[k++], lo.sigma, hi.sigma, reflecting);
        t.amplitude = toExternalParameter(p[k++], lo.amplitude, hi.amplitude, reflecting);
    }
    return out;
}

// The inverse of decode, for the start values. Both use the current bounds, so these must be final
// before this call: changing them later would give the same numbers another meaning.
std::vector<float> LLSGaussCostFunction::internalParameters(const std::vector<GaussianLobe1D>& start) const
{
    using namespace lls;
    using minimizer::toInternalParameter;
    std::vector<float> p(static_cast<std::size_t>(numParameters()), 0.0f);
    std::size_t k = 0;
    for (std::uint64_t i = 0; i < numGaussians && i < start.size(); ++i) {
        const GaussianLobe1D& t = start[i];
        const GaussianLobe1D& lo = lower[i];
        const GaussianLobe1D& hi = upper[i];
        if (i == 0 || i + 1 == numGaussians)
            p[k++] = toInternalParameter(t.mu, lo.mu, hi.mu, reflecting);
        p[k++] = toInternalParameter(t.sigma, lo.sigma, hi.sigma, reflecting);
        p[k++] = toInternalParameter(t.amplitude, lo.amplitude, hi.amplitude, reflecting);
    }
    return p;
}

void LLSGaussCostFunction::setParameters(const float* parameters)
{
    terms = decode(parameters);
}

void LLSGaussCostFunction::getAllResiduals(float* residuals, int residualsPerBlock) const
{
    using namespace lls;
    // Punishes a mixture that shoots up between samples, where no residual would notice. With a
    // peak of 2 and a mixture value of 6 at the first centre, 6 / 3 doubles the sample residuals.
    // Up to 1.5 times the peak nothing changes, and extra points switch it off because there a
    // higher peak is expected.
    float factor = 1.0f;
    if (peakValue > 0.0f && extraPoints.empty() && !terms.empty())
        factor = std::clamp(evaluateGaussianMixture(terms, terms[0].mu) / (1.5f * peakValue), 1.0f, 10.0f);
    float* out = residuals;
    for (const SampleRecord* s : *samples) {
        *out = std::abs(evaluateGaussianMixture(terms, angleOf(s)) - valueOf(s)) * weightOf(s) * factor;
        out += residualsPerBlock;
    }
    // One-sided: the mixture may exceed the target freely but pays for falling short. With target
    // 5 and weight 1, a mixture value of 3 costs 2 and a value of 7 costs nothing.
    for (const ExtraPoint& e : extraPoints) {
        *out = std::max(0.0f, e.target - evaluateGaussianMixture(terms, e.angle)) * e.weight;
        out += residualsPerBlock;
    }
}

// Holds a pointer to the vector and reads its size on each call, so observations erased by the
// caller drop out of the next fit without a new object.
LLSNormalFitCostFunction::LLSNormalFitCostFunction(const std::vector<LLSViewObservation>* observations,
                                                   float lightLength)
    : observations(observations), lightLength(lightLength)
{
}

void LLSNormalFitCostFunction::setParameters(const float* parameters)
{
    normalFromParameters(parameters[0], parameters[1], normal);
}

std::int64_t LLSNormalFitCostFunction::getNumBlocks() const
{
    return static_cast<std::int64_t>(observations->size());
}

void LLSNormalFitCostFunction::getBlockResiduals(std::int64_t, float*) const
{
    throw std::runtime_error("Memory efficient variant not implemented");
}

namespace lls {

// Mirrors the view direction about the normal and measures how close that ray passes to the light
// line. The ray starts at the origin, so line points must be relative to the surface point. With
// normal (0, 0, 1), a view of (0.6, 0, 0.8) is mirrored to (-0.6, 0, 0.8).
LineDistance mirrorRayDistance(const float normal[3], const LLSViewObservation& o)
{
    LLSLine ray{};
    const float nd = dot3(normal, o.viewDirection);
    for (int i = 0; i < 3; ++i)
        ray.direction[i] = 2.0f * nd * normal[i] - o.viewDirection[i];
    LLSLine light{};
    std::copy_n(o.linePoint, 3, light.point);
    std::copy_n(o.lineDirection, 3, light.direction);
    return lineToLineDistance(ray, light);
}

} // namespace lls

void LLSNormalFitCostFunction::getAllResiduals(float* residuals, int residualsPerBlock) const
{
    using namespace lls;
    float* out = residuals;
    for (const LLSViewObservation& o : *observations) {
        const LineDistance d = mirrorRayDistance(normal, o);
        // A mirror ray meeting the line behind the surface is no solution;
        // neither is a meeting point off the ends of the light.
        float r = d.distance * o.weight * (d.s < 0.0f ? 100.0f : 1.0f);
        // The light covers positions 0 to lightLength on its line. With a length of 50, a meeting
        // point at 70 overshoots by 20 and triples the residual. A length of zero turns this off.
        if (lightLength > 0.0f)
            r *= 1.0f + 0.1f * std::abs(std::clamp(d.t, 0.0f, lightLength) - d.t);
        *out = r;
        out += residualsPerBlock;
    }
}

// The weighted mean distance without the penalties used for fitting, so it can be compared with
// maxError. It also leaves the normal set to p, which the later getAllResiduals call in
// fitLLSNormal relies on. The weights must not sum to zero; observations are kept only with a
// positive weight.
float LLSNormalFitCostFunction::meanLineDistance(const float* p)
{
    using namespace lls;
    setParameters(p);
    float sum = 0.0f;
    float total = 0.0f;
    for (const LLSViewObservation& o : *observations) {
        sum += o.weight * mirrorRayDistance(normal, o).distance;
        total += o.weight;
    }
    return sum / total;
}

namespace lls {

// Fits the normal from (0, 0); p receives the solution.
void minimizeNormal(LLSNormalFitCostFunction& costFunction, const LLSNormalFitOptions& options, float p[2])
{
    p[0] = 0.0f;
    p[1] = 0.0f;
    auto minimizer = minimizer::createNonlinearMinimizer<float>(2, &costFunction, 2, 1, nullptr, 0);
    float cost = 0.0f;
    minimizer->minimize(p, &cost, nullptr, options.tolerance, options.maxIterations);
}

void writeSweep(std::ostream& out, const Sequence& sequence)
{
    for (const SampleRecord* s : sequence)
        out << angleOf(s) << ' ' << valueOf(s) << ' ';
    out << '\n';
}

void writeTermValues(std::ostream& out, const Sequence& sequence, const GaussianLobe1D& term)
{
    for (const SampleRecord* s : sequence)
        out << term.evaluate(angleOf(s)) << ' ';
    out << '\n';
}

} // namespace lls

// Returns true only if the final error is below maxError. The early exits leave result untouched,
// while a false from the last line still leaves the best normal found in it.
bool fitLLSNormal(const BrdfInputSamples& samples, const LLSNormalFitOptions& options, LLSNormalFitResult& result,
                  const std::string& debugPath, KELMIRO::utils::Texture<float>& debugImage)
{
    using namespace lls;
    const bool debug = !debugPath.empty();
    std::ofstream debugFile;
    if (debug)
        debugFile.open(debugPath);
    // Without a Gaussian fit no peak is known and no view can be observed.
    if (!options.fitGaussians || options.numGaussians == 0)
        return false;
    // Chooses how a clipped highlight is handled: when set, through saturated samples, otherwise
    // through gaps in the sweep. A view therefore never has both.
    const bool sourceFlag = samples.getSourceFlag();
    const std::uint64_t N = options.numGaussians;

    // 1. Sweeps per view, ascending sweep angle.
    std::map<ViewKey, Sequence> views;
    const SampleRecord* r = samples.firstIntegralRecord();
    for (std::uint64_t i = 0; i < samples.numIntegralSamples(); ++i, r = r->next)
        if (r->numLights > 1)
            views[{r->view[0], r->view[1], r->view[2]}].push_back(r);
    for (auto& [key, sequence] : views)
        std::stable_sort(sequence.begin(), sequence.end(),
                         [](auto a, auto b) { return angleOf(a) < angleOf(b); });

    // 2. Peak and accepted samples per view.
    std::map<ViewKey, Sequence> acceptedViews;
    std::map<ViewKey, ViewRecord> records;
    // Counts rejected views too, so a debug image row always belongs to the same view; it starts
    // at -1 because it is raised before any view can be skipped.
    std::int32_t viewIndex = -1;
    for (const auto& [key, sequence] : views) {
        ++viewIndex;
        if (debug) {
            debugFile << "View " << key[0] << ' ' << key[1] << ' ' << key[2] << '\n';
            writeSweep(debugFile, sequence);
        }
        std::size_t peak = 0;
        float peakValue = 0.0f;
        float maxWeighted = 0.0f;
        for (std::size_t i = 0; i < sequence.size(); ++i) {
            // The strict comparison keeps the first of equal maxima. If no value is positive, peak
            // stays 0 and the view is rejected below.
            if (valueOf(sequence[i]) > peakValue) {
                peakValue = valueOf(sequence[i]);
                peak = i;
            }
            if (weightOf(sequence[i]) > 0.0f)
                maxWeighted = std::max(maxWeighted, valueOf(sequence[i]));
        }
        // A sample without weight that is brighter than all weighted ones. At either end of the
        // sweep it means the highlight may run on past the data, so the view is skipped.
        const auto isSaturatedSample = [&](const SampleRecord* s) {
            return !(weightOf(s) > 0.0f) && valueOf(s) > maxWeighted;
        };
        if (sourceFlag && (isSaturatedSample(sequence.front()) || isSaturatedSample(sequence.back())))
            continue;
        // The peak needs a neighbour on both sides to be located. This also ensures that at least
        // three samples are accepted below.
        if (peak == 0 || peak + 1 == sequence.size() || valueOf(sequence[peak]) < 0.1f)
            continue;

        ViewRecord record;
        record.viewIndex = viewIndex;
        record.peakSample = sequence[peak];
        const float peakAngle = angleOf(record.peakSample);
        // The entry is created only after the tests above, so acceptedViews and records hold the
        // same views.
        Sequence& accepted = acceptedViews[key];
        std::vector<LLSGap> gaps;
        float spacing = FLT_MAX;
        for (std::size_t i = 0; i < sequence.size(); ++i) {
            const SampleRecord* s = sequence[i];
            // The peak and its direct neighbours are kept even below the threshold, so the narrow
            // term has something to fit.
            const bool nearPeak = i + 1 >= peak && i <= peak + 1;
            if (!(valueOf(s) > options.valueThreshold) && !nearPeak)
                continue;
            if (!accepted.empty()) {
                const SampleRecord* previous = accepted.back();
                const float diff = angleOf(s) - angleOf(previous);
                record.minSpacing = std::min(record.minSpacing, diff);
                if (!sourceFlag) {
                    // Counts how many steps of the last regular spacing fit into the distance.
                    // With spacing 2 and a distance of 6, floor(3) - 1 finds two missing samples.
                    // The initial FLT_MAX yields -1, so the first positive distance simply sets
                    // the spacing. Samples dropped by the threshold count as missing as well.
                    const double missing = std::floor(static_cast<double>(diff) / spacing) - 1.0;
                    // Repeated angles give no spacing to measure gaps by.
                    if (missing > 0.0 && std::isfinite(missing))
                        gaps.push_back({previous, s, static_cast<std::uint64_t>(missing)});
                    else if (diff > 0.0f)
                        spacing = diff;
                }
            }
            if (sourceFlag && isSaturatedSample(s))
                record.saturated.push_back(s);
            if (std::abs(angleOf(s) - peakAngle) > 15.0f && valueOf(s) > record.offPeakMax) {
                record.offPeakMax = valueOf(s);
                record.offPeakAngle = angleOf(s);
            }
            accepted.push_back(s);
        }
        // Only a gap touching the peak sample can hide the real maximum; the first one found is
        // used. A gapPeakValue of zero turns this off.
        if (!sourceFlag && options.gapPeakValue != 0.0f) {
            for (const LLSGap& g : gaps) {
                if (g.sampleBefore == record.peakSample || g.sampleAfter == record.peakSample) {
                    record.gap = g;
                    break;
                }
            }
        }
        // No accepted sample lies more than 15 from the peak, so the median value, placed at the
        // peak, seeds the wide term.
        if (record.offPeakMax < 0.0f) {
            std::vector<float> values;
            for (const SampleRecord* s : accepted)
                values.push_back(valueOf(s));
            std::sort(values.begin(), values.end());
            record.offPeakMax = values[values.size() / 2];
            record.offPeakAngle = peakAngle;
        }
        records[key] = record;
    }

    // 3. Gaussian mixture per view; the narrowest term locates the peak.
    std::vector<LLSViewObservation> observations;
    Sequence offPeak;
    for (const auto& [key, accepted] : acceptedViews) {
        if (accepted.size() <= 2)
            continue;
        const ViewRecord& record = records[key];
        const float K = angleOf(accepted.front());
        const float J = angleOf(accepted.back());
        float M = valueOf(record.peakSample);
        // A negative gapPeakValue stands for the measured peak. With a gap, the expected height M
        // is raised to the configured value if that is larger: 3 measured and 10 configured gives
        // 10.
        float g = options.gapPeakValue;
        if (g < 0.0f || !record.saturated.empty())
            g = M;
        if (record.gap.missingCount != 0)
            M = std::max(M, g);
        // A Gaussian much narrower than the sample spacing could hide between two samples, so
        // sigma is kept to at least half the finest step.
        const float sigmaLo = std::max(record.minSpacing / 2.0f, options.sigmaMin);
        const float s0 = std::min(std::max(options.initialSigma, sigmaLo), options.sigmaMax);
        const float P = record.peakPosition();

        // The start mixture is built from the widest term to the narrowest, each put in front.
        // Dividing by 0.008865384, which is 0.3989423 / 45, turns a height into an amplitude for
        // sigma 45.
        std::vector<GaussianLobe1D> start;
        if (N > 1)
            start.push_back({45.0f, record.offPeakAngle, record.offPeakMax / 0.008865384f});
        // Checking N > 2 first keeps the unsigned N - 2 from being used after wrapping. A middle
        // term is 4m times as wide as s0 but gets an amplitude sized for s0, so it covers 1/(4m)
        // of the height still missing at P.
        for (std::uint64_t m = N - 2; N > 2 && m >= 1; --m) {
            const float amplitude = (M - evaluateGaussianMixture(start, P)) * s0 / invSqrt2Pi;
            start.insert(start.begin(), {4.0f * static_cast<float>(m) * s0, P, amplitude});
        }
        // The narrow term takes the rest, so the start mixture reaches M exactly at P. If the wide
        // term gives 2 of 10 there, a single middle term adds a quarter of 8 and this one the
        // remaining 6.
        start.insert(start.begin(), {s0, P, (M - evaluateGaussianMixture(start, P)) * s0 / invSqrt2Pi});

        LLSGaussCostFunction costFunction(&accepted, N, options.shareCentres, M, g, record.gap, record.saturated);
        // The terms may centre up to 5 beyond the sweep, but the wide last one up to half its
        // length. For a sweep from -40 to 60 that is -45 to 65 against -90 to 110. With a single
        // term the narrow bounds stay, since it is the highlight itself.
        const float h = (J - K) / 2.0f;
        for (std::uint64_t i = 0; i < N; ++i) {
            costFunction.lower[i] = {sigmaLo, K - 5.0f, 0.0f};
            costFunction.upper[i] = {i == 0 ? options.sigmaMax : unbounded, J + 5.0f, unbounded};
        }
        if (N > 1) {
            costFunction.lower[N - 1] = {20.0f, K - h, 0.0f};
            costFunction.upper[N - 1] = {unbounded, J + h, unbounded};
        }
        std::vector<float> x = costFunction.internalParameters(start);
        const int numParameters = costFunction.numParameters();
        // Levenberg-Marquardt cannot take fewer residuals than parameters
        // (a view fitted on its peak and two neighbours); the trust-region
        // method can.
        const int kind = costFunction.getNumBlocks() < numParameters ? 2 : 0;
        auto minimizer = minimizer::createNonlinearMinimizer<float>(2, &costFunction, numParameters, 1, nullptr, kind);
        float cost = 0.0f;
        const int status = minimizer->minimize(x.data(), &cost, nullptr, options.tolerance, options.maxIterations);
        const float gaussCost = minimizer->computeNormalizedCost(x.data(), nullptr);
        // Decodes the solution itself; the cost function's own terms hold whatever parameters were
        // set last. After sorting, the order no longer matches the parameter order.
        std::vector<GaussianLobe1D> fitted = costFunction.decode(x.data());
        std::stable_sort(fitted.begin(), fitted.end(), [](auto& a, auto& b) { return a.sigma < b.sigma; });
        const GaussianLobe1D narrow = fitted.front();

        if (debug) {
            debugFile << start.front().sigma << ' ' << start.front().mu << ' ' << start.front().amplitude << '\n';
            writeTermValues(debugFile, accepted, start.front());
            debugFile << narrow.mu << ' ' << narrow.sigma << ' ' << narrow.amplitude << ' ' << gaussCost << ' '
                      << status << '\n';
            writeTermValues(debugFile, accepted, narrow);
        }

        float e = 0.0f;
        // A peak that stays too wide does not pin down a mirror direction, so such a view gives
        // neither an observation nor diffuse samples.
        if (narrow.sigma > 0.0f && narrow.sigma < options.acceptSigmaMax) {
            LLSViewObservation o;
            std::copy(key.begin(), key.end(), o.viewDirection);
            o.gaussCost = gaussCost;
            o.peakValue = M;
            for (const GaussianLobe1D& t : fitted) {
                o.widths.push_back(t.sigma);
                o.amplitudes.push_back(t.amplitude);
            }
            // The light position at the peak sample is the fallback. If the fitted centre lies
            // within the sweep it is replaced by a blend of the two samples around it: a centre of
            // 11 between 10 and 14 gives e = 0.25. Equal angles give e = 0 instead of a division
            // by zero.
            std::copy_n(record.peakSample->areaOrigin, 3, o.linePoint);
            std::copy_n(record.peakSample->areaExtent, 3, o.lineDirection);
            if (narrow.mu >= K && narrow.mu <= J) {
                for (std::size_t i = 0; i + 1 < accepted.size(); ++i) {
                    const float a0 = angleOf(accepted[i]);
                    const float a1 = angleOf(accepted[i + 1]);
                    if (a0 <= narrow.mu && narrow.mu <= a1) {
                        e = a1 > a0 ? (narrow.mu - a0) / (a1 - a0) : 0.0f;
                        for (int c = 0; c < 3; ++c) {
                            o.linePoint[c] = (1.0f - e) * accepted[i]->areaOrigin[c] + e * accepted[i + 1]->areaOrigin[c];
                            o.lineDirection[c] =
                                (1.0f - e) * accepted[i]->areaExtent[c] + e * accepted[i + 1]->areaExtent[c];
                        }
                        break;
                    }
                }
            }
            // lineToLineDistance needs a unit direction, and positions along the light are then in
            // units of length.
            normalizeInPlace(o.lineDirection);
            // With extra points the fitted height is only held from below, so the expected height
            // M is used instead.
            const float H = (!record.saturated.empty() || record.gap.missingCount != 0)
                                ? M
                                : evaluateGaussianMixture(fitted, narrow.mu);
            // The weight is full at 35 and falls to zero at -10 and 80. A centre at 57.5 gives u =
            // 0.5 and keeps three quarters of it. Views with no weight left are dropped.
            const float u = (narrow.mu - 35.0f) / 45.0f;
            o.weight = H * (1.0f - std::min(u * u, 1.0f));
            if (o.weight > 0.0f)
                observations.push_back(std::move(o));
            // Samples more than four sigmas from the highlight are taken as diffuse. With a single
            // term none are collected, and the albedo ends up 0.
            if (N > 1)
                for (const SampleRecord* s : accepted)
                    if (angleOf(s) < narrow.mu - 4.0f * narrow.sigma || angleOf(s) > narrow.mu + 4.0f * narrow.sigma)
                        offPeak.push_back(s);
        }

        if (debug) {
            // Two rows per view: measured values above, the narrow term below. The fit figures go
            // into the first two pixels last, so they overwrite any sample there.
            const long long row = 2LL * record.viewIndex;
            for (const SampleRecord* s : accepted) {
                const long long column = debugColumn(angleOf(s));
                const float v = valueOf(s);
                const float m = narrow.evaluate(angleOf(s));
                setDebugPixel(debugImage, column, row, v, v, v);
                setDebugPixel(debugImage, column, row + 1, m, m, m);
            }
            const float polar = std::acos(std::clamp(key[2], -1.0f, 1.0f)) * 57.29578f;
            setDebugPixel(debugImage, 0, row, 0.0f, gaussCost, gaussCost);
            setDebugPixel(debugImage, 1, row, narrow.mu, e, polar);
        }
    }

    // 4. and 5. Enough views, seen from different azimuths.
    if (observations.size() < options.minObservations || observations.empty())
        return false;
    if (options.minAzimuthSpread > 0.0f) {
        bool spread = false;
        for (std::size_t i = 1; i < observations.size() && !spread; ++i) {
            const float ai = std::atan2(observations[i].viewDirection[1], observations[i].viewDirection[0]);
            for (std::size_t j = 0; j < i && !spread; ++j) {
                const float aj = std::atan2(observations[j].viewDirection[1], observations[j].viewDirection[0]);
                // Azimuths wrap around: 170 and -170 degrees differ by 340, which becomes 20. One
                // pair far enough apart is enough, and a single observation never passes.
                float delta = std::abs(ai - aj);
                if (delta > 3.1415927f)
                    delta = 2.0f * 3.1415927f - delta;
                spread = delta > options.minAzimuthSpread;
            }
        }
        if (!spread)
            return false;
    }

    // 6. The normal whose mirror rays meet the light lines.
    const SampleRecord* firstOfFirstView = acceptedViews.begin()->second.front();
    const float lightLength = lengthOf(firstOfFirstView->areaExtent);
    // The cost function points at this copy, which step 8 shrinks, while observations stays
    // complete for the mean Gaussian cost.
    std::vector<LLSViewObservation> working = observations;
    LLSNormalFitCostFunction costFunction(&working, lightLength);
    float p[2];
    minimizeNormal(costFunction, options, p);
    float error = costFunction.meanLineDistance(p);
    result.error = error;
    result.observations = working;
    normalFromParameters(p[0], p[1], result.normal);

    // 7. Diffuse albedo from the samples away from the peaks.
    double sum = 0.0;
    double total = 0.0;
    // Inverts Lambert's law: the value divided by the weighted mean cosine of the lights above the
    // horizon, times pi. A value of 0.08 at a mean cosine of 0.5 gives about 0.5. The normal is
    // the one fitted to all observations; step 8 does not repeat this.
    for (const SampleRecord* s : offPeak) {
        float a = 0.0f;
        float b = 0.0f;
        for (std::uint32_t l = 0; l < s->numLights; ++l) {
            const SampleLightEntry& light = s->lights()[l];
            const float cosine = dot3(result.normal, light.direction);
            if (cosine > 0.0f) {
                a += light.weight;
                b += light.weight * cosine;
            }
        }
        if (b > 1e-5f) {
            sum += weightOf(s) * valueOf(s) * a / b;
            total += weightOf(s);
        }
    }
    result.albedo = total > 1e-5 ? static_cast<float>(3.141592653589793 * sum / total) : 0.0f;
    float gaussCostSum = 0.0f;
    for (const LLSViewObservation& o : observations)
        gaussCostSum += o.gaussCost;
    result.meanGaussCost = gaussCostSum / static_cast<float>(observations.size());

    // 8. Drop the worst observation while the error is too large.
    while (error > options.maxError && working.size() > options.minObservations) {
        std::vector<float> residuals(working.size());
        // Picks the worst by the penalised residual at the normal of the latest fit, which need
        // not be the one in result.
        costFunction.getAllResiduals(residuals.data(), 1);
        const auto worst = std::max_element(residuals.begin(), residuals.end()) - residuals.begin();
        working.erase(working.begin() + worst);
        minimizeNormal(costFunction, options, p);
        const float newError = costFunction.meanLineDistance(p);
        if (newError < error) {
            error = newError;
            result.error = error;
            result.observations = working;
            normalFromParameters(p[0], p[1], result.normal);
        }
    }
    // An error exactly equal to maxError ends the loop but still returns false, and so does NaN.
    return error < options.maxError;
}

} // namespace KELMIRO::fitting::brdffitting
