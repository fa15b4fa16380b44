#pragma once

#include "vk/color/ColorSpace.h"
#include "vk/image/MatrixT.h"
#include "ymf/colorspec/ColorSpecEnumerations.h"
#include "ymf/resource/StridedRange.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace vk {
class ColorTransform;
} // namespace vk

namespace ymf::resource {

class ColorSpec;

// Pixels at begin, begin + stride, ... while below end.
template <class T> struct StridedSource
{
    const T* begin = nullptr;
    std::size_t stride = 0;
    const T* end = nullptr;
};

using OptionalWhitePoint = std::optional<vk::Chromaticity>;
using Matrix3 = vk::MatrixT<float, 3, 3>;

// A nonlinear encoding of linear colour. Every linear step of a conversion
// (colour transform, extra matrix, white-point adaptation, XYZ to the
// encoding's primaries) is folded into one 3 x 3 matrix before the pixel
// loop; a transform that is no matrix runs first, in chunks.
//
// encode: source values in the transform's input channels (three values;
// a source of stride 1 or 2 without transform is grey), to exactly three
// encoded values per destination pixel. Throws std::runtime_error "Stride
// of given range is too small" when the source stride is below the
// transform's input channels (1 without transform) or the destination
// stride below 3.
class ColorSpaceNonlinear
{
public:
    virtual ~ColorSpaceNonlinear();

    // The encoded value of linear white: 1.0 for an encoding onto [0, 1].
    virtual float whiteValue() const { return 1.0f; }

    virtual void encode(const StridedSource<float>& source, const BasicStridedRange<float>& target,
                        const std::shared_ptr<const vk::ColorTransform>& transform, const Matrix3* extraMatrix,
                        const OptionalWhitePoint& sourceWhitePoint) const = 0;
    virtual void encode(const StridedSource<float>& source, const BasicStridedRange<std::uint16_t>& target,
                        const std::shared_ptr<const vk::ColorTransform>& transform, const Matrix3* extraMatrix,
                        const OptionalWhitePoint& sourceWhitePoint) const = 0;
    virtual void encode(const StridedSource<float>& source, const BasicStridedRange<std::uint8_t>& target,
                        const std::shared_ptr<const vk::ColorTransform>& transform, const Matrix3* extraMatrix,
                        const OptionalWhitePoint& sourceWhitePoint) const = 0;
};

// decode: three encoded values per source pixel into the transform's output
// channels; without transform a destination of stride 1 or 2 receives the
// mean of the three. May run in place (same memory, same stride). Throws
// "Stride of given range is too small" for a source stride below 3 or a
// destination stride below the transform's output channels.
class ColorSpaceNonlinearReversible : public ColorSpaceNonlinear
{
public:
    virtual void decode(const StridedSource<float>& source, const BasicStridedRange<float>& target,
                        const Matrix3* extraMatrix, const std::shared_ptr<const vk::ColorTransform>& transform,
                        const OptionalWhitePoint& targetWhitePoint) const = 0;
    virtual void decode(const StridedSource<std::uint16_t>& source, const BasicStridedRange<float>& target,
                        const Matrix3* extraMatrix, const std::shared_ptr<const vk::ColorTransform>& transform,
                        const OptionalWhitePoint& targetWhitePoint) const = 0;
    virtual void decode(const StridedSource<std::uint8_t>& source, const BasicStridedRange<float>& target,
                        const Matrix3* extraMatrix, const std::shared_ptr<const vk::ColorTransform>& transform,
                        const OptionalWhitePoint& targetWhitePoint) const = 0;
};

// The sRGB transfer curve on sRGB primaries, with an optional black offset
// of 0.0125. Integer encodings are rounded from the curve clamped to
// [0, 1]; NaN gives 0. White points: `whitePoint` is that of the encoded
// values, adapted to and from with `adaptationMethod`.
class ColorSpaceNonlinear_sRGB : public ColorSpaceNonlinearReversible
{
public:
    ColorSpaceNonlinear_sRGB(bool withOffset, int adaptationMethod, const vk::Chromaticity& whitePoint);

    int adaptationMethod;
    vk::Chromaticity whitePoint;
    float offset;

    void encode(const StridedSource<float>& source, const BasicStridedRange<float>& target,
                const std::shared_ptr<const vk::ColorTransform>& transform, const Matrix3* extraMatrix,
                const OptionalWhitePoint& sourceWhitePoint) const override;
    void encode(const StridedSource<float>& source, const BasicStridedRange<std::uint16_t>& target,
                const std::shared_ptr<const vk::ColorTransform>& transform, const Matrix3* extraMatrix,
                const OptionalWhitePoint& sourceWhitePoint) const override;
    void encode(const StridedSource<float>& source, const BasicStridedRange<std::uint8_t>& target,
                const std::shared_ptr<const vk::ColorTransform>& transform, const Matrix3* extraMatrix,
                const OptionalWhitePoint& sourceWhitePoint) const override;

    void decode(const StridedSource<float>& source, const BasicStridedRange<float>& target, const Matrix3* extraMatrix,
                const std::shared_ptr<const vk::ColorTransform>& transform,
                const OptionalWhitePoint& targetWhitePoint) const override;
    void decode(const StridedSource<std::uint16_t>& source, const BasicStridedRange<float>& target,
                const Matrix3* extraMatrix, const std::shared_ptr<const vk::ColorTransform>& transform,
                const OptionalWhitePoint& targetWhitePoint) const override;
    void decode(const StridedSource<std::uint8_t>& source, const BasicStridedRange<float>& target,
                const Matrix3* extraMatrix, const std::shared_ptr<const vk::ColorTransform>& transform,
                const OptionalWhitePoint& targetWhitePoint) const override;
};

// Under which light, white point and working primaries colour is shown, and
// when spectra are rendered: spectralMode 0 never, 1 for spectral colour
// specifications, 2 for every valid one.
struct ViewingConditions
{
    // Those of KELMIRO::utils::rec709Chromaticities.
    ViewingConditions();
    // Rec. 709 primaries and the illuminant's white point; throws
    // std::runtime_error "Unknown illuminant " for one without.
    ViewingConditions(const CIEIlluminant& illuminant, int spectralMode);

    CIEIlluminant illuminant;
    vk::Chromaticity whitePoint;
    vk::Primaries primaries;
    int spectralMode = 0;
};

// Values of the source specification, encoded. A specification without
// transform to XYZ is read as linear "sRGB,E" after a warning. The flag is
// the wavelength mode of the colour-spec transforms. False on that fallback
// and on errors, which are logged, not thrown; the destination may then be
// partly written.
bool transformToColorSpaceNonlinear(const ColorSpaceNonlinear& encoding, const StridedSource<float>& source,
                                    const BasicStridedRange<float>& target,
                                    const boost::shared_ptr<const ColorSpec>& sourceSpec,
                                    const OptionalWhitePoint& sourceWhitePoint, unsigned flag);
// Under viewing conditions: rendered through spectra under their
// illuminant when their mode asks for it, else balanced for equal energy in
// their primaries and shown at their white point.
bool transformToColorSpaceNonlinear(const ColorSpaceNonlinear& encoding, const StridedSource<float>& source,
                                    const BasicStridedRange<std::uint8_t>& target,
                                    const boost::shared_ptr<const ColorSpec>& sourceSpec,
                                    const ViewingConditions& conditions, unsigned flag);
// Encoded values decoded into the destination specification; with the
// default conditions and "sRGB,E" the plain per-channel linearisation.
bool transformFromColorSpaceNonlinear(const ColorSpaceNonlinearReversible& encoding, const StridedSource<float>& source,
                                      const BasicStridedRange<float>& target,
                                      const boost::shared_ptr<const ColorSpec>& targetSpec,
                                      const ViewingConditions& conditions, unsigned flag);

} // namespace ymf::resource

namespace KELMIRO::utils {

// No illuminant, D65 white (0.3127, 0.3290), Rec. 709 primaries, no spectra.
ymf::resource::ViewingConditions rec709Chromaticities();

} // namespace KELMIRO::utils
