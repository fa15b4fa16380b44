// Element-wise combination of two resources, brought to one size, extent,
// origin and colour specification first.
#include "ymf/resource/Resource.h"

#include "vk/color/CommonWavelengths.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/SpectralColorSpec.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ymf::resource {

namespace {

// Goes by the type alone, so a colour resource whose spec is still empty counts as colour too.
bool holdsColor(const Resource& r)
{
    return r.getType() == ResourceType::Color;
}

// Written as a negated "less than" so that a NaN extent counts as different. With 100.0, a second
// extent of 100.00004 matches, while 100.0001 does not.
bool extentsDiffer(double a, double b)
{
    return !(std::abs(a - b) < 5e-5);
}

enum class Operation { mul, add, div, sub };

// One dispatch per image, so the element loops inline the operation.
template <class F>
void withOperation(Operation operation, F f)
{
    switch (operation) {
    case Operation::mul:
        return f([](float a, float b) { return a * b; });
    case Operation::add:
        return f([](float a, float b) { return a + b; });
    case Operation::div:
        return f([](float a, float b) { return a / b; });
    case Operation::sub:
        return f([](float a, float b) { return a - b; });
    }
}

// Applies one value per channel to every pixel of interleaved data. With 3 channels, i steps 0, 3,
// 6 and k picks the channel, so values[1] meets elements 1, 4, 7.
void combineWithValues(Resource::Level& level, const float* values, std::uint64_t count, Operation operation)
{
    if (level.channels() != count)
        throw std::runtime_error("Number of channels does not match!");
    float* p = level.data();
    const std::uint64_t n = level.elementCount();
    withOperation(operation, [&](auto op) {
        for (std::uint64_t i = 0; i < n; i += count)
            for (std::uint64_t k = 0; k < count; ++k)
                p[i + k] = op(p[i + k], values[k]);
    });
}

// result = a op b element by element; result may be a itself.
void combineElementwise(Resource::Level& result, const Resource::Level& a, const Resource::Level& b,
                        Operation operation)
{
    // The loop below indexes both operands with a's element count, so unequal shapes must be
    // stopped before it.
    if (!(a.dimensions() == b.dimensions()))
        throw std::runtime_error("Texture sizes do not match!");
    if (&result != &a)
        result.resize(a.dimensions());
    float* r = result.data();
    const float* p = a.data();
    const float* q = b.data();
    const std::uint64_t n = a.elementCount();
    withOperation(operation, [&](auto op) {
        for (std::uint64_t i = 0; i < n; ++i)
            r[i] = op(p[i], q[i]);
    });
}

} // namespace

Resource::ColorSpecPtr commonColorSpec(const Resource& a, const Resource& b)
{
    const bool aColor = holdsColor(a);
    const bool bColor = holdsColor(b);
    // An empty result tells applyOperator to combine plain numbers and leave the type alone.
    if (!aColor && !bColor)
        return {};
    if (!aColor)
        return b.getColorSpec();
    if (!bColor)
        return a.getColorSpec();

    const auto& specA = a.getColorSpec();
    const auto& specB = b.getColorSpec();
    if (!specA)
        return specB;
    if (!specB)
        return specA;
    if (specA->isEquivalent(*specB))
        return specA;

    const auto* spectralA = dynamic_cast<const SpectralColorSpec*>(specA.get());
    const auto* spectralB = dynamic_cast<const SpectralColorSpec*>(specB.get());
    // Neither operand's sampling is taken over as it stands: both are converted to a new spec on
    // the wavelengths common to the two.
    if (spectralA && spectralB)
        return makeSpectralColorSpec(vk::getCommonWavelengths(spectralA->getWavelengths(), spectralB->getWavelengths()),
                                     "spectral");
    // The result stays spectral only if the other spec reports a spectral reconstruction;
    // otherwise the spectral operand is converted down to the other spec.
    if (spectralA || spectralB) {
        const auto& spectral = spectralA ? specA : specB;
        const auto& other = spectralA ? specB : specA;
        return other->hasSpectralReconstruction(true) ? spectral : other;
    }
    // Two different non-spectral specs: b's wins when b is spatial, even if a is spatial as well;
    // a uniform b is converted to a's spec.
    return b.isSpatial() ? specB : specA;
}

// Returns false for an unknown operation, an operand without levels or a level that getImage
// cannot deliver; throws std::runtime_error when the delivered shapes or channel counts still
// disagree.
bool Resource::applyOperator(const Resource& other, const ResourceOperatorType& operation)
{
    Operation op;
    if (operation == ResourceOperatorType::mul)
        op = Operation::mul;
    else if (operation == ResourceOperatorType::add)
        op = Operation::add;
    else if (operation == ResourceOperatorType::div)
        op = Operation::div;
    else if (operation == ResourceOperatorType::sub)
        op = Operation::sub;
    else
        return false;

    // Stays empty unless both operands are spatial, since a uniform one has no extent to match.
    // The maximum is taken per axis: 100 x 50 and 80 x 60 give 100 x 60.
    std::optional<PhysicalSize> extent;
    if (spatial && other.spatial &&
        (extentsDiffer(physicalWidth, other.physicalWidth) || extentsDiffer(physicalHeight, other.physicalHeight)))
        extent = PhysicalSize{std::max(physicalWidth, other.physicalWidth),
                              std::max(physicalHeight, other.physicalHeight)};

    const ColorSpecPtr spec = commonColorSpec(*this, other);
    // The right operand's origin is used for a uniform left operand, which is about to take on the
    // other's layout.
    const TextureOrigin origin = spatial ? textureOrigin : other.textureOrigin;
    const std::size_t la = maxMipLevelCount();
    const std::size_t lb = other.maxMipLevelCount();
    if (la == 0 || lb == 0)
        return false;
    const std::size_t n = std::max(la, lb);

    // Built aside and committed at the end: every level is computed from the
    // operands as they were, and a failure leaves this resource unchanged.
    // A single level that needs no reshaping is combined in place instead,
    // unless another resource shares the layer: every check precedes the
    // first write, so that is just as safe.
    const bool inPlace = n == 1 && layers.size() == 1 && layers.front() && layers.front().use_count() == 1;
    auto combined = std::make_shared<Layer>(n);
    for (std::size_t m = 0; m < n; ++m) {
        // The shorter mip chain repeats its last level. With la = 1 and lb = 3, level 0 of this
        // resource meets levels 0, 1 and 2 of the other.
        const std::size_t levelA = std::min(la - 1, m);
        const std::size_t levelB = std::min(lb - 1, m);
        const vk::ImageDimensions sa = getShape(levelA);
        const vk::ImageDimensions sb = other.getShape(levelB);
        // Without a spec, both operands are requested with the larger channel count, so 1 and 3
        // channels meet at 3.
        const std::uint64_t c = spec ? spec->channelCount() : std::max(sa.channels, sb.channels);
        const vk::ImageDimensions merged{{std::max(sa.width(), sb.width()), std::max(sa.height(), sb.height())},
                                         sa.depth,
                                         c};
        // These shapes serve uniform operands: only the channel count changes, because their
        // values are spread over the pixels later rather than resampled.
        vk::ImageDimensions shapeA = sa;
        shapeA.channels = c;
        vk::ImageDimensions shapeB = sb;
        shapeB.channels = c;

        Level imageA, imageB;
        // The spec is passed only for colour data, so a plain factor is not run through a colour
        // conversion. A may point at a stored level instead of imageA, hence the const pointer and
        // the copy further down.
        const Level* A = getImage(imageA, origin, levelA, false, spatial ? merged : shapeA, extent,
                                  holdsColor(*this) ? spec : ColorSpecPtr{}, true);
        if (!A)
            return false;
        const Level* B = other.getImage(imageB, origin, levelB, false, other.spatial ? merged : shapeB, extent,
                                        holdsColor(other) ? spec : ColorSpecPtr{}, true);
        if (!B)
            return false;

        // The address comparison shows whether getImage handed back the stored level untouched; a
        // converted or resized image lives in imageA and must go into the new layer.
        const bool ownLevel = inPlace && spatial && A == &layers.front()->front();
        Level& result = ownLevel ? layers.front()->front() : (*combined)[m];
        // Also covers two uniform operands. Only the first pixel of B is read.
        if (!other.spatial) {
            if (A->channels() != B->channels())
                throw std::runtime_error("Number of channels does not match!");
            if (!ownLevel)
                result = *A;
            combineWithValues(result, B->data(), B->channels(), op);
        } else if (!spatial) {
            // The left values are first spread over an image of B's size, which keeps the operand
            // order for "sub" and "div". For a B of 4 x 2 x 1 with 3 channels, 8 pixels of 3
            // floats are written.
            if (A->channels() != B->channels())
                throw std::runtime_error("Number of channels does not match!");
            result.resize(B->dimensions());
            const std::uint64_t pixels = B->width() * B->height() * B->depth();
            for (std::uint64_t p = 0; p < pixels; ++p)
                std::copy_n(A->data(), A->channels(), result.data() + p * A->channels());
            combineElementwise(result, result, *B, op);
        } else {
            combineElementwise(result, *A, *B, op);
        }
        // The existing layer then passes through the same commit as a new one; n is 1 here, so no
        // further level follows.
        if (ownLevel)
            combined = layers.front();
    }

    // Every return of false and every shape check lies behind this point. The result is one layer,
    // whatever number this resource had before.
    layers.resize(1);
    layers.front() = combined;
    textureOrigin = origin;
    // A non-colour left operand becomes colour here, for example a plain factor multiplied by a
    // colour image.
    if (spec) {
        type = ResourceType::Color;
        setColorSpec(spec);
    }
    if (type.empty())
        type = other.type;
    // A uniform left operand has become an image and needs the layout of the right one. The flag
    // is set last because the condition reads its old value; extent is empty in this case.
    if (!spatial && other.spatial) {
        dimensionOrders = other.dimensionOrders;
        extraDimensionSizes = other.extraDimensionSizes;
        physicalWidth = other.physicalWidth;
        physicalHeight = other.physicalHeight;
        dimensionNames = other.dimensionNames;
        spatial = true;
    } else if (extent) {
        physicalWidth = extent->first;
        physicalHeight = extent->second;
    }
    return true;
}

// The four operators drop the result of applyOperator: when it returns false, the resource is
// unchanged and the caller gets no sign of it. Callers that need to know use applyOperator
// directly.
Resource& Resource::operator*=(const Resource& other)
{
    applyOperator(other, ResourceOperatorType::mul);
    return *this;
}

Resource& Resource::operator+=(const Resource& other)
{
    applyOperator(other, ResourceOperatorType::add);
    return *this;
}

Resource& Resource::operator-=(const Resource& other)
{
    applyOperator(other, ResourceOperatorType::sub);
    return *this;
}

Resource& Resource::operator/=(const Resource& other)
{
    applyOperator(other, ResourceOperatorType::div);
    return *this;
}

} // namespace ymf::resource
