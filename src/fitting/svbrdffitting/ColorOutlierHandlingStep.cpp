/*
 * Repairs colour outliers in fitted diffuse, specular and optional sheen maps, pixel by pixel and
 * in place. All maps, the mask and the references are checked before the first write. Each pixel
 * is then converted to the working space, passed through the enabled rules in a fixed order and
 * stored in the output space. The order matters, since each rule works on the result of the one
 * before. Rows run in parallel, which is possible because a pixel reads and writes only its own
 * position in the textures.
 */
#include "fitting/svbrdffitting/ColorOutlierHandlingStep.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <omp.h>

#include "fitting/brdffitting/SimpleSingleBrdfFitter.h"
#include "utils/ParallelRegionErrors.h"
#include "utils/ProxyProgress.h"
#include "utils/Stopwatch.h"
#include "utils/SubProgressListenerProxy.h"
#include "utils/XyzToLab.h"

namespace KELMIRO::fitting::svbrdffitting {

namespace colorOutliers {

// Scales the reference colour r from brightness a to b and fades it towards the grey (b, b, b)
// when the gain q is large. The fade e rises from 0 at q = 1.5 to 1 at q = 7.5. With r = (0.2,
// 0.1, 0), a = 0.1 and b = 0.45, q is 4.5 and e is 0.5, giving (0.675, 0.45, 0.225). Where a is
// not positive, r comes back unchanged.
std::array<float, 3> rescale(const std::array<float, 3>& r, float a, float b)
{
    const float q = a > 0.0f ? b / a : 1.0f;
    const float e = q > 1.0f ? std::clamp((q - 1.5f) / 6.0f, 0.0f, 1.0f) : 0.0f;
    std::array<float, 3> out{};
    for (int k = 0; k < 3; ++k)
        out[k] = q * r[k] * (1.0f - e) + e * b;
    return out;
}

// Returns hue in degrees, then saturation, then the largest channel. For (0.2, 0.4, 0.6) blue is
// largest, so the hue is (-0.5 + 4) · 60 = 210. Greys have no hue and get 0, which also avoids
// dividing by a zero span.
std::array<float, 3> rgbToHsv(const std::array<float, 3>& rgb)
{
    const float r = rgb[0], g = rgb[1], b = rgb[2];
    const float high = std::max({r, g, b});
    const float low = std::min({r, g, b});
    const float span = high - low;
    float hue = 0.0f;
    if (high != low) {
        if (high == r)
            hue = (g - b) * 60.0f / span;
        else if (high == g)
            hue = ((b - r) / span + 2.0f) * 60.0f;
        else
            hue = ((r - g) / span + 4.0f) * 60.0f;
        // Negative values arise in the red branch: (1, 0, 0.5) gives -30, which becomes 330.
        if (hue < 0.0f)
            hue += 360.0f;
    }
    const float saturation = high == 0.0f ? 0.0f : span / high;
    return {hue, saturation, high};
}

// CIE94 colour difference of two Lab colours, with r as the reference. It is not symmetric: the
// chroma of r alone sets the weights, so the argument order matters. At a reference chroma of 20
// the chroma difference is divided by 1.9 and the hue difference by 1.3.
float deltaE94(const std::array<float, 3>& r, const std::array<float, 3>& v)
{
    // Tiny radicands are taken as 0 so rounding never yields a NaN.
    const auto root = [](float x) { return x < 1e-10f ? 0.0f : std::sqrt(x); };
    const float c1 = root(r[1] * r[1] + r[2] * r[2]);
    const float c2 = root(v[1] * v[1] + v[2] * v[2]);
    const float dC = c2 - c1;
    const float da = v[1] - r[1];
    const float db = v[2] - r[2];
    // What remains of the a/b distance once the chroma difference is taken out is the hue
    // difference.
    const float dH = root(da * da + db * db - dC * dC);
    const float dL = v[0] - r[0];
    const float dCs = dC / (1.0f + 0.045f * c1);
    const float dHs = dH / (1.0f + 0.015f * c1);
    return root(dCs * dCs + dL * dL + dHs * dHs);
}

} // namespace colorOutliers

namespace {

using StepProgress = KELMIRO::utils::ProxyProgress<KELMIRO::utils::SubProgressListenerProxy, KELMIRO::utils::Progress>;
using Triple = std::array<float, 3>;
using Image = vk::Image<float>;

bool present(const Image* texture)
{
    return texture != nullptr && !texture->isEmpty();
}

// Larger textures are accepted; their part beyond w × h is never read.
bool covers(const Image& texture, std::uint64_t w, std::uint64_t h)
{
    return texture.width() >= w && texture.height() >= h;
}

Triple lab(const Triple& xyz)
{
    Triple out{};
    KELMIRO::utils::xyzToLab(xyz, out);
    return out;
}

} // namespace

template <class T>
void ColorOutlierHandlingStep<T>::execInternal(SvbrdfInputData<T>& input, FittingData& data,
                                               KELMIRO::utils::ProgressListener* progress)
{
    this->requireTrichromatic(data);
    Image& diffuse = *data.diffuse;
    Image& specular = *data.specular;
    const std::uint64_t w = diffuse.width();
    const std::uint64_t h = diffuse.height();
    KELMIRO::utils::Stopwatch watch;

    // Every texture read at a pixel of the diffuse map must reach that far;
    // a mismatch is refused before any pixel changes.
    const auto sizeError = [] { throw std::runtime_error("Color outlier handling needs maps of one size"); };
    // An absent map and an empty one are treated alike: the pointer is null, and the rules below
    // test for that.
    Image* sheen = present(data.sheen.get()) ? data.sheen.get() : nullptr;
    const Image* fresnel = present(data.fresnel.get()) ? data.fresnel.get() : nullptr;
    const Image* alpha = present(data.alpha.get()) ? data.alpha.get() : nullptr;
    if (sheen != nullptr && sheen->channels() != 3)
        throw std::runtime_error("Fitting step requires trichromatic data!");
    if (!covers(specular, w, h) || (sheen != nullptr && !covers(*sheen, w, h))
        || (fresnel != nullptr && !covers(*fresnel, w, h)) || (alpha != nullptr && !covers(*alpha, w, h)))
        sizeError();
    // Held in a local variable so that the raw pointer taken from it stays valid while the threads
    // read the mask.
    const auto maskPtr = input.getMask();
    const Image* mask = present(maskPtr.get()) ? maskPtr.get() : nullptr;
    if (mask != nullptr && !covers(*mask, w, h))
        sizeError();

    // A reference takes part only with diffuse and specular maps of at least
    // the maps' size, trichromatic when whole colours are read from it (the
    // integral rule reads first channels only); its sheen map counts when it
    // qualifies the same way.
    struct Reference
    {
        const Image* diffuse = nullptr;
        const Image* specular = nullptr;
        const Image* sheen = nullptr;
    };
    // A rule that is switched off or has no stored result yields empty pointers, which disables it
    // quietly. A stored result with unusable diffuse or specular maps throws instead, and an
    // unusable sheen map is just left out.
    const auto reference = [&](bool wanted, const boost::shared_ptr<FittingData>& stored, bool wholeColours) {
        Reference r;
        if (!wanted || !stored)
            return r;
        const auto usable
            = [&](const Image* t) { return present(t) && covers(*t, w, h) && (!wholeColours || t->channels() == 3); };
        if (!usable(stored->diffuse.get()) || !usable(stored->specular.get()))
            throw std::runtime_error("Color outlier handling needs reference results of the maps' size");
        r.diffuse = stored->diffuse.get();
        r.specular = stored->specular.get();
        if (usable(stored->sheen.get()))
            r.sheen = stored->sheen.get();
        return r;
    };
    const Reference integral = reference(config.limitToIntegralResult, integralReference, false);
    const Reference cluster = reference(config.matchClusterColors, clusterColorReference, true);

    StepProgress stepProgress(progress, 0.0, 1.0);
    stepProgress.setProgress(0.0);
    stepProgress.setActionText(L"Detect outliers...");

    const Eigen::MatrixXd channelWeights = this->colorConverter->channelWeights(3);
    const Triple weights{static_cast<float>(channelWeights(0, 0)), static_cast<float>(channelWeights(0, 1)),
                         static_cast<float>(channelWeights(0, 2))};
    const auto luminance = [&](const Triple& v) {
        return static_cast<float>(weights[0] * v[0] + weights[1] * v[1] + weights[2] * v[2]);
    };
    // Scales a colour down to the limit and never up: luminance 0.8 with limit 0.2 gives the
    // factor 0.25, luminance 0.1 keeps the factor 1. Colours without positive luminance turn
    // black, which also avoids the division by zero.
    const auto cap = [&](Triple& v, float limit) {
        const float l = luminance(v);
        if (l > 0.0f) {
            const float f = std::min(limit / l, 1.0f);
            for (float& c : v)
                c *= f;
        } else {
            v = {0.0f, 0.0f, 0.0f};
        }
    };
    // Blends towards grey of the same luminance l. Up to 0.001 the result is fully grey, from
    // 0.005 on the colour is kept, and at 0.003 it is half and half.
    const auto desaturateDark = [&](Triple& v) {
        const float l = luminance(v);
        const float keep = std::clamp((l - 0.001f) / (0.005f - 0.001f), 0.0f, 1.0f);
        for (float& c : v)
            c = keep * c + (1.0f - keep) * l;
    };
    const auto toWorking = [&](const Image& texture, std::uint64_t x, std::uint64_t y, Triple& out) {
        return static_cast<float>(this->colorIntegral(&texture(x, y, 0, 0), out.data()));
    };
    const auto toOutput = [&](const Triple& v) {
        Triple out{};
        this->storeColor(v.data(), out.data());
        return out;
    };

    const auto processPixel = [&](std::uint64_t x, std::uint64_t y) {
        Triple d{}, s{}, sh{};
        toWorking(diffuse, x, y, d);
        toWorking(specular, x, y, s);
        if (sheen != nullptr)
            toWorking(*sheen, x, y, sh);
        // Without a map the pixel counts as having the value 1.
        const float f = fresnel != nullptr ? (*fresnel)(x, y, 0, 0) : 1.0f;
        const float a = alpha != nullptr ? (*alpha)(x, y, 0, 0) : 1.0f;

        if (integral.diffuse != nullptr) {
            const float referenceSpecular = (*integral.specular)(x, y, 0, 0);
            // The comparison is between square roots, so the tolerance grows with brightness: for
            // a reference of 0.04 the specular luminance has to exceed 0.45² = 0.2025 before the
            // caps apply.
            if (std::sqrt(luminance(s)) - std::sqrt(referenceSpecular) > 0.25f) {
                cap(d, (*integral.diffuse)(x, y, 0, 0));
                cap(s, referenceSpecular);
                // Without a reference sheen the limit is 0, which turns the sheen of this pixel
                // black.
                cap(sh, integral.sheen != nullptr ? (*integral.sheen)(x, y, 0, 0) : 0.0f);
            }
        }
        if (config.conserveEnergy)
            brdffitting::enforceEnergyConservation(d.data(), s.data(), f, fresnelLimitsSpecular, a, false);
        if (cluster.diffuse != nullptr) {
            Triple rd{}, rs{}, rh{};
            const float ld = toWorking(*cluster.diffuse, x, y, rd);
            const float ls = toWorking(*cluster.specular, x, y, rs);
            const float lh = cluster.sheen != nullptr ? toWorking(*cluster.sheen, x, y, rh) : 0.0f;
            // The reference is first scaled so that its second channel matches the pixel's.
            // Differences in brightness therefore largely drop out, and the threshold judges the
            // colour itself.
            const auto differs = [](const Triple& r, const Triple& v, float threshold) {
                const Triple matched = colorOutliers::rescale(r, r[1], v[1]);
                return colorOutliers::deltaE94(lab(matched), lab(v)) > threshold;
            };
            // A threshold of 0 or below turns this test off.
            const bool diffuseOutlier
                = config.diffuseColorThreshold > 0.0f && differs(rd, d, config.diffuseColorThreshold);
            // An outlier spreads downwards: a diffuse one also replaces specular, and a replaced
            // specular also replaces sheen, which has no test of its own. The layers of a pixel
            // thus take their colours from the same reference.
            const bool specularOutlier = diffuseOutlier
                || (config.specularColorThreshold > 0.0f && differs(rs, s, config.specularColorThreshold));
            const bool sheenOutlier = specularOutlier && cluster.sheen != nullptr;
            // Takes the reference colour but aims at the pixel's present luminance, so the fitted
            // brightness is largely kept.
            if (diffuseOutlier)
                d = colorOutliers::rescale(rd, ld, luminance(d));
            if (specularOutlier)
                s = colorOutliers::rescale(rs, ls, luminance(s));
            if (sheenOutlier)
                sh = colorOutliers::rescale(rh, lh, luminance(sh));
        }
        if (config.desaturateDarkDiffuse)
            desaturateDark(d);
        if (config.desaturateDarkSpecular)
            desaturateDark(s);
        if (config.neutralizeOpposingSpecularHue) {
            // The hue of an almost black diffuse colour is unreliable, so such pixels are skipped;
            // the factor o below fades the rule in up to 0.01.
            const float ld = luminance(d);
            if (ld > 0.005f) {
                const auto hsv = [&](const Triple& v) {
                    // Hue and saturation are judged in the output space. Values outside 0 to 1 are
                    // clamped first, since they would distort the saturation.
                    Triple rgb = toOutput(v);
                    for (float& c : rgb)
                        c = std::clamp(c, 0.0f, 1.0f);
                    return colorOutliers::rgbToHsv(rgb);
                };
                const Triple hd = hsv(d);
                const Triple hs = hsv(s);
                const float dh = std::abs(hd[0] - hs[0]);
                // Hue is circular: 350 and 10 differ by 340, but the shorter way round is 20.
                const float distance = std::min(360.0f - dh, dh);
                // Three ramps are multiplied, so one zero is enough to leave the specular colour
                // alone. They rise with diffuse saturation from 0.1 to 0.5, hue distance from 90
                // to 165 degrees, and diffuse luminance from 0.005 to 0.01. Saturation 0.3,
                // distance 127.5 and luminance 0.01 give 0.5 · 0.5 · 1 = 0.25, which moves
                // specular a quarter of the way to grey.
                const float m = std::clamp((hd[1] - 0.1f) / 0.4f, 0.0f, 1.0f);
                const float g = std::clamp((distance - 90.0f) / 75.0f, 0.0f, 1.0f);
                const float o = std::clamp((ld - 0.005f) / 0.005f, 0.0f, 1.0f);
                const float weight = m * g * o;
                const float ls = luminance(s);
                for (float& c : s)
                    c = c * (1.0f - weight) + weight * ls;
            }
        }
        // Comes after all colour changes so that it sees the final diffuse and specular values.
        // Unlike the earlier call, it passes true as the last argument.
        if (config.conserveEnergyCapSpecular)
            brdffitting::enforceEnergyConservation(d.data(), s.data(), f, fresnelLimitsSpecular, a, true);

        // The maps are overwritten only here, so every rule above worked on local copies.
        this->storeColor(d.data(), &diffuse(x, y, 0, 0));
        this->storeColor(s.data(), &specular(x, y, 0, 0));
        if (sheen != nullptr)
            this->storeColor(sh.data(), &(*sheen)(x, y, 0, 0));
    };

    // libgomp takes a count below 1 as 1; the region gets the same.
    const int threads = std::max(numThreads, 1);
    // An exception must not leave an OpenMP region. Each row therefore runs inside errors.run, and
    // a failure is raised after the loop by throwIfFailed.
    KELMIRO::utils::ParallelRegionErrors errors("Detect Outliers", static_cast<std::size_t>(threads));
    omp_set_num_threads(threads);
#pragma omp parallel for schedule(static)
    for (std::int64_t row = 0; row < static_cast<std::int64_t>(h); ++row) {
        errors.run([&] {
            const auto y = static_cast<std::uint64_t>(row);
            // Pixels whose mask value is 0 or less keep their stored colours.
            for (std::uint64_t x = 0; x < w; ++x)
                if (mask == nullptr || (*mask)(x, y, 0, 0) > 0.0f)
                    processPixel(x, y);
        });
    }
    errors.throwIfFailed();

    stepProgress.setProgress(1.0);
    // Reached only when every row succeeded; after a failure the earlier statistics remain.
    this->stats.reset();
    this->stats.addRun(watch.elapsed(), 0.0, 0.0, 0, 1);
}

template class ColorOutlierHandlingStep<float>;

} // namespace KELMIRO::fitting::svbrdffitting
