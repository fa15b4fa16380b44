/*
 * Precomputes the reflection and transmission tables of a homogeneous volumetric slab by running
 * the multi-flux engine for each thickness sample and wavelength. The material has to be set
 * first, since the table computation reads the spectra, wavelength grid, index and g stored by
 * that step. Solver output then passes through a fixed sequence: spectral tables, conversion to
 * XYZ, scaling by exit and incident class, and last the replacement of the transmission diagonal.
 * A flag is cleared at the start and set at the very end, so it tells whether a complete set of
 * tables exists.
 */
#include "decode/MultifluxData.h"

#include "brdf/TranslucentMaterialBase.h"
#include "brdf/VolumetricSpectra.h"
#include "multiflux/BoundaryCondition.h"
#include "multiflux/Illumination.h"
#include "multiflux/PhaseFunction.h"
#include "multiflux/Pickup.h"
#include "utils/StepProgress.h"
#include "vk/color/ColorTransform.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <utility>

namespace KELMIRO::decode {

namespace {

constexpr std::size_t H = MultifluxData::classCount;
// One probe yields N = 26 values: 13 upward fluxes at the top, followed by 13 downward fluxes at
// the bottom.
constexpr std::size_t N = 2 * H;
constexpr std::size_t S = MultifluxData::thicknessCount;
// Channel set, engine, the remaining set-up, one per thickness sample, the
// colour conversion and the corrections.
constexpr std::uint64_t progressSteps = 2 + S + 2;

void copyTexel(utils::Texture<float>& table, std::size_t fromX, std::size_t fromY, std::size_t toX, std::size_t toY,
               std::size_t z)
{
    for (std::size_t c = 0; c < table.channels(); ++c)
        table(toX, toY, z, c) = table(fromX, fromY, z, c);
}

} // namespace

void MultifluxData::setParameters(const translucency::TranslucentMaterialBase& material)
{
    // Tested before any member is written, so a material rejected here leaves the object as it
    // was.
    if (material.phaseFunction != "HenyeyGreenstein")
        throw std::runtime_error("Rendering of volumetric materials only supports Henyey Greenstein phase function yet");
    ior = material.ior;
    g = material.g;
    // Both spectra come back on one grid, which is why the absorption grid alone can fill
    // `wavelengths`.
    std::tie(absorption, scattering) = translucency::toCommonSpectra(material.sigmaA, material.sigmaS);
    const Eigen::VectorXf& w = absorption.getWavelengths();
    wavelengths.assign(w.data(), w.data() + w.size());
}

std::shared_ptr<multiflux::MultiFluxEngine>
MultifluxData::createEngine(const std::shared_ptr<const multiflux::Channels>& channels) const
{
    std::shared_ptr<const multiflux::PhaseFunction> phase;
    // Only an exact zero selects the isotropic function; any other g goes through the Legendre
    // form.
    if (g == 0.0)
        phase = std::make_shared<multiflux::IsotropicPhaseFunction>();
    else
        phase = std::make_shared<multiflux::LegendrePhaseFunction>(multiflux::PhaseFunctorHenyeyGreenstein(g));

    multiflux::Configuration configuration;
    configuration.top = std::make_shared<multiflux::SmoothFresnelBoundary>(channels);
    configuration.bottom = std::make_shared<multiflux::SmoothFresnelBoundary>(channels);
    // The pickup is shared by all probes, while each illumination carries its own direction. Probe
    // c becomes block c of the engine output, so the order of this loop fixes the incident index
    // of the tables.
    const auto pickup = std::make_shared<multiflux::DirectionalPickup>(channels);
    for (std::size_t c = 0; c < H; ++c) {
        auto illumination = std::make_shared<multiflux::DirectionalIllumination>(channels);
        illumination->setDirection(channels->outsideChannels[c].centerAngle);
        configuration.probes.push_back({pickup, std::move(illumination)});
    }
    return std::make_shared<multiflux::MultiFluxEngineImpl>(channels, channels->refractiveIndex, std::move(phase),
                                                            std::vector<multiflux::Configuration>{configuration});
}

void MultifluxData::computeTables(utils::ProgressListener* progress)
{
    // Cleared first, so that a throw during a repeated computation cannot leave the flag set over
    // partly replaced tables.
    present = false;
    // The step() calls below must add up to progressSteps: two during set-up, one per thickness,
    // one after the colour conversion and one after the corrections, 19 in all.
    utils::StepProgress steps{progress, progressSteps};

    const auto channels = std::make_shared<const multiflux::Channels>(ior);
    const std::shared_ptr<multiflux::MultiFluxEngine> engine = createEngine(channels);
    steps.step();

    const std::vector<double> thicknesses = logSpacedThicknesses(minimumThickness, maximumThickness, S);
    angleTable = makeAngleInterpolationTexture(*channels);
    // These are the ends of the sampled range, not the outermost samples, which are interval
    // midpoints at about 0.10 and 13.65.
    thicknessRange = {static_cast<float>(minimumThickness), static_cast<float>(maximumThickness)};
    steps.step();

    const std::size_t wavelengthCount = wavelengths.size();
    // The solve loop indexes both spectra with the same j, so their sizes must equal that of the
    // grid.
    if (wavelengthCount == 0 || static_cast<std::size_t>(absorption.size()) != wavelengthCount ||
        static_cast<std::size_t>(scattering.size()) != wavelengthCount)
        throw std::runtime_error("Multiflux parameters have no common wavelengths");
    utils::Texture<float> spectralR(H, H, S, wavelengthCount);
    utils::Texture<float> spectralT(H, H, S, wavelengthCount);
    spectralR.fill(0.0f);
    spectralT.fill(0.0f);

    // compute() receives a bare pointer without a length, so the buffer size is settled here: 13
    // probes of 26 values, 338 in total.
    if (engine->outputCount() != N * H)
        throw std::runtime_error("Mismatch of mutliflux engine outputs and channel configuration");
    std::vector<double> out(N * H);
    for (std::size_t z = 0; z < S; ++z) {
        for (std::size_t j = 0; j < wavelengthCount; ++j) {
            std::fill(out.begin(), out.end(), 0.0);
            const auto index = static_cast<Eigen::Index>(j);
            engine->compute(absorption.getValues()[index], scattering.getValues()[index], thicknesses[z], out.data());
            for (std::size_t c = 0; c < H; ++c) {
                for (std::size_t k = 0; k < H; ++k) {
                    // Upward flux at the top in the mirror of k; downward
                    // flux at the bottom in k itself.
                    spectralR(k, c, z, j) = static_cast<float>(out[c * N + H - 1 - k]);
                    spectralT(k, c, z, j) = static_cast<float>(out[c * N + H + k]);
                }
            }
        }
        steps.step();
    }

    const Eigen::VectorXf grid = Eigen::Map<const Eigen::VectorXf>(wavelengths.data(),
                                                                   static_cast<Eigen::Index>(wavelengthCount));
    const std::shared_ptr<const vk::ColorTransform> toXYZ = ymf::resource::colorSpecXYZ_E()->fromSpectral(grid, 1);
    if (!toXYZ)
        throw std::runtime_error("Multiflux spectra cannot be converted to XYZ");
    // The transform takes one input per wavelength, and transformTable gives the destination its
    // dimensions, so tableR and tableT need no sizing beforehand.
    transformTable(*toXYZ, spectralR, tableR);
    transformTable(*toXYZ, spectralT, tableT);
    steps.step();

    // Both tables hold fluxes inside the slab: leaving it through either
    // surface passes the Fresnel transmission 1 - F of the exit channel, and
    // the flux per solid angle changes with the ratio of the channels' outside
    // solid angles. Channels beyond the critical angle have no outside solid
    // angle and stay 0.
    std::vector<double> scale(H * H, 0.0);
    for (std::size_t x = 0; x < H; ++x) {
        const double ox = channels->outsideChannels[x].solidAngle;
        const double fx = channels->insideChannels[x].fresnel;
        // Skipping leaves the factors of this exit class at 0 and also avoids dividing by a
        // vanishing solid angle.
        if (ox <= 1e-7)
            continue;
        // For an incident solid angle of 0.1, an exit solid angle of 0.2 and a Fresnel reflectance
        // of 0.04, the factor is 0.1 / 0.2 * 0.96 = 0.48.
        for (std::size_t y = 0; y < H; ++y)
            scale[x * H + y] = channels->outsideChannels[y].solidAngle / ox * (1.0 - fx);
    }
    for (std::size_t z = 0; z < S; ++z) {
        for (std::size_t y = 0; y < H; ++y) {
            for (std::size_t x = 0; x < H; ++x) {
                const auto factor = static_cast<float>(scale[x * H + y]);
                for (std::size_t c = 0; c < tableR.channels(); ++c) {
                    tableR(x, y, z, c) *= factor;
                    tableT(x, y, z, c) *= factor;
                }
            }
        }
    }

    // Exit class equal to incident class holds the unscattered beam, which
    // the renderer adds as direct transmission; the diagonal takes the
    // scattered light of the neighbouring exit classes instead.
    for (std::size_t z = 0; z < S; ++z) {
        // Only off-diagonal texels are read and only diagonal ones written, so the order of k does
        // not matter. The averaging has to follow the scaling, because neighbouring exit classes
        // have different factors.
        for (std::size_t k = 1; k + 1 < H; ++k)
            for (std::size_t c = 0; c < tableT.channels(); ++c)
                tableT(k, k, z, c) = (tableT(k - 1, k, z, c) + tableT(k + 1, k, z, c)) / 2.0f;
        // The first and last class have a single neighbour each, so its value is copied instead of
        // averaged.
        copyTexel(tableT, 1, 0, 0, 0, z);
        copyTexel(tableT, H - 2, H - 1, H - 1, H - 1, z);
    }
    steps.step();
    present = true;
}

utils::Texture<float> makeAngleInterpolationTexture(const multiflux::Channels& channels)
{
    const std::size_t classes = channels.outsideChannels.size();
    utils::Texture<float> table(MultifluxData::angleTableWidth, 1, 1, 4);
    table.fill(0.0f);
    const auto meanCosine = [&channels](std::size_t b) { return channels.outsideChannels[b].meanCosine; };
    for (std::size_t i = 0; i < static_cast<std::size_t>(MultifluxData::angleTableWidth); ++i) {
        const double c = static_cast<double>(i) / (MultifluxData::angleTableWidth - 1);
        const std::size_t b = channels.findOutsideChannel(std::acos(c));
        std::size_t lower = b;
        std::size_t upper = b;
        // Cosines fall as the class index rises, so a cosine above the class mean lies towards the
        // previous class, otherwise towards the next. At either end both indices coincide.
        if (c > meanCosine(b))
            lower = b > 0 ? b - 1 : 0;
        else
            upper = std::min(b + 1, classes - 1);
        double f = 0.0;
        // Equal indices would give 0 / 0, so f stays 0. Otherwise numerator and denominator are
        // both negative or zero: with means 0.9 and 0.8, a cosine of 0.85 gives -0.05 / -0.1 =
        // 0.5, halfway between the classes.
        if (lower != upper)
            f = std::clamp((c - meanCosine(lower)) / (meanCosine(upper) - meanCosine(lower)), 0.0, 1.0);
        table(i, 0, 0, 0) = static_cast<float>(static_cast<double>(lower) + f);
    }
    return table;
}

std::vector<double> logSpacedThicknesses(double a, double b, int n)
{
    std::vector<double> result;
    if (n <= 0)
        return result;
    // Adding 1 before the logarithm keeps a = 0 usable; edge() subtracts it again. For 0 to 15 in
    // 15 intervals the first edges are 0 and 16^(1/15) - 1 = 0.2030, so the first midpoint is
    // 0.1015.
    const double la = std::log(a + 1.0);
    const double lb = std::log(b + 1.0);
    const auto edge = [&](int k) {
        const double s = static_cast<double>(k) / n;
        return std::exp((1.0 - s) * la + s * lb) - 1.0;
    };
    result.reserve(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k)
        result.push_back((edge(k) + edge(k + 1)) / 2.0);
    return result;
}

void transformTable(const vk::ColorTransform& transform, const utils::Texture<float>& source,
                    utils::Texture<float>& destination)
{
    if (transform.inputChannels() != source.channels())
        throw std::invalid_argument("Colour transform does not take the table's channels");
    // The destination is resized before the source is read, so the two must be different objects.
    // An empty source still gives the destination its new dimensions.
    destination.resize(source.width(), source.height(), source.depth(), transform.outputChannels());
    if (source.elementCount() == 0)
        return;
    transform.apply(std::span<const float>(source.data(), source.elementCount()),
                    std::span<float>(destination.data(), destination.elementCount()));
}

} // namespace KELMIRO::decode
