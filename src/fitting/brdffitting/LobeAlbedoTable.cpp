/*
 * Integrates a GGX lobe over light directions numerically and condenses the results into a small
 * table over roughness. Each hemisphere integral is a ratio of two sums over the same samples, one
 * with Fresnel and one without, with a lower limit on the divisor. The table builder evaluates
 * such an integral at both ends and the middle of a roughness range and stores the ends plus a
 * curvature, from which `valueAt` rebuilds the quadratic. For steep views it stores a second
 * triple from an integral taken at a 90° view. The public functions differ only in the shadowing
 * term and in whether Fresnel is divided by F0.
 */
#include "fitting/brdffitting/LobeAlbedoTable.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace KELMIRO::fitting::brdffitting {

namespace {

constexpr double fiveDegrees = 0.08726646259971647;
constexpr double seventyFiveDegrees = 1.3089969389957472;
// Squared half-vector z from which the distribution is taken as its peak value 1. This avoids 0 /
// 0 for a perfectly smooth lobe, where both α² and 1 − z² vanish.
constexpr double flatHalfZ2 = 0.9999998807907104;
const double smallestNormal = std::numeric_limits<float>::min();

struct Terms
{
    double fresnel;
    double distribution;
};

// Fresnel (for the cosine between view and half vector) and the
// distribution scaled by πα², so that its peak is 1.
Terms halfVectorTerms(const Eigen::Vector3d& light, const Eigen::Vector3d& view, double fresnelCos, double f0,
                      double alpha2, const Eigen::Vector3d& half)
{
    const double base = 1.0 - fresnelCos;
    // Rounding can push the cosine slightly above 1 and make `base` negative; the clamp keeps the
    // Fresnel value within 0 to 1.
    const double f = std::clamp(f0 + (1.0 - f0) * base * base * base * base * base, 0.0, 1.0);
    const double hz2 = half.z() * half.z();
    double d = 1.0;
    if (hz2 < flatHalfZ2) {
        // The ratio is 1 at the normal and falls away from it: α² = 0.09 and z² = 0.5 give 0.09 /
        // 0.545 = 0.165, and a distribution of 0.027.
        const double r = alpha2 / (hz2 * alpha2 + (1.0 - hz2));
        d = r * r;
    }
    return {f, d};
}

Eigen::Vector3d halfVector(const Eigen::Vector3d& light, const Eigen::Vector3d& view)
{
    const Eigen::Vector3d sum = light + view;
    const double length = sum.norm();
    // Exactly opposite directions have no half vector; the normal is returned instead of dividing
    // by zero.
    return length > 0.0 ? Eigen::Vector3d(sum / length) : Eigen::Vector3d(0.0, 0.0, 1.0);
}

// Half of the usual Smith G1, since the factor 2 is left out of the numerator. For a smooth lobe
// the expression tends to c / (c + c), hence the constant 0.5, which also avoids 0 / 0 at a
// grazing cosine.
double smithG1(double cosTheta, double alpha2)
{
    if (!(alpha2 > smallestNormal))
        return 0.5;
    return cosTheta / (std::sqrt(cosTheta * cosTheta * (1.0 - alpha2) + alpha2) + cosTheta);
}

// The value Σv reaches when a lobe with Fresnel 1 reflects all the light it receives. It carries
// the same πα² factor as the scaled distribution and must change together with it.
double smithFloor(double vz, double alpha2)
{
    return (std::sqrt(vz * vz * (1.0 - alpha2) + alpha2) + vz) * alpha2 * std::numbers::pi;
}

// Calls visit(light, weight) for every sample of the ring layout.
template <class Visit> void forEachSample(double step, Visit&& visit)
{
    const int n = lobeAlbedoRingCount(step);
    const double width = (std::numbers::pi / 2.0) / n;
    double previous = 0.0;
    for (int i = 0; i <= n; ++i) {
        const double theta = i * width;
        // Ring i reaches half a width to either side of its centre, with the pole and the horizon
        // ring cut to half. The ring weights telescope to 1, so all sample weights together give
        // the hemisphere's 2π.
        const double upper = i < n ? 1.0 - std::cos((i + 0.5) * width) : 1.0;
        const double ringWeight = upper - previous;
        previous = upper;
        // The sample count is a multiple of 4 that keeps the arc between neighbours within the
        // step. At a 1° step the 45° ring needs 63.6 per quadrant, rounded up to 64, so 256
        // samples.
        const int m = i == 0 ? 1 : 4 * static_cast<int>(std::ceil(std::sin(theta) * (std::numbers::pi / 2.0) / step));
        const double weight = ringWeight * 2.0 * std::numbers::pi / m;
        const double s = std::sin(theta);
        const double c = std::cos(theta);
        for (int k = 0; k < m; ++k) {
            const double phi = 2.0 * std::numbers::pi * k / m;
            visit(Eigen::Vector3d(s * std::cos(phi), s * std::sin(phi), c), weight);
        }
    }
}

enum class Shadowing { Smith, Visibility };

float hemisphereIntegral(double step, const Eigen::Vector3d& view, float f0, float alpha, Shadowing shadowing,
                         bool byF0)
{
    const double a2 = double(alpha) * double(alpha);
    double sumU = 0.0;
    double sumV = 0.0;
    forEachSample(step, [&](const Eigen::Vector3d& light, double weight) {
        const Eigen::Vector3d h = halfVector(light, view);
        const Terms t = halfVectorTerms(light, view, view.dot(h), f0, a2, h);
        const double shadow
            = shadowing == Shadowing::Smith ? smithG1(light.z(), a2) : visibilityTerm(float(a2), view, light);
        const double v = shadow * t.distribution;
        // The division requires a nonzero `f0`; it applies to the numerator alone, so results can
        // exceed 1.
        const double u = byF0 ? t.fresnel * v / f0 : t.fresnel * v;
        sumU += u * weight;
        sumV += v * weight;
    });
    // A smooth lobe has no contribution unless a sample hits the mirror direction; returning 0
    // then avoids 0 / 0, as the floor is 0 too.
    if (!(sumV > 0.0))
        return 0.0f;
    // Below the floor the lobe loses energy, and dividing by the floor keeps that loss in the
    // result. Above it, dividing by Σv stops quadrature error from adding energy.
    const double floor = shadowing == Shadowing::Smith ? smithFloor(view.z(), a2) : 4.0 * view.z() * a2 * std::numbers::pi;
    return static_cast<float>(sumU / std::max(sumV, floor));
}

// Evaluates each ring only at azimuth 0, in the plane of the 90° view, and lets that value stand
// for the whole ring. The actual `view` enters only through the blend at the end.
float grazingIntegral(double step, const Eigen::Vector3d& view, float f0, float alpha, bool byF0)
{
    const double a2 = double(alpha) * double(alpha);
    const Eigen::Vector3d grazingView(1.0, 0.0, 0.0);
    const int n = lobeAlbedoRingCount(step);
    const double width = (std::numbers::pi / 2.0) / n;
    double previous = 0.0;
    double sum = 0.0;
    for (int i = 0; i <= n; ++i) {
        const double theta = i * width;
        const double upper = i < n ? 1.0 - std::cos((i + 0.5) * width) : 1.0;
        const double ringWeight = upper - previous;
        previous = upper;
        const Eigen::Vector3d light(std::sin(theta), 0.0, std::cos(theta));
        const Eigen::Vector3d h = halfVector(light, grazingView);
        const Terms t = halfVectorTerms(light, grazingView, h.x(), f0, a2, h);
        const double g = t.fresnel * t.distribution * smithG1(light.z(), a2);
        sum += 2.0 * std::numbers::pi * ringWeight * (byF0 ? g / f0 : g);
    }
    // The blend towards the 90° view: 1 there, 0 at 75° and above.
    const double top = 1.0 / alpha;
    const double c75 = std::cos(seventyFiveDegrees);
    const double at75 = 1.0 / (std::sqrt(c75 * c75 * (1.0 - a2) + a2) + c75);
    const double x = 1.0 / (std::sqrt(view.z() * view.z() * (1.0 - a2) + a2) + view.z());
    // For α = 0.3 the blend runs from 1.545 at 75° to 3.333 at 90°; a view at 82° gives 2.140 and
    // so a factor of about 0.33.
    const double q = std::max(0.0, (x - at75) / (top - at75));
    return static_cast<float>(q * sum / (a2 * std::numbers::pi));
}

using Integral = float (*)(double, const Eigen::Vector3d&, float, float);

float buildTable(LobeAlbedoTable& table, const Eigen::Vector3d& view, float f0, std::array<float, 2> range,
                 bool grazingOption, Integral smith, Integral visibility, Integral grazing)
{
    const auto [low, high] = range;
    // The small margin below cos 75° keeps a view at exactly 75° from counting as grazing through
    // rounding. Without a grazing part the grazing fields keep whatever they held, so readers must
    // check `hasGrazing` first.
    table.hasGrazing = grazingOption && high > 0.1f && view.z() < std::cos(seventyFiveDegrees) - std::ldexp(1.0, -23);
    // The low end has the narrowest lobe, so it sets the step for all three evaluations: one
    // degree up to 0.15, two degrees at 0.3.
    const double step = std::max(low / 0.15, 1.0) * std::numbers::pi / 180.0;
    const Integral main = grazingOption ? smith : visibility;
    const float middle = 0.5f * (low + high);
    table.atLow = main(step, view, f0, low);
    table.atHigh = main(step, view, f0, high);
    const float mid = main(step, view, f0, middle);
    // Chosen so that the quadratic meets the middle value: ends 0.2 and 0.4 with a middle of 0.35
    // give −0.2, and `valueAt` adds −0.25 · −0.2 = 0.05 to the mean 0.3.
    table.curvature = -4.0f * (mid - 0.5f * (table.atLow + table.atHigh));
    if (table.hasGrazing) {
        table.grazingLow = grazing(step, view, f0, low);
        table.grazingHigh = grazing(step, view, f0, high);
        const float grazingMid = grazing(step, view, f0, middle);
        table.grazingCurvature = -4.0f * (grazingMid - 0.5f * (table.grazingLow + table.grazingHigh));
    }
    return mid;
}

} // namespace

int lobeAlbedoRingCount(double step)
{
    // Divides 5° into whole parts no wider than the step: 2° gives ceil(2.5) = 3 parts and 54
    // rings. Steps of 5° or more all give 18.
    return 18 * static_cast<int>(std::ceil(fiveDegrees / step));
}

double visibilityTerm(float alpha2, const Eigen::Vector3d& view, const Eigen::Vector3d& light)
{
    if (!(alpha2 > std::numeric_limits<float>::min()))
        return 1.0;
    // This is tan² of the polar angle; the lower limit of 0 absorbs a z that rounding has pushed
    // above 1.
    const auto tangent2 = [](double z) { return std::max(1.0 / (z * z) - 1.0, 0.0); };
    return 2.0 / (std::sqrt(alpha2 * tangent2(light.z()) + 1.0) + std::sqrt(alpha2 * tangent2(view.z()) + 1.0));
}

float lobeAlbedoSmith(double step, const Eigen::Vector3d& view, float f0, float alpha)
{
    return hemisphereIntegral(step, view, f0, alpha, Shadowing::Smith, true);
}

float lobeAlbedoSmithPlain(double step, const Eigen::Vector3d& view, float f0, float alpha)
{
    return hemisphereIntegral(step, view, f0, alpha, Shadowing::Smith, false);
}

float lobeAlbedoVisibility(double step, const Eigen::Vector3d& view, float f0, float alpha)
{
    return hemisphereIntegral(step, view, f0, alpha, Shadowing::Visibility, true);
}

float lobeAlbedoVisibilityPlain(double step, const Eigen::Vector3d& view, float f0, float alpha)
{
    return hemisphereIntegral(step, view, f0, alpha, Shadowing::Visibility, false);
}

float lobeAlbedoGrazing(double step, const Eigen::Vector3d& view, float f0, float alpha)
{
    return grazingIntegral(step, view, f0, alpha, true);
}

float lobeAlbedoGrazingPlain(double step, const Eigen::Vector3d& view, float f0, float alpha)
{
    return grazingIntegral(step, view, f0, alpha, false);
}

// The main and grazing functions passed on must share one normalisation, because both parts end up
// in the same table.
float buildLobeAlbedoTable(LobeAlbedoTable& table, const Eigen::Vector3d& view, float f0, std::array<float, 2> range,
                           bool grazingOption)
{
    return buildTable(table, view, f0, range, grazingOption, lobeAlbedoSmith, lobeAlbedoVisibility, lobeAlbedoGrazing);
}

float buildLobeAlbedoTablePlain(LobeAlbedoTable& table, const Eigen::Vector3d& view, float f0,
                                std::array<float, 2> range, bool grazingOption)
{
    return buildTable(table, view, f0, range, grazingOption, lobeAlbedoSmithPlain, lobeAlbedoVisibilityPlain,
                      lobeAlbedoGrazingPlain);
}

float LobeAlbedoTable::valueAt(Part part, float x, std::array<float, 2> range) const
{
    const float a = part == Part::Main ? atLow : grazingLow;
    const float b = part == Part::Main ? atHigh : grazingHigh;
    const float k = part == Part::Main ? curvature : grazingCurvature;
    const float span = range[1] - range[0];
    // A range without width has no position inside it, so the middle is used, avoiding a division
    // by zero.
    const float c = span <= std::numeric_limits<float>::min() ? 0.5f : (x - range[0]) / span;
    const float g = (1.0f - c) * a + c * b + ((c - 0.5f) * (c - 0.5f) - 0.25f) * k;
    // A middle value outside the two ends is cut back to the nearer end, and so is any
    // extrapolation for an x outside the range.
    return std::clamp(g, std::min(a, b), std::max(a, b));
}

} // namespace KELMIRO::fitting::brdffitting
