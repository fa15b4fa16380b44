#pragma once

#include "cxf/CxFDocumentIo.h"
#include "cxf/CxFRuntime.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The CxF 2 document binding, for the elements the system reads and writes.
// CxF 2's schema is not at hand: the layout is our own and self-consistent.
// The root is CxF in the namespace cxf2Namespace, every element is in that
// namespace, and a document with another root (a CxF 3 document among them)
// is refused with NotThisDocumentType, so a reader can try CxF 3 next.
//
// Access follows the pattern of the CxF 3 binding: get_X reads (the
// non-const get_X of an optional child creates it), isset_X tells whether an
// optional one is present, size_X and get_X(i) enumerate a list, append_X
// adds to a list and back_X returns its last element, set_X writes,
// getenum_X and setenum_X exchange enumerations as numbers (setenum_X
// returns false for a number it refuses). set_X, append_X, assign_X,
// unmarshal and writeFile return a cxfrt::ErrorCode, 0 for success. Values
// are kept as the document's text and converted when read: a getter of a
// number, a truth value or a date throws std::runtime_error "CxF error: ..."
// when the text is no such value. Unknown elements are skipped when reading
// and not written back.
namespace cxf2 {

using cxfrt::DateTime;

inline constexpr const wchar_t* cxf2Namespace = L"http://colorexchangeformat.com/CxF2";

// A list of ChangeHistory date-times.
class ChangeHistoryList
{
public:
    std::size_t size_ChangeHistory() const { return entries_.size(); }
    // Throws when the text is no date-time or the index is out of range.
    DateTime get_ChangeHistory(std::size_t index) const;
    int append_ChangeHistory(const DateTime& value);

private:
    friend struct Codec2;
    std::vector<std::wstring> entries_;
};

class Header : public ChangeHistoryList
{
public:
    const std::wstring& get_Creator() const { return creator_; }
    int set_Creator(const std::wstring& value);
    const std::wstring& get_CreatorVersion() const { return creatorVersion_; }
    int set_CreatorVersion(const std::wstring& value);
    const std::wstring& get_Name() const { return name_; }
    int set_Name(const std::wstring& value);
    bool isset_Comments() const { return comments_.has_value(); }
    const std::wstring& get_Comments() const;
    int set_Comments(const std::wstring& value);

private:
    friend struct Codec2;
    std::wstring creator_;
    std::wstring creatorVersion_;
    std::wstring name_;
    std::optional<std::wstring> comments_;
};

class Preamble
{
public:
    const Header& get_Header() const { return header_; }
    Header& get_Header() { return header_; }
    int assign_Header(const Header& header);

private:
    friend struct Codec2;
    Header header_;
};

class DeviceSettings
{
public:
    bool isset_Aperture() const { return aperture_.has_value(); }
    // The aperture diameter in whole millimetres. Throws when the text is no
    // unsigned 32-bit number.
    std::uint32_t get_Aperture() const;
    int set_Aperture(std::uint32_t value);

private:
    friend struct Codec2;
    std::optional<std::wstring> aperture_;
};

class Device
{
public:
    // Empty when absent.
    bool isset_Manufacturer() const { return manufacturer_.has_value(); }
    const std::wstring& get_Manufacturer() const;
    int set_Manufacturer(const std::wstring& value);
    bool isset_Model() const { return model_.has_value(); }
    const std::wstring& get_Model() const;
    int set_Model(const std::wstring& value);
    bool isset_SerialNumber() const { return serialNumber_.has_value(); }
    const std::wstring& get_SerialNumber() const;
    int set_SerialNumber(const std::wstring& value);
    bool isset_DeviceSettings() const { return deviceSettings_.has_value(); }
    const DeviceSettings& get_DeviceSettings() const;
    DeviceSettings& get_DeviceSettings();

private:
    friend struct Codec2;
    std::optional<std::wstring> manufacturer_;
    std::optional<std::wstring> model_;
    std::optional<std::wstring> serialNumber_;
    std::optional<DeviceSettings> deviceSettings_;
};

class Spectrum
{
public:
    enum SpectrumTypeValue : int
    {
        Reflectance = 1,
        Transmittance = 2,
    };
    // 0 for an absent or unknown type.
    int getenum_SpectrumType() const;
    bool setenum_SpectrumType(int value);

private:
    friend struct Codec2;
    std::optional<std::wstring> spectrumType_;
};

class GeometryChoice
{
public:
    enum Choice : int
    {
        None = -1,
        AngleChoice = 0,
        UnknownGeometryChoice = 1,
        SphereGeometryChoice = 2,
    };
    enum SphereGeometryValue : int
    {
        SpecularIncluded = 1,
        SpecularExcluded = 2,
    };

    int choice() const { return choice_; }
    // The light angle in degrees. Throws when the text is no number.
    double get_Angle() const;
    int set_Angle(double value);
    const std::wstring& get_UnknownGeometry() const { return text_; }
    int set_UnknownGeometry(const std::wstring& value);
    // 0 for an unknown value.
    int getenum_SphereGeometry() const;
    bool setenum_SphereGeometry(int value);

private:
    friend struct Codec2;
    int choice_ = None;
    std::wstring text_;
};

// The conditions of a spectral colour space.
class ColorSpaceSpecificationSpectrumSpectral : public ChangeHistoryList
{
public:
    // Filter values: 0 unknown, 1 none, 2 UV excluded, 3 D65, 4 other,
    // 5 custom.
    enum DeviceFilterValue : int
    {
        FilterUnknown = 0,
        FilterNone = 1,
        FilterUVExcluded = 2,
        FilterD65 = 3,
        FilterOther = 4,
        FilterCustom = 5,
    };

    const Spectrum& get_Spectrum() const { return spectrum_; }
    Spectrum& get_Spectrum() { return spectrum_; }
    const GeometryChoice& get_GeometryChoice() const { return geometryChoice_; }
    GeometryChoice& get_GeometryChoice() { return geometryChoice_; }

    // An absent or nil filter reads as 0, an unknown spelling as -1.
    int getenum_DeviceFilter() const;
    bool setenum_DeviceFilter(int value);
    bool isnil_DeviceFilter() const { return !deviceFilter_.has_value(); }
    void setnil_DeviceFilter() { deviceFilter_.reset(); }

    bool isnil_DevicePolarization() const { return !devicePolarization_.has_value(); }
    // Throws for a text that is no truth value.
    bool get_DevicePolarization() const;
    int set_DevicePolarization(bool value);

private:
    friend struct Codec2;
    Spectrum spectrum_;
    GeometryChoice geometryChoice_;
    std::optional<std::wstring> deviceFilter_;
    std::optional<std::wstring> devicePolarization_;
};

class ReflectancePoint
{
public:
    // Both throw when the text is no number.
    double get_Wavelength() const;
    double get_Value() const;
    int set_Wavelength(double value);
    int set_Value(double value);

private:
    friend struct Codec2;
    std::wstring wavelength_ = L"0";
    std::wstring value_ = L"0";
};

class ColorSpaceSpectral : public ChangeHistoryList
{
public:
    bool isset_Name() const { return name_.has_value(); }
    const std::wstring& get_Name() const;
    int set_Name(const std::wstring& value);
    const ColorSpaceSpecificationSpectrumSpectral& get_ColorSpaceSpecificationSpectrumSpectral() const
    {
        return specification_;
    }
    ColorSpaceSpecificationSpectrumSpectral& get_ColorSpaceSpecificationSpectrumSpectral() { return specification_; }

    std::size_t size_ReflectancePoint() const { return points_.size(); }
    const ReflectancePoint& get_ReflectancePoint(std::size_t index) const { return points_.at(index); }
    int append_ReflectancePoint();
    ReflectancePoint& back_ReflectancePoint() { return points_.back(); }

private:
    friend struct Codec2;
    std::optional<std::wstring> name_;
    ColorSpaceSpecificationSpectrumSpectral specification_;
    std::vector<ReflectancePoint> points_;
};

// One colour space of a colour: spectral data, or one of the colorimetric
// alternatives, which this binding recognises but does not hold.
class ColorSpace
{
public:
    enum Choice : int
    {
        None = -1,
        ColorSpaceSpectralChoice = 0,
        ColorSpaceCIELabChoice = 1,
        ColorSpaceCIEXYZChoice = 2,
        ColorSpaceRGBChoice = 3,
    };
    static const wchar_t* const choiceNames[4];

    int choice() const { return choice_; }
    const ColorSpaceSpectral& get_ColorSpaceSpectral() const { return spectral_; }
    // Selects the spectral alternative.
    ColorSpaceSpectral& get_ColorSpaceSpectral();

private:
    friend struct Codec2;
    int choice_ = None;
    ColorSpaceSpectral spectral_;
};

class Color : public ChangeHistoryList
{
public:
    const std::wstring& get_ColorName() const { return colorName_; }
    int set_ColorName(const std::wstring& value);
    std::size_t size_ColorSpace() const { return colorSpaces_.size(); }
    const ColorSpace& get_ColorSpace(std::size_t index) const { return colorSpaces_.at(index); }
    int append_ColorSpace();
    ColorSpace& back_ColorSpace() { return colorSpaces_.back(); }

private:
    friend struct Codec2;
    std::wstring colorName_;
    std::vector<ColorSpace> colorSpaces_;
};

// A Standard or a Measurement: a colour and the device that measured it.
class Standard
{
public:
    const Color& get_Color() const { return color_; }
    Color& get_Color() { return color_; }
    const Device& get_Device() const { return device_; }
    Device& get_Device() { return device_; }

private:
    friend struct Codec2;
    Color color_;
    Device device_;
};

using Measurement = Standard;

class StandardAndMeasurement
{
public:
    const Standard& get_Standard() const { return standard_; }
    Standard& get_Standard() { return standard_; }
    std::size_t size_Measurement() const { return measurements_.size(); }
    const Measurement& get_Measurement(std::size_t index) const { return measurements_.at(index); }
    int append_Measurement();
    Measurement& back_Measurement() { return measurements_.back(); }

private:
    friend struct Codec2;
    Standard standard_;
    std::vector<Measurement> measurements_;
};

class ColorQualityControl : public ChangeHistoryList
{
public:
    const std::wstring& get_Name() const { return name_; }
    int set_Name(const std::wstring& value);
    std::size_t size_StandardAndMeasurement() const { return entries_.size(); }
    const StandardAndMeasurement& get_StandardAndMeasurement(std::size_t index) const { return entries_.at(index); }
    int append_StandardAndMeasurement();
    StandardAndMeasurement& back_StandardAndMeasurement() { return entries_.back(); }

private:
    friend struct Codec2;
    std::wstring name_;
    std::vector<StandardAndMeasurement> entries_;
};

class CxF
{
public:
    const Preamble& get_Preamble() const { return preamble_; }
    Preamble& get_Preamble() { return preamble_; }
    int assign_Preamble(const Preamble& preamble);

    std::size_t size_ColorQualityControl() const { return controls_.size(); }
    const ColorQualityControl& get_ColorQualityControl(std::size_t index) const { return controls_.at(index); }
    int append_ColorQualityControl();
    ColorQualityControl& back_ColorQualityControl() { return controls_.back(); }
    // Removes the entry at `index` (nothing when there is none).
    void unset_ColorQualityControl(std::size_t index);

    // Replaces the document by the file's. Files over cxfrt::maxFileSize are
    // refused unread; the parser (cxfrt::parseDocument) refuses document
    // type declarations, external entities, deep nesting and content beyond
    // a small multiple of the file's size. A root other than CxF in the CxF 2
    // namespace gives NotThisDocumentType. On an error the document is left
    // as it was.
    int unmarshal(const std::wstring& path);
    int unmarshalBuffer(const std::string& bytes);
    // Reads a document already parsed (cxfrt::parseDocument), so a reader
    // that decides the version from the root parses a file only once.
    int readDocument(const cxfrt::Element& root);
    // The elements readDocument reads, for cxfrt::parseDocument.
    static const cxfrt::ElementNames& readElementNames();
    // Why the last unmarshal or writeFile failed (the parser's message, the
    // file and the system's reason); empty after a success.
    const std::string& lastErrorDetail() const { return lastErrorDetail_; }

    // The document as UTF-8 XML, pretty printed.
    std::string marshal() const;
    // Written to a temporary beside the file, then renamed over it.
    int writeFile(const std::wstring& path) const;

private:
    friend struct Codec2;
    Preamble preamble_;
    std::vector<ColorQualityControl> controls_;
    mutable std::string lastErrorDetail_;
};

} // namespace cxf2
