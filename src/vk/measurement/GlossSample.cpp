/*
 * Represents a gloss reading as a sample with a single value, and supplies a system response for
 * such readings. The constructor wraps the number in a one-element image and passes it to the base
 * class with the geometry and the response; getGlossValue reads that same element back.
 */
#include "vk/measurement/GlossSample.h"

#include "vk/color/CIETables.h"
#include "vk/color/Resampling.h"
#include "vk/measurement/GlossGeometry.h"

#include <stdexcept>

namespace vk::measurement {
namespace {

Sample::GeometryPointer glossGeometry(std::shared_ptr<const GlossGeometry> geometry)
{
    // Checked here because the base class is initialised before the constructor's body could run.
    if (!geometry)
        throw std::invalid_argument("gloss sample needs a geometry");
    return Sample::GeometryPointer(std::move(geometry));
}

vk::Image<float> glossImage(float glossValue)
{
    vk::Image<float> value(1, 1, 1, 1);
    value(0, 0, 0, 0) = glossValue;
    return value;
}

} // namespace

GlossSample::GlossSample(float glossValue, std::shared_ptr<const GlossGeometry> geometry, Spectrum systemResponse)
    : Sample(glossGeometry(std::move(geometry)), glossImage(glossValue), std::move(systemResponse))
{
}

GlossSample::~GlossSample() = default;

std::shared_ptr<GlossSample> GlossSample::fromGlossValue(float glossValue,
                                                         std::shared_ptr<const GlossGeometry> geometry,
                                                         Spectrum systemResponse)
{
    return std::make_shared<GlossSample>(glossValue, std::move(geometry), std::move(systemResponse));
}

std::shared_ptr<Sample> GlossSample::copy() const
{
    return std::shared_ptr<GlossSample>(new GlossSample(*this));
}

float GlossSample::getGlossValue() const
{
    return getValue()(0, 0, 0, 0);
}

const GlossGeometry& GlossSample::getGlossGeometry() const
{
    // The unchecked cast relies on the geometry being the GlossGeometry that the constructor took.
    return static_cast<const GlossGeometry&>(*getGeometry());
}

Spectrum getASTM_D523SystemResponse()
{
    // The standard names CIE illuminant C, which the colour library's tables
    // lack; D65, the daylight closest to it that they hold, stands in.
    const Eigen::VectorXf wavelengths = vk::getRegularWavelengths(380.0f, 780.0f, 5.0f);
    // Observer and illuminant are brought to the same 81 wavelengths (380 to 780 in steps of 5),
    // so their values can be multiplied one by one.
    const vk::SpectrumArray observer = vk::resampled(vk::getCIEXYZ_1931(), wavelengths);
    const vk::Spectrum source = vk::resampled(vk::getCIEIlluminantSpectrum(vk::CIEIlluminant::D65), wavelengths);
    // Row 1 is the observer's y curve, the luminous response.
    Eigen::VectorXf response = observer.values().row(1).transpose().cwiseProduct(source.getValues());
    // Scales the peak to 1.
    response /= response.maxCoeff();
    return Spectrum(wavelengths, response);
}

} // namespace vk::measurement
