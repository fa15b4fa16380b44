/*
 * Samples all parameters of an svbrdf at one position into a flat block of floats for the BRDF
 * model. sampleBlockSize tells the caller how much memory to provide, sampleBlockLayout finds the
 * sections in it, and sampleParameters fills them with defaults and then with the values read from
 * the resources. The size and the layout use the same conditions for sheen, coat colour and coat
 * roughness; a change to one must be made in the other, or sections run past the block. A failed
 * read does not stop the sampling and is logged once per svbrdf.
 */
#include "brdf/Svbrdf.h"

#include "brdf/ClearCoatModels.h"
#include "utils/logging/Logger.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/resource/Resource.h"

#include <boost/log/sources/record_ostream.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace KELMIRO::brdf {

using ymf::resource::Resource;
using S = ymf::ResourceSemantic;

namespace {

// Fixed positions at the start of the block: alpha 1, normal 3, rotation 1, specular amount 1,
// coat normal 3, coat IOR 1 and internal reflection 1, together 11 floats. The sections of
// variable length follow after headerSize.
constexpr std::size_t alphaOffset = SampleBlockLayout::alphaOffset;
constexpr std::size_t normalOffset = SampleBlockLayout::normalOffset;
constexpr std::size_t rotationOffset = SampleBlockLayout::rotationOffset;
constexpr std::size_t specularAmountOffset = SampleBlockLayout::specularAmountOffset;
constexpr std::size_t coatNormalOffset = SampleBlockLayout::coatNormalOffset;
constexpr std::size_t coatIorOffset = SampleBlockLayout::coatIorOffset;
constexpr std::size_t internalReflectionOffset = SampleBlockLayout::internalReflectionOffset;
constexpr std::size_t headerSize = SampleBlockLayout::headerSize;

// Colour values of a factor stay on the stack up to this many channels;
// spectral specifications with more channels use the heap.
constexpr std::size_t stackChannels = 16;

// Up to 16 channels the data pointer refers to an array inside the object itself, so use it where
// it is built: a copy would still point into the original.
class ChannelBuffer
{
public:
    explicit ChannelBuffer(std::size_t count)
    {
        // 16 channels still fit on the stack; 17 move to the heap. Both start out as zeros.
        if (count > stackChannels) {
            heap.resize(count);
            values = heap.data();
        }
    }
    float* data() noexcept { return values; }

private:
    float onStack[stackChannels] = {};
    std::vector<float> heap;
    float* values = onStack;
};

// Reads from one resource for the sampler: values of the given slice at the
// position, converted into `target` (empty for no conversion). A resource
// without physical extent (uniform data) is read at its origin texel, since
// the position cannot be divided by its size. Malformed data (a missing
// level or slice) count as a failed read.
struct Reader
{
    std::array<double, 2> position;
    // Held by reference, so the origin must outlive the reader.
    const ymf::TextureOrigin& origin;
    std::size_t level;
    bool bilinear;

    bool operator()(const Resource& resource, float* out, std::size_t count, const svbrdf::ColorSpecPtr& target = {},
                    std::uint64_t slice = 0) const
    {
        try {
            const double width = resource.getPhysicalWidth();
            const double height = resource.getPhysicalHeight();
            // Both extents must be positive; a resource with just one of them is read at its
            // origin too.
            if (width > 0.0 && height > 0.0)
                return resource.getValuesAtPosition(out, count, position, origin, level, bilinear, target, true, slice);
            return resource.getConvertedValuesAt(out, count, 0.0f, 0.0f, origin, level, bilinear, target, true, slice);
        } catch (const std::exception&) {
            return false;
        }
    }
};

// The first present of the slots.
const Resource* firstOf(std::initializer_list<const svbrdf::ResourcePtr*> slots)
{
    // The order of the arguments is the order of preference. Null means that none is filled, and
    // callers then keep the default.
    for (const svbrdf::ResourcePtr* slot : slots) {
        if (*slot)
            return slot->get();
    }
    return nullptr;
}

// Normalises the vector, then bends its angle from the z axis by a power curve that keeps its
// direction around the axis. With exaggeration 0.5, a tilt of 22.5 degrees is 0.25 of a right
// angle; 0.25 to the power 0.5 is 0.5, so it becomes 45 degrees. Negative values flatten the
// normal instead.
void applyExaggeration(float* n, float exaggeration)
{
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A zero vector has no direction and is left as it is, which avoids dividing by zero.
    if (length > 0.0f) {
        n[0] /= length;
        n[1] /= length;
        n[2] /= length;
    }
    if (exaggeration == 0.0f)
        return;
    constexpr float halfPi = std::numbers::pi_v<float> / 2.0f;
    // Rounding can leave z slightly above 1 after the division, where acos would return NaN.
    const float theta = std::acos(std::clamp(n[2], -1.0f, 1.0f));
    float phi = std::atan2(n[1], n[0]);
    if (phi < 0.0f)
        phi += 2.0f * std::numbers::pi_v<float>;
    const float tilted = std::pow(theta / halfPi, 1.0f - exaggeration) * halfPi;
    n[0] = std::cos(phi) * std::sin(tilted);
    n[1] = std::sin(phi) * std::sin(tilted);
    n[2] = std::cos(tilted);
}

} // namespace

// Without a colour specification there are no channels, and every colour section shrinks to
// nothing.
std::size_t svbrdf::colorChannelCount() const
{
    return colorSpec ? colorSpec->channelCount() : 0;
}

// The size is in bytes, not floats, and 0 without a model, in which case sampleParameters writes
// nothing.
std::size_t svbrdf::sampleBlockSize() const
{
    if (!brdfModel)
        return 0;
    const bool sheen = brdfModel->hasSheenLobe();
    const bool coatColor = clearCoatTransmissionModel && clearCoatTransmissionModel->usesIorFresnel();
    const bool coatRoughness = clearCoatReflectionModel && clearCoatReflectionModel->isRough();
    const std::size_t nc = colorChannelCount();
    // The 12 are the 11 header floats and one coat roughness, taken off again if the coat is not
    // rough. Diffuse, specular and transmission take nc floats each, sheen colour and coat colour
    // nc more. With 3 channels, 2 lobe parameters, 1 Fresnel parameter, no sheen and no coat this
    // gives 11 + 2 + 1 + 9 = 23 floats, or 92 bytes.
    const std::size_t floats = 12 - (coatRoughness ? 0 : 1) + brdfModel->getNumberOfLobeParameters()
        + brdfModel->getNumberOfGaussianLobeParameters() + brdfModel->getNumberOfFresnelParameters()
        + (sheen ? brdfModel->getNumberOfSheenLobeParameters() : 0) + (sheen ? 4 : 3) * nc + (coatColor ? nc : 0);
    return floats * sizeof(float);
}

// Computes pointers into the block without touching its contents. The model must not be null, but
// the two coat models may be. For 2 lobe parameters, 1 Fresnel parameter, 3 channels and no sheen,
// the sections after the header start at 0 for the lobe, 2 for Fresnel, 3 for diffuse, 6 for
// specular and 9 for transmission.
SampleBlockLayout svbrdf::sampleBlockLayout(float* block, const LambertBasedBrdfModel<float>* model,
                                            const ClearCoatTransmissionModel* coatTransmission,
                                            const ClearCoatReflectionModel* coatReflection, std::size_t channelCount)
{
    SampleBlockLayout layout;
    const bool sheen = model->hasSheenLobe();
    layout.lobeCount = model->getNumberOfLobeParameters();
    layout.gaussianLobeCount = model->getNumberOfGaussianLobeParameters();
    layout.fresnelCount = model->getNumberOfFresnelParameters();
    layout.sheenLobeCount = sheen ? model->getNumberOfSheenLobeParameters() : 0;

    float* next = block + headerSize;
    layout.lobe = next;
    // Gaussian lobe parameters follow the plain ones directly and have no pointer of their own;
    // sampleParameters reaches them at lobe + lobeCount.
    next += layout.lobeCount + layout.gaussianLobeCount;
    layout.fresnel = next;
    next += layout.fresnelCount;
    layout.diffuse = next;
    next += channelCount;
    layout.specular = next;
    next += channelCount;
    // Sheen sits in the middle of the block, so its presence moves the transmission and all that
    // follows. Pointers of sections left out are not set, and sampleParameters tests them for
    // null.
    if (sheen) {
        layout.sheenLobe = next;
        next += layout.sheenLobeCount;
        layout.sheenColor = next;
        next += channelCount;
    }
    layout.transmission = next;
    next += channelCount;
    if (coatTransmission && coatTransmission->usesIorFresnel()) {
        layout.coatTransmission = next;
        next += channelCount;
    }
    if (coatReflection && coatReflection->isRough())
        layout.coatRoughness = next;
    return layout;
}

// Writes defaults first, so a parameter without a resource still has a usable value. The block
// must hold at least sampleBlockSize() bytes. The order of the reads matters: Fresnel comes before
// the specular colour that is derived from it, and the normal is exaggerated last.
void svbrdf::sampleParameters(std::array<double, 2> position, const ymf::TextureOrigin& origin, float* block,
                              std::size_t level, bool bilinear, bool withClearCoat, bool onlyNeededDefaults) const
{
    if (!brdfModel)
        return;
    const std::size_t nc = colorChannelCount();
    const SampleBlockLayout layout = sampleBlockLayout(block, brdfModel.get(), clearCoatTransmissionModel.get(),
                                                       clearCoatReflectionModel.get(), nc);
    const std::size_t nl = layout.lobeCount;
    const std::size_t ng = layout.gaussianLobeCount;
    const std::size_t nf = layout.fresnelCount;
    const std::size_t ns = layout.sheenLobeCount;
    // Without the coat and with onlyNeededDefaults set, the coat entries are not written at all
    // and keep whatever the caller's memory held.
    const bool coatDefaults = withClearCoat || !onlyNeededDefaults;

    block[alphaOffset] = 1.0f;
    block[normalOffset] = 0.0f;
    block[normalOffset + 1] = 0.0f;
    block[normalOffset + 2] = 1.0f;
    block[rotationOffset] = 0.0f;
    block[specularAmountOffset] = 1.0f;
    if (coatDefaults) {
        block[coatNormalOffset] = 0.0f;
        block[coatNormalOffset + 1] = 0.0f;
        block[coatNormalOffset + 2] = 1.0f;
        block[coatIorOffset] = 1.0f;
        block[internalReflectionOffset] = 0.0f;
    }
    std::fill_n(layout.lobe, nl + ng, 0.5f);
    std::fill_n(layout.fresnel, nf, 1.0f);
    std::fill_n(layout.diffuse, nc, 0.0f);
    std::fill_n(layout.specular, nc, 1.0f);
    if (layout.sheenLobe) {
        std::fill_n(layout.sheenLobe, ns, 0.5f);
        std::fill_n(layout.sheenColor, nc, 0.0f);
    }
    std::fill_n(layout.transmission, nc, 0.0f);
    if (coatDefaults) {
        if (layout.coatTransmission)
            std::fill_n(layout.coatTransmission, nc, 1.0f);
        if (layout.coatRoughness)
            *layout.coatRoughness = 0.0f;
    }

    const Reader read{position, origin, level, bilinear};
    // Returns a reference because firstOf takes the addresses of the slots themselves.
    const auto& slot = [this](S s) -> const ResourcePtr& { return parameterResources[ymf::semanticIndex(s)]; };
    const auto& coatSlot = [this](S s) -> const ResourcePtr& { return coatingResources[ymf::semanticIndex(s)]; };
    // Collects failures with &=, which still performs every read, so one bad resource does not
    // keep the others from being sampled.
    bool ok = true;

    if (nf > 0 && modelInfo.usesFresnelParameter() && slot(S::Fresnel))
        ok &= read(*slot(S::Fresnel), layout.fresnel, nf);
    if (slot(S::DiffuseColor))
        ok &= read(*slot(S::DiffuseColor), layout.diffuse, nc, colorSpec);
    if (slot(S::TransmissionColor))
        ok &= read(*slot(S::TransmissionColor), layout.transmission, nc, colorSpec);
    if (slot(S::SpecularColor)) {
        ok &= read(*slot(S::SpecularColor), layout.specular, nc, colorSpec);
    } else if (!specularFactor && nf > 0 && !brdfModel->isFresnelNormalized()) {
        // An unnormalised Fresnel term scales the specular colour by F0; the
        // colour undoes that. Without a usable F0 the default stays.
        for (std::size_t c = 0; c < nc; ++c) {
            // One F0 per channel is used channel by channel, and a single F0 serves all channels.
            // Any other count gives 0 and leaves the colour at 1. An F0 of 0.04 gives a specular
            // colour of 25.
            const float f = nf == nc ? layout.fresnel[c] : nf == 1 ? layout.fresnel[0] : 0.0f;
            if (f > 0.0f)
                layout.specular[c] = 1.0f / f;
        }
    }
    if (diffuseFactor || specularFactor) {
        // One buffer serves both factors in turn. Each is multiplied in only after a successful
        // read, so a failed one leaves the colour unscaled. The diffuse default is 0, so a diffuse
        // factor has no effect without a diffuse colour.
        ChannelBuffer factor(nc);
        if (diffuseFactor) {
            if (read(*diffuseFactor, factor.data(), nc, colorSpec)) {
                for (std::size_t c = 0; c < nc; ++c)
                    layout.diffuse[c] *= factor.data()[c];
            } else {
                ok = false;
            }
        }
        if (specularFactor) {
            if (read(*specularFactor, factor.data(), nc, colorSpec)) {
                for (std::size_t c = 0; c < nc; ++c)
                    layout.specular[c] *= factor.data()[c];
            } else {
                ok = false;
            }
        }
    }

    if (const Resource* normal = firstOf({&slot(S::Normal), &slot(S::SpecularNormal)}))
        ok &= read(*normal, block + normalOffset, 3);

    const ResourcePtr& lobes = slot(S::Lobes);
    if (ng > 0) {
        if (const ResourcePtr& gaussian = slot(S::GaussianLobes)) {
            if (nl > 0 && lobes) {
                // A resource with fewer channels than the model has lobe parameters repeats its
                // last one: a single channel of 0.3 fills two parameters with 0.3. The test for m
                // > 0 prevents reading before the section when there are no channels.
                const std::size_t m = std::min<std::uint64_t>(nl, lobes->getChannelCount());
                ok &= read(*lobes, layout.lobe, m);
                if (m > 0)
                    std::fill(layout.lobe + m, layout.lobe + nl, layout.lobe[m - 1]);
            }
            const std::uint64_t channels = gaussian->getChannelCount();
            // The Gaussian parameters are spread over depth slices, each holding one value per
            // channel: 6 parameters in 3 channels need 2 slices. Zero channels are caught before
            // the division.
            const std::uint64_t slices = channels == 0 ? 0 : ng / channels;
            const auto& layers = gaussian->getLayers();
            // The checks run from outside to inside, so that front() is not called on an empty
            // container or through a null layer.
            const bool enoughSlices = channels > 0 && !layers.empty() && layers.front() && !layers.front()->empty()
                && layers.front()->front().depth() >= slices;
            if (!enoughSlices) {
                ok = false;
                // Tests the flag without setting it; the general warning at the end does that, so
                // a first failure here logs both messages.
                if (!invalidResourceWarningIssued)
                    BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::warning)
                        << L"Invalid GaussianLobe resource";
            } else {
                float* out = layout.lobe + nl;
                // Slice k lands k times the channel count after the start, leaving the parameters
                // contiguous. No colour specification is passed, since these values are not
                // colours.
                for (std::uint64_t k = 0; k < slices; ++k, out += channels)
                    ok &= read(*gaussian, out, channels, {}, k);
            }
        }
    } else if (nl > 0 && lobes) {
        ok &= read(*lobes, layout.lobe, nl);
    }

    if (slot(S::Alpha)) {
        ok &= read(*slot(S::Alpha), block + alphaOffset, 1);
        // Keeps the opacity in the range 0 to 1 whatever the resource holds; 1.2 becomes 1.
        block[alphaOffset] = std::clamp(block[alphaOffset], 0.0f, 1.0f);
    }
    if (slot(S::AnisotropicRotation))
        ok &= read(*slot(S::AnisotropicRotation), block + rotationOffset, 1);
    // Without energy compensation the amount stays at 1 even if a resource is there.
    if (modelInfo.energyCompensation && slot(S::SpecularAmount))
        ok &= read(*slot(S::SpecularAmount), block + specularAmountOffset, 1);

    if (withClearCoat) {
        // The coat has one normal and one IOR in the block, though they can be stored in three
        // places: the parameter slot wins, then the transmission layer, then the specular layer.
        if (const Resource* normal
            = firstOf({&slot(S::ClearCoatNormal), &coatSlot(S::TransmissionNormal), &coatSlot(S::SpecularNormal)}))
            ok &= read(*normal, block + coatNormalOffset, 3);
        if (const Resource* ior
            = firstOf({&slot(S::ClearCoatIor), &coatSlot(S::TransmissionIor), &coatSlot(S::SpecularIor)}))
            ok &= read(*ior, block + coatIorOffset, 1);
        // The pointer is null when the coat model takes no colour, so a stored colour is then
        // ignored.
        if (layout.coatTransmission && coatSlot(S::TransmissionColor))
            ok &= read(*coatSlot(S::TransmissionColor), layout.coatTransmission, nc, colorSpec);
        if (layout.coatRoughness && coatSlot(S::Lobes))
            ok &= read(*coatSlot(S::Lobes), layout.coatRoughness, 1);
        if (clearCoatSpec.usesInternalReflection() && coatSlot(S::InternalReflectionAmount))
            ok &= read(*coatSlot(S::InternalReflectionAmount), block + internalReflectionOffset, 1);
    }

    // A set pointer means that the model has a sheen lobe; otherwise the block has no room for
    // either sheen section.
    if (layout.sheenColor) {
        if (slot(S::SheenColor))
            ok &= read(*slot(S::SheenColor), layout.sheenColor, nc, colorSpec);
        if (ns > 0 && slot(S::SheenLobes))
            ok &= read(*slot(S::SheenLobes), layout.sheenLobe, ns);
    }

    // The exchange runs only after a failure and returns the old value, so even with several
    // threads sampling at once exactly one of them logs.
    if (!ok && !invalidResourceWarningIssued.exchange(true)) {
        BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::warning)
            << L"Invalid resources for given SVBRDF representation (e.g. wrong number of channels)! Ignoring "
               L"respective resources.";
    }

    // Also normalises the normal when the exaggeration is 0. The coat normal is neither normalised
    // nor exaggerated here.
    applyExaggeration(block + normalOffset, normalExaggeration);
}

} // namespace KELMIRO::brdf
