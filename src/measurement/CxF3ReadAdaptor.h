#pragma once

#include "measurement/CxFAdaptors.h"

#include <memory>

namespace cc {
class CxF;
class Object;
} // namespace cc

namespace KELMIRO::cxf {

class ColorSpecificationIndex;

// Reads the measurements of a CxF 3 document: each Object is one
// measurement; its colour values, grouped by colour specification and name,
// become its samples (one value chosen per group), its Gloss elements gloss
// samples.
class CxF3ReadAdaptor final : public CxFReadAdaptor
{
public:
    // Empty when the CxF 3 binding does not read the file; logs nothing.
    static std::unique_ptr<CxFReadAdaptor> open(const std::wstring& path);

    explicit CxF3ReadAdaptor(std::unique_ptr<cc::CxF> document);
    ~CxF3ReadAdaptor() override;

    CxFVersion getVersion() const override { return CxF3; }
    std::size_t getMeasurementCount() const noexcept override;
    // Throws std::out_of_range "cxf has no objects" or "invalid measurement
    // index".
    std::wstring getMeasurementName(std::size_t index) const override;
    std::shared_ptr<vk::measurement::AnyMeasurement> readMeasurement(std::size_t index) const override;

private:
    const cc::Object& object(std::size_t index) const;

    std::unique_ptr<cc::CxF> document;
    std::unique_ptr<ColorSpecificationIndex> index;
};

} // namespace KELMIRO::cxf
