/*
 * Divides the polar angles inside a slab into 26 bands and derives each band's cosine, solid angle
 * and surface reflectance. The constructor first fixes the band edges, then the inside bands, then
 * their outside counterparts by refracting the same edges back out, and finally the reflectances,
 * which need the solid angles. The quadrature helpers are free functions, so they can be used and
 * tested without a channel set.
 */
#include "multiflux/Channels.h"

#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace KELMIRO::multiflux {

namespace {

constexpr double channelsPi = 3.141592653589793;
constexpr double channelsTwoPi = 6.283185307179586;
constexpr std::size_t channelsInside = 26;
constexpr std::size_t channelsHalf = 13;

// Outside angles whose inside images are the first nine boundaries:
// 0, 5, about 23.4895, 40, 50, about 67.9406, 81.847, 86.4718 and 90 degrees.
constexpr std::array<double, 9> refractedOutsideAngles = {
    0.0,
    0.08726646259971647,
    0.40996911464720803,
    0.6981317007977318,
    0.8726646259971648,
    1.1857871657804595,
    1.4284996328797988,
    1.5092176201260328,
    1.5707963267948966,
};

// Fixed inside boundaries beyond any critical angle of n > 1.269:
// 52, 63, 73, 82, 90, 98, 107, 117 and 128 degrees.
constexpr std::array<double, 9> fixedInsideAngles = {
    0.9075712110370514,
    1.0995574287564276,
    1.2740903539558606,
    1.4311699866353502,
    1.5707963267948966,
    1.710422666954443,
    1.8675022996339325,
    2.0420352248333655,
    2.234021442552742,
};

// Snell's law from outside into the medium: sin t = sin alpha / n.
double refractIntoMedium(double alpha, double n)
{
    // Works on cosines: with alpha = 30 degrees and n = 1.5, b = 1 - 0.25 / 2.25 = 0.889, which
    // gives 19.47 degrees. A NaN index passes through to the result, where the constructor's edge
    // comparison catches it.
    const double c = std::cos(alpha);
    const double b = 1.0 - (1.0 - c * c) / (n * n);
    return b <= 0.0 ? std::acos(0.0) : std::acos(std::sqrt(b));
}

// The outside angle of an inside angle t; c < 0 means total reflection.
double refractOutOfMedium(double t, double n, bool& totallyReflected)
{
    // At t = 60 degrees and n = 1.5, c = 1 - 2.25 * 0.75 = -0.69, so the ray is totally reflected
    // and the angle is held at 90 degrees instead of taking the root of a negative number.
    const double ct = std::cos(t);
    const double c = 1.0 - n * n * (1.0 - ct * ct);
    totallyReflected = c < 0.0;
    return c < 0.0 ? std::acos(0.0) : std::acos(std::sqrt(c));
}

void setChannelBand(Channel& channel, double lower, double upper)
{
    channel.lowerAngle = lower;
    channel.upperAngle = upper;
    // The mean of the edge cosines is also the exact solid-angle-weighted mean over the band. For
    // 0 to 60 degrees it is 0.75, so the centre is 41.4 degrees, not 30.
    channel.meanCosine = (std::cos(lower) + std::cos(upper)) / 2.0;
    channel.centerAngle = std::acos(channel.meanCosine);
    channel.solidAngle = coneSolidAngle(lower, upper);
}

} // namespace

Channels::Channels(double n)
    : refractiveIndex(n), insideChannels(channelsInside), outsideChannels(channelsHalf)
{
    // The 27 edges are laid out as 0 to 8 refracted, 9 to 17 fixed and 18 to 26 mirrored. Edge 13
    // is 90 degrees, which separates downward from upward channels.
    std::array<double, channelsInside + 1> t {};
    for (std::size_t k = 0; k < refractedOutsideAngles.size(); ++k)
        t[k] = refractIntoMedium(refractedOutsideAngles[k], n);
    for (std::size_t k = 0; k < fixedInsideAngles.size(); ++k)
        t[9 + k] = fixedInsideAngles[k];
    // Below n of about 1.269 the critical angle passes the fixed 52 degree
    // edge: channels 8 and 17 would get reversed bounds and a negative solid
    // angle, and the engine would return unphysical fluxes.
    if (!(t[8] < t[9])) {
        char text[32];
        // Writes the shortest text that reads back as the same number, without a terminating zero,
        // so the string is built from the pointer pair.
        const auto end = std::to_chars(text, text + sizeof text, n).ptr;
        throw std::invalid_argument("Refractive index " + std::string(text, end)
                                    + " is too low for the multi-flux channels: they need an index above 1.269");
    }
    // Reflects the refracted edges about 90 degrees: edge 18 is pi minus edge 8, and edge 26 is pi
    // minus 0.
    for (std::size_t m = 0; m <= 8; ++m)
        t[18 + m] = channelsPi - t[8 - m];

    for (std::size_t j = 0; j < channelsInside; ++j) {
        Channel& channel = insideChannels[j];
        setChannelBand(channel, t[j], t[j + 1]);
        channel.mirror = channelsInside - 1 - j;
    }

    for (std::size_t j = 0; j < channelsHalf; ++j) {
        bool lowerReflected = false;
        bool upperReflected = false;
        const double lower = refractOutOfMedium(t[j], n, lowerReflected);
        const double upper = refractOutOfMedium(t[j + 1], n, upperReflected);
        setChannelBand(outsideChannels[j], lower, upper);
        // Both edges must be reflected, so a band that starts at or below the critical angle and
        // ends beyond it is not marked.
        outsideChannels[j].totalReflection = lowerReflected && upperReflected;
    }

    for (std::size_t j = 0; j < channelsHalf; ++j) {
        Channel& channel = insideChannels[j];
        // The denominator approximates the projected solid angle, so a band
        // beyond the critical angle comes out near but not at 1.
        const double d = integratedFresnel(t[j], t[j + 1], 1.0 / n, n)
            / (channel.solidAngle * channel.meanCosine);
        channel.fresnel = d < 0.999 ? d : 1.0;
    }
    // Copied, not integrated, so mirrored channels agree exactly; the first half must be finished
    // by now.
    for (std::size_t j = channelsHalf; j < channelsInside; ++j)
        insideChannels[j].fresnel = insideChannels[channelsInside - 1 - j].fresnel;
}

std::size_t Channels::findOutsideChannel(double angle) const
{
    for (std::size_t j = 0; j < outsideChannels.size(); ++j) {
        // The half-open test gives a shared edge to the upper band and can never match a
        // zero-width band. A negative or NaN angle matches nothing and falls through to the last
        // channel.
        if (outsideChannels[j].lowerAngle <= angle && angle < outsideChannels[j].upperAngle)
            return j;
    }
    return outsideChannels.size() - 1;
}

double coneSolidAngle(double a, double b)
{
    const double h = (b - a) / 20.0;
    double sum = 0.0;
    for (int i = 0; i < 20; ++i)
        sum += std::sin(a + (i + 0.5) * h);
    return h * channelsTwoPi * sum;
}

std::vector<double> weightedFresnel(std::vector<double> angles, double p, double q)
{
    for (double& theta : angles) {
        const double c = std::cos(theta);
        // This is the squared cosine of the refracted ray. At normal incidence with p = 1 / 1.5
        // both amplitudes have magnitude 0.2, so r = 0.04.
        const double s = 1.0 - q * q * (1.0 - c * c);
        double r = 1.0;
        if (s > 0.0) {
            const double ct = std::sqrt(s);
            const double perpendicular = (ct - p * c) / (p * c + ct);
            const double parallel = (c - p * ct) / (p * ct + c);
            r = 0.5 * (perpendicular * perpendicular + parallel * parallel);
        }
        // Overwrites the angle in place; the vector was taken by value, so the caller's copy is
        // untouched unless it was moved in.
        theta = r * c * std::sin(theta);
    }
    return angles;
}

double integratedFresnel(double a, double b, double p, double q)
{
    constexpr int panels = 50;
    std::vector<double> nodes(panels + 1);
    for (int i = 0; i <= panels; ++i) {
        const double f = static_cast<double>(i) / panels;
        nodes[i] = (1.0 - f) * a + f * b;
    }
    // The midpoints must be computed before the nodes are moved into the next call.
    std::vector<double> midpoints(panels);
    for (int i = 0; i < panels; ++i)
        midpoints[i] = (nodes[i] + nodes[i + 1]) / 2.0;

    const std::vector<double> w = weightedFresnel(std::move(nodes), p, q);
    const std::vector<double> v = weightedFresnel(std::move(midpoints), p, q);
    double inner = 0.0;
    for (int i = 1; i < panels; ++i)
        inner += w[i];
    double middle = 0.0;
    for (double value : v)
        middle += value;
    // The 300 is 6 times the 50 panels, from Simpson's h / 6 with weights 1, 2 and 4; it has to
    // change together with the panel count.
    return (b - a) * channelsTwoPi / 300.0 * (w[0] + w[panels] + 2.0 * inner + 4.0 * middle);
}

} // namespace KELMIRO::multiflux
