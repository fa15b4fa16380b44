/*
 * Scores how well a roughness explains measured edge profiles, by blurring simulated ones with the
 * sideways shift of light refracted through sampled microfacets. The constructor draws a fixed set
 * of lobe samples; setParameters turns them into normals and then into one shift per profile and
 * normal, which the error and convolution methods read. Until that has happened the shifts are
 * zero and the model stays unblurred. Positions and values are read live from the caller's list,
 * but a changed thickness or angle takes effect at the next setRoughness.
 */
#include "translucency/LobeErrorFn.h"

#include "translucency/ErrorMetric.h"
#include "translucency/Optics.h"
#include "translucency/SampleGenerator.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace KELMIRO::translucency {

void EdgeProfile::smoothModelValues(double sigma)
{
    const std::size_t n = positions.size();
    // Results go to a separate vector because later positions still need the old values.
    std::vector<double> smoothed(n);
    for (std::size_t i = 0; i < n; ++i) {
        double sum = 0.0;
        double weightSum = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            const double d = (positions[j] - positions[i]) / sigma;
            const double w = std::exp(-0.5 * d * d);
            sum += w * modelValues[j];
            weightSum += w;
        }
        // The term j == i weighs 1, so the divisor is at least 1. Dividing by it keeps a constant
        // profile constant up to its ends.
        smoothed[i] = sum / weightSum;
    }
    modelValues = std::move(smoothed);
}

void EdgeProfile::writeEdgeProfile(const std::filesystem::path& path) const
{
    std::ofstream file(path);
    if (!file) {
        throw std::runtime_error("Cannot open file " + path.string());
    }
    file << incidenceAngle << '\n' << thickness << '\n' << positions.size() << '\n';
    for (std::size_t i = 0; i < positions.size(); ++i) {
        file << positions[i] << ' ' << measuredValues[i] << ' ' << modelValues[i] << '\n';
    }
}

// Keeps the address of the list, not a copy, so the list must outlive this object. In the
// initialisers `profiles` means the parameter, not the pointer member.
LobeErrorFn::LobeErrorFn(const std::vector<EdgeProfile>& profiles,
                         float ior,
                         std::shared_ptr<const Metric> metric,
                         int accumulationType,
                         double compensation)
    : ior(ior)
    , profiles(&profiles)
    , compensation(compensation)
    , metric(std::move(metric))
    , accumulationType(accumulationType)
    , lobeSamples(sampleCount)
    , normals(sampleCount, Vec3::Zero())
    , offsets(profiles.size(), std::vector<double>(sampleCount, 0.0))
{
    // Unscrambled, so every fit blurs with the same lobe sample.
    HaltonSampleGenerator generator(false);
    generator.init(2, 1, 1, 0);
    for (auto& sample : lobeSamples) {
        double values[2];
        generator.beginPath(0).nextValues(2, values);
        sample = {values[0], values[1]};
    }
}

void LobeErrorFn::setParameters(const double* parameters)
{
    roughness = std::abs(parameters[0]) > minRoughness ? std::abs(parameters[0]) : minRoughness;
    setRoughness(roughness);
}

void LobeErrorFn::getParameters(double* parameters)
{
    parameters[0] = startRoughness;
}

// Leaves the `roughness` member alone, so the penalty in evaluate follows the last setParameters.
void LobeErrorFn::setRoughness(double alpha)
{
    const double alpha2 = alpha * alpha;
    for (int k = 0; k < sampleCount; ++k) {
        const auto [u, v] = lobeSamples[static_cast<std::size_t>(k)];
        // Inverts the GGX distribution: u = 0 gives an upright normal, larger u a steeper facet.
        // For alpha 0.3 and u = 0.5, cos2 = 0.5 / 0.545 = 0.917, a tilt of about 17 degrees.
        const double cos2 = (1.0 - u) / ((alpha2 - 1.0) * u + 1.0);
        const double theta = std::acos(std::sqrt(cos2));
        const double phi = 2.0 * std::numbers::pi * v;
        normals[static_cast<std::size_t>(k)] =
            Vec3(std::cos(phi) * std::sin(theta), std::sin(phi) * std::sin(theta), std::max(0.0, std::cos(theta)));
    }
    for (std::size_t r = 0; r < offsets.size(); ++r) {
        const EdgeProfile& profile = (*profiles)[r];
        const Vec3 incoming(-std::sin(profile.incidenceAngle), 0.0, -std::cos(profile.incidenceAngle));
        std::vector<double>& profileOffsets = offsets[r];
        for (int k = 0; k < sampleCount; ++k) {
            Vec3 t;
            if (refractDirection(normals[static_cast<std::size_t>(k)], incoming, ior, 1.0f, t)) {
                profileOffsets[static_cast<std::size_t>(k)] = std::numeric_limits<double>::quiet_NaN();
            } else {
                // Height times the slope of the refracted ray. Light heading down has a negative
                // z, so the sign is opposite to t.x: t.x 0.3, t.z -0.9 and thickness 2 give -0.67
                // before compensation.
                profileOffsets[static_cast<std::size_t>(k)] = t.x() * profile.thickness / t.z() * compensation;
            }
        }
    }
}

// Mean of the linearly interpolated model at the position plus each finite shift. Needs a
// non-empty profile with ascending positions.
double LobeErrorFn::blurredModelValue(const EdgeProfile& profile,
                                      const std::vector<double>& profileOffsets,
                                      double position) const
{
    const std::vector<double>& xs = profile.positions;
    const std::vector<double>& ys = profile.modelValues;
    const double first = xs.front();
    const double last = xs.back();
    double sum = 0.0;
    int count = 0;
    for (const double offset : profileOffsets) {
        if (!std::isfinite(offset)) {
            continue;
        }
        const double e = position + offset;
        ++count;
        if (first >= e) {
            sum += ys.front();
        } else if (e >= last) {
            sum += ys.back();
        } else {
            // Here first < e < last, so j is at least 1 and in range, and xs[j - 1] < e <= xs[j]
            // keeps the divisor positive. For positions 0, 1, 2 and so on, e = 4.25 gives j = 5
            // and w = 0.25.
            const std::size_t j = static_cast<std::size_t>(std::lower_bound(xs.begin(), xs.end(), e) - xs.begin());
            const double w = (e - xs[j - 1]) / (xs[j] - xs[j - 1]);
            sum += (1.0 - w) * ys[j - 1] + w * ys[j];
        }
    }
    // With no finite shift left the result is 0 instead of 0 / 0.
    return count > 0 ? sum / count : 0.0;
}

double LobeErrorFn::profileError(std::size_t r) const
{
    const EdgeProfile& profile = (*profiles)[r];
    const std::size_t n = profile.positions.size();
    double err = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        err += metric->error(profile.measuredValues[i], blurredModelValue(profile, offsets[r], profile.positions[i]));
    }
    return err / static_cast<double>(n);
}

EdgeProfile LobeErrorFn::convolvedProfile(std::size_t r) const
{
    EdgeProfile result = (*profiles)[r];
    for (std::size_t i = 0; i < result.positions.size(); ++i) {
        result.modelValues[i] = blurredModelValue((*profiles)[r], offsets[r], result.positions[i]);
    }
    return result;
}

double LobeErrorFn::evaluate()
{
    ErrorAccumulator accumulator(accumulationType);
    for (std::size_t r = 0; r < offsets.size(); ++r) {
        accumulator.add(profileError(r), 1.0);
    }
    double e = accumulator.result();
    if (roughness > maxRoughness) {
        // The square starts with value and slope zero at maxRoughness, so the penalty sets in
        // without a jump: roughness 6 against 5 adds 1.
        e += (roughness - maxRoughness) * (roughness - maxRoughness);
    }
    return e;
}

} // namespace KELMIRO::translucency
