#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cc {
class ColorValue;
} // namespace cc

namespace KELMIRO::cxf {

// A non-owning view of one colour value of a CxF 3 object. Its kind is the
// binding's choice number: 0 reflectance, 1 transmittance, 2 emissive and
// 3 custom spectrum, 4 to 13 the colour coordinates.
class ColorValueView
{
public:
    explicit ColorValueView(const cc::ColorValue& value) noexcept
        : value(&value)
    {
    }

    int kind() const noexcept;
    // Both throw std::runtime_error "unsupported color value type" for a
    // kind outside 0 to 13.
    std::wstring colorSpecificationId() const;
    std::optional<std::wstring> name() const;
    // The values of kinds 0 to 2 in document order; none for colour
    // coordinates; kind 3 throws "unsupported spectral data type".
    std::optional<std::vector<float>> spectralValues() const;
    bool isReflectance() const noexcept;
    bool isTransmittance() const noexcept;
    // This value's kind number is greater than the other's.
    bool ranksAfter(const ColorValueView& other) const noexcept;

private:
    const cc::ColorValue* value;
};

} // namespace KELMIRO::cxf
