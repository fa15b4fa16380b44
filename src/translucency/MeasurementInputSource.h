#pragma once

#include "translucency/ProcessingBase.h"
#include "translucency/TranslucencyOptions.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace vk::measurement {
class Measurement;
}

namespace KELMIRO::utils {
class ProgressListener;
}

namespace KELMIRO::translucency {

class BackingDefinition;
class ParameterInitializer;
class ParameterOptimizer;
class SampleGeometryDefinition;
class TranslucentMaterial;

// Where a translucency fit takes the materials it fits from.
class InputSource : public ProcessingBase
{
public:
    virtual ~InputSource() = default;

    virtual void logSourceInfo(utils::ProgressListener& listener) const = 0;
    virtual std::size_t count() const = 0;
    // Usable as a Ymf node name.
    virtual std::string sourceName(std::size_t index) const = 0;
    virtual void auxiliaryText(std::size_t index, std::size_t part, std::string& text) const = 0;
    virtual void auxiliaryAction() = 0;
    // Fits material `index` (below count()) into `material`, which is
    // assigned only when the fit succeeded. The listener may be null.
    virtual void process(std::size_t index, std::shared_ptr<SampleGeometryDefinition> sampleGeometry,
                         std::shared_ptr<ParameterInitializer> initializer,
                         std::shared_ptr<ParameterOptimizer> optimizer, TranslucentMaterial& material,
                         utils::ProgressListener* listener)
        = 0;

protected:
    InputSource() = default;
};

// Sphere-spectrophotometer measurements of a multi-thickness chip, each chip
// measured over the black and over the white part of a backing.
class MeasurementInputSource : public InputSource
{
public:
    using MeasurementPointer = std::shared_ptr<const vk::measurement::Measurement>;

    // Keeps the aperture diameter (the fit reads the measurement's own) and
    // the automatic-thickness expression; an empty one switches it off.
    explicit MeasurementInputSource(const InstrumentOptions& options);

    void setMeasurements(const std::vector<MeasurementPointer>& measurements);
    void setBackingDefinition(std::shared_ptr<BackingDefinition> backing);

    // The first measurement's instrument model, manufacturer and serial
    // number; nothing without measurements.
    void logSourceInfo(utils::ProgressListener& listener) const override;
    std::size_t count() const override { return measurements.size(); }
    std::string sourceName(std::size_t index) const override;
    void auxiliaryText(std::size_t, std::size_t, std::string& text) const override { text.clear(); }
    void auxiliaryAction() override { }
    // Throws "Unsupported sample geometry" for anything but a chip
    // definition, the automatic-thickness errors, "Unsupported instrument
    // type" for a non-sphere instrument or a sample count other than twice
    // the chip's pieces, "Chip definition needs to be non-empty",
    // "Measurement geometry has no aperture", and the fit's errors.
    void process(std::size_t index, std::shared_ptr<SampleGeometryDefinition> sampleGeometry,
                 std::shared_ptr<ParameterInitializer> initializer, std::shared_ptr<ParameterOptimizer> optimizer,
                 TranslucentMaterial& material, utils::ProgressListener* listener) override;

    double getApertureDiameter() const noexcept { return apertureDiameter; }
    const std::wstring& getAutoThicknessExpression() const noexcept { return autoThicknessExpression; }

private:
    std::vector<MeasurementPointer> measurements;
    std::shared_ptr<BackingDefinition> backingDefinition;
    double apertureDiameter;
    std::wstring autoThicknessExpression;
};

} // namespace KELMIRO::translucency
