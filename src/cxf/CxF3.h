#pragma once

#include "cxf/CxFDocumentIo.h"
#include "cxf/CxFRuntime.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The CxF 3 document binding (ISO 17972-1, namespace
// "http://colorexchangeformat.com/CxF3-core"), for the elements the system
// reads and writes. Every element is a class named after it; access follows
// one pattern: get_X reads (the non-const get_X of an optional child creates
// it), isset_X tells whether an optional one is present, size_X and get_X(i)
// enumerate a list, append_X adds to a list and back_X returns its last
// element, set_X and unset_X write, getenum_X and setenum_X exchange
// enumerations as numbers (0 for a text the binding does not know; setenum_X
// returns false for a number it refuses). set_X, append_X, unmarshal and
// writeFile return a cxfrt::ErrorCode, 0 for success.
//
// Documents are written in the form of the published schema (CxF3_Core.xsd
// 3.0.018): its element order, its child elements and attributes and its
// enumeration texts. Reading also accepts the forms earlier versions of this
// binding wrote (other enumeration texts, BRDFAngle angles as attributes).
//
// Values are kept as the document's text and converted when read: a getter
// of a number or a date throws std::runtime_error "CxF error: ..." when the
// text is no such value, so one bad element fails only whoever reads it.
// Elements the binding does not know are skipped when reading and not
// written back.
namespace cc {

using cxfrt::DateTime;

inline constexpr const wchar_t* cxf3Namespace = L"http://colorexchangeformat.com/CxF3-core";

class Tag
{
public:
    const std::wstring& get_Name() const { return name_; }
    int set_Name(const std::wstring& value);
    const std::wstring& get_Value() const { return value_; }
    int set_Value(const std::wstring& value);

private:
    friend struct Codec;
    std::wstring name_;
    std::wstring value_;
};

class FileInformation
{
public:
    const std::wstring& get_Creator() const { return creator_; }
    int set_Creator(const std::wstring& value);
    // Throws when the text is no date-time.
    DateTime get_CreationDate() const;
    int set_CreationDate(const DateTime& value);
    bool isset_Description() const { return description_.has_value(); }
    const std::wstring& get_Description() const;
    int set_Description(const std::wstring& value);

    std::size_t size_Tag() const { return tags_.size(); }
    const Tag& get_Tag(std::size_t index) const { return tags_.at(index); }
    Tag& get_Tag(std::size_t index) { return tags_.at(index); }
    int append_Tag();
    Tag& back_Tag() { return tags_.back(); }
    void unset_Tag() { tags_.clear(); }

private:
    friend struct Codec;
    std::wstring creator_;
    std::wstring creationDate_ = L"1970-01-01T00:00:00Z";
    std::optional<std::wstring> description_;
    std::vector<Tag> tags_;
};

// ReflectanceSpectrum, TransmittanceSpectrum, EmissiveSpectrum and
// CustomSpectrum: the values on the wavelengths of the colour specification
// the value refers to.
class SpectrumType
{
public:
    const std::wstring& get_ColorSpecification() const { return colorSpecification_; }
    int set_ColorSpecification(const std::wstring& value);
    bool isset_Name() const { return name_.has_value(); }
    const std::wstring& get_Name() const;
    int set_Name(const std::wstring& value);
    bool isset_StartWL() const { return startWL_.has_value(); }
    // Throws when the text is no unsigned 16-bit number.
    std::uint16_t get_StartWL() const;
    int set_StartWL(std::uint16_t value);

    // Throws when a value is no number.
    std::vector<double> get_Values() const;
    int append_Value(double value);
    // In the shortest form that reads back as the same float.
    int append_Value(float value);

private:
    friend struct Codec;
    std::wstring colorSpecification_;
    std::optional<std::wstring> name_;
    std::optional<std::wstring> startWL_;
    std::wstring values_;
};

// The colour coordinates (ColorSRGB ... ColorDensity): only their reference
// and name are held.
class ColorCoordinatesType
{
public:
    const std::wstring& get_ColorSpecification() const { return colorSpecification_; }
    bool isset_Name() const { return name_.has_value(); }
    const std::wstring& get_Name() const;

private:
    friend struct Codec;
    std::wstring colorSpecification_;
    std::optional<std::wstring> name_;
};

// One colour value: a choice among the spectra and colour coordinates.
class ColorValue
{
public:
    enum Choice : int {
        None = -1,
        ReflectanceSpectrum = 0,
        TransmittanceSpectrum = 1,
        EmissiveSpectrum = 2,
        CustomSpectrum = 3,
        ColorSRGB = 4,
        ColorAdobeRGB = 5,
        ColorCIELab = 6,
        ColorCIELCh = 7,
        ColorCIEXYZ = 8,
        ColorEmissiveCIEXYZ = 9,
        ColorCIExyY = 10,
        ColorEmissiveCIExyY = 11,
        ColorCIELuv = 12,
        ColorDensity = 13,
    };
    // The element names of the choices 0 to 13.
    static const wchar_t* const choiceNames[14];

    int choice() const { return choice_; }
    // The spectrum of choices 0 to 3, the coordinates of 4 to 13.
    const SpectrumType& get_Spectrum() const { return spectrum_; }
    const ColorCoordinatesType& get_Coordinates() const { return coordinates_; }

    int assign_ReflectanceSpectrum(const SpectrumType& value);
    int assign_TransmittanceSpectrum(const SpectrumType& value);

private:
    friend struct Codec;
    int choice_ = None;
    SpectrumType spectrum_;
    ColorCoordinatesType coordinates_;
};

class ColorValues
{
public:
    std::size_t size_ColorValue() const { return values_.size(); }
    const ColorValue& get_ColorValue(std::size_t index) const { return values_.at(index); }
    int append_ColorValue();
    ColorValue& back_ColorValue() { return values_.back(); }

private:
    friend struct Codec;
    std::vector<ColorValue> values_;
};

class Gloss
{
public:
    // Throws when the text is no number.
    double get_Value() const;
    int set_Value(double value);
    bool isset_Method() const { return method_.has_value(); }
    const std::wstring& get_Method() const;
    int set_Method(const std::wstring& value);

private:
    friend struct Codec;
    std::wstring value_ = L"0";
    std::optional<std::wstring> method_;
};

class PhysicalAttributes
{
public:
    std::size_t size_Gloss() const { return gloss_.size(); }
    const Gloss& get_Gloss(std::size_t index) const { return gloss_.at(index); }
    int append_Gloss();
    Gloss& back_Gloss() { return gloss_.back(); }

private:
    friend struct Codec;
    std::vector<Gloss> gloss_;
};

class Object
{
public:
    const std::wstring& get_ObjectType() const { return objectType_; }
    int set_ObjectType(const std::wstring& value);
    const std::wstring& get_Id() const { return id_; }
    int set_Id(const std::wstring& value);
    const std::wstring& get_Name() const { return name_; }
    int set_Name(const std::wstring& value);
    bool isset_CreationDate() const { return creationDate_.has_value(); }
    // The default date-time when absent; throws when the text is no
    // date-time.
    DateTime get_CreationDate() const;
    int set_CreationDate(const DateTime& value);

    bool isset_ColorValues() const { return colorValues_.has_value(); }
    const ColorValues& get_ColorValues() const;
    ColorValues& get_ColorValues();
    bool isset_PhysicalAttributes() const { return physicalAttributes_.has_value(); }
    const PhysicalAttributes& get_PhysicalAttributes() const;
    PhysicalAttributes& get_PhysicalAttributes();

private:
    friend struct Codec;
    std::wstring objectType_;
    std::wstring id_;
    std::wstring name_;
    std::optional<std::wstring> creationDate_;
    std::optional<ColorValues> colorValues_;
    std::optional<PhysicalAttributes> physicalAttributes_;
};

class ObjectCollection
{
public:
    std::size_t size_Object() const { return objects_.size(); }
    const Object& get_Object(std::size_t index) const { return objects_.at(index); }
    Object& get_Object(std::size_t index) { return objects_.at(index); }
    int append_Object();
    Object& back_Object() { return objects_.back(); }
    // Removes the last object (a writer taking back what it could not finish).
    void pop_back_Object() { objects_.pop_back(); }

private:
    friend struct Codec;
    std::vector<Object> objects_;
};

class WavelengthRange
{
public:
    friend bool operator==(const WavelengthRange&, const WavelengthRange&) = default;

    // Throw when the text is no 16-bit number of the field's sign.
    std::uint16_t get_StartWL() const;
    int set_StartWL(std::uint16_t value);
    std::int16_t get_Increment() const;
    int set_Increment(std::int16_t value);

private:
    friend struct Codec;
    std::wstring startWL_ = L"0";
    std::wstring increment_ = L"0";
};

class BRDFAngle
{
public:
    friend bool operator==(const BRDFAngle&, const BRDFAngle&) = default;

    bool isset_Notation() const { return notation_.has_value(); }
    const std::wstring& get_Notation() const;
    int set_Notation(const std::wstring& value);
    // Throw when the text is no number.
    double get_IlluminationAngle() const;
    int set_IlluminationAngle(double value);
    double get_Aspecular() const;
    int set_Aspecular(double value);
    bool isset_Azimuth() const { return azimuth_.has_value(); }
    double get_Azimuth() const;
    int set_Azimuth(double value);

private:
    friend struct Codec;
    std::optional<std::wstring> notation_;
    std::wstring illuminationAngle_ = L"0";
    std::wstring aspecular_ = L"0";
    std::optional<std::wstring> azimuth_;
};

// One group of a MultiAngle. A document holds the BRDFAngle elements of all
// groups in order; reading gives them as one group.
class inner_MultiAngleType
{
public:
    friend bool operator==(const inner_MultiAngleType&, const inner_MultiAngleType&) = default;

    std::size_t size_BRDFAngle() const { return angles_.size(); }
    const BRDFAngle& get_BRDFAngle(std::size_t index) const { return angles_.at(index); }
    int append_BRDFAngle();
    BRDFAngle& back_BRDFAngle() { return angles_.back(); }

private:
    friend struct Codec;
    std::vector<BRDFAngle> angles_;
};

class MultiAngle
{
public:
    friend bool operator==(const MultiAngle&, const MultiAngle&) = default;

    std::size_t size_inner_MultiAngleType() const { return groups_.size(); }
    const inner_MultiAngleType& get_inner_MultiAngleType(std::size_t index) const { return groups_.at(index); }
    int append_inner_MultiAngleType();
    inner_MultiAngleType& back_inner_MultiAngleType() { return groups_.back(); }

private:
    friend struct Codec;
    std::vector<inner_MultiAngleType> groups_;
};

class SingleAngle
{
public:
    friend bool operator==(const SingleAngle&, const SingleAngle&) = default;

    // 1 Annular, 2 Uniplanar (one illumination direction in the plane of
    // viewing).
    int getenum_SingleAngleConfiguration() const;
    bool setenum_SingleAngleConfiguration(int value);
    // Throw when the text is no number.
    double get_IlluminationAngle() const;
    int set_IlluminationAngle(double value);
    double get_MeasurementAngle() const;
    int set_MeasurementAngle(double value);

private:
    friend struct Codec;
    std::wstring configuration_;
    std::wstring illuminationAngle_ = L"0";
    std::wstring measurementAngle_ = L"0";
};

// Without an alternative it is written as the schema's UnknownGeometry,
// which reads back as None.
class GeometryChoice
{
public:
    friend bool operator==(const GeometryChoice&, const GeometryChoice&) = default;

    enum Choice : int {
        None = 0,
        SingleAngleChoice = 1,
        MultiAngleChoice = 2,
        SphereGeometryChoice = 3,
    };
    int choice() const { return choice_; }

    const SingleAngle& get_SingleAngle() const { return singleAngle_; }
    // Makes SingleAngle the choice.
    SingleAngle& get_SingleAngle();
    const MultiAngle& get_MultiAngle() const { return multiAngle_; }
    MultiAngle& get_MultiAngle();
    // 1 Specular_Included, 2 Specular_Excluded, 3 Diffuse (transmission);
    // setting makes SphereGeometry the choice.
    int getenum_SphereGeometry() const;
    bool setenum_SphereGeometry(int value);

private:
    friend struct Codec;
    int choice_ = None;
    SingleAngle singleAngle_;
    MultiAngle multiAngle_;
    std::wstring sphereGeometry_;
};

class Device
{
public:
    friend bool operator==(const Device&, const Device&) = default;

    bool isset_Manufacturer() const { return manufacturer_.has_value(); }
    const std::wstring& get_Manufacturer() const;
    int set_Manufacturer(const std::wstring& value);
    bool isset_Model() const { return model_.has_value(); }
    const std::wstring& get_Model() const;
    int set_Model(const std::wstring& value);
    bool isset_SerialNumber() const { return serialNumber_.has_value(); }
    const std::wstring& get_SerialNumber() const;
    int set_SerialNumber(const std::wstring& value);

    // 1 M0_Incandescent, 2 M1_Daylight, 3 M2_UVExcluded, 4 M3_Polarized,
    // 5 Flash, 6 LED, 7 Ambient, 8 Custom: the order of the standard
    // illuminations.
    bool isset_DeviceIllumination() const { return illumination_.has_value(); }
    int getenum_DeviceIllumination() const;
    bool setenum_DeviceIllumination(int value);
    // 1 Filter_None, 2 Filter_UVExcluded, 3 Filter_UVD65, 4 Filter_Partial,
    // 5 Filter_Custom.
    bool isset_DeviceFilter() const { return filter_.has_value(); }
    int getenum_DeviceFilter() const;
    bool setenum_DeviceFilter(int value);
    bool isset_DevicePolarization() const { return polarization_.has_value(); }
    // Throws when the text is no xs:boolean.
    bool get_DevicePolarization() const;
    int set_DevicePolarization(bool value);
    // 1 DeviceClass_Spot, 2 DeviceClass_Scanning, 3 DeviceClass_Other.
    bool isset_DeviceClass() const { return deviceClass_.has_value(); }
    int getenum_DeviceClass() const;
    bool setenum_DeviceClass(int value);

private:
    friend struct Codec;
    std::optional<std::wstring> manufacturer_;
    std::optional<std::wstring> model_;
    std::optional<std::wstring> serialNumber_;
    std::optional<std::wstring> illumination_;
    std::optional<std::wstring> filter_;
    std::optional<std::wstring> polarization_;
    std::optional<std::wstring> deviceClass_;
};

class MeasurementSpec
{
public:
    friend bool operator==(const MeasurementSpec&, const MeasurementSpec&) = default;

    // 1 Spectrum_Reflectance, 2 Spectrum_Transmittance (direct, under
    // directional illumination), 3 Spectrum_TotalTransmittance (under diffuse
    // illumination), 4 Spectrum_Emissive, 5 Colorimetric_Reflectance,
    // 6 Colorimetric_Transmittance, 7 Colorimetric_Emissive, 8 Spectrum_Custom.
    bool isset_MeasurementType() const { return measurementType_.has_value(); }
    int getenum_MeasurementType() const;
    bool setenum_MeasurementType(int value);
    // 1 normalized (values as factors of the reference), 2 fL, 3 cd/ft2,
    // 4 cd/m2.
    bool isset_LuminanceUnitsType() const { return luminanceUnits_.has_value(); }
    int getenum_LuminanceUnitsType() const;
    bool setenum_LuminanceUnitsType(int value);
    void unset_LuminanceUnitsType() { luminanceUnits_.reset(); }

    bool isset_GeometryChoice() const { return geometryChoice_.has_value(); }
    const GeometryChoice& get_GeometryChoice() const;
    GeometryChoice& get_GeometryChoice();
    bool isset_WavelengthRange() const { return wavelengthRange_.has_value(); }
    const WavelengthRange& get_WavelengthRange() const;
    WavelengthRange& get_WavelengthRange();
    bool isset_CalibrationStandard() const { return calibrationStandard_.has_value(); }
    const std::wstring& get_CalibrationStandard() const;
    int set_CalibrationStandard(const std::wstring& value);
    bool isset_Device() const { return device_.has_value(); }
    const Device& get_Device() const;
    Device& get_Device();
    bool isset_Aperture() const { return aperture_.has_value(); }
    const std::wstring& get_Aperture() const;
    int set_Aperture(const std::wstring& value);

private:
    friend struct Codec;
    std::optional<std::wstring> measurementType_;
    std::optional<std::wstring> luminanceUnits_;
    std::optional<GeometryChoice> geometryChoice_;
    std::optional<WavelengthRange> wavelengthRange_;
    std::optional<std::wstring> calibrationStandard_;
    std::optional<Device> device_;
    std::optional<std::wstring> aperture_;
};

class ColorSpecification
{
public:
    const std::wstring& get_Id() const { return id_; }
    int set_Id(const std::wstring& value);
    const MeasurementSpec& get_MeasurementSpec() const { return measurementSpec_; }
    MeasurementSpec& get_MeasurementSpec() { return measurementSpec_; }

private:
    friend struct Codec;
    std::wstring id_;
    MeasurementSpec measurementSpec_;
};

class ColorSpecificationCollection
{
public:
    std::size_t size_ColorSpecification() const { return specifications_.size(); }
    const ColorSpecification& get_ColorSpecification(std::size_t index) const { return specifications_.at(index); }
    ColorSpecification& get_ColorSpecification(std::size_t index) { return specifications_.at(index); }
    int append_ColorSpecification();
    ColorSpecification& back_ColorSpecification() { return specifications_.back(); }
    // Removes the last specification (a writer taking back what it could not
    // finish).
    void pop_back_ColorSpecification() { specifications_.pop_back(); }

private:
    friend struct Codec;
    std::vector<ColorSpecification> specifications_;
};

class Resources
{
public:
    bool isset_ObjectCollection() const { return objectCollection_.has_value(); }
    const ObjectCollection& get_ObjectCollection() const;
    ObjectCollection& get_ObjectCollection();
    bool isset_ColorSpecificationCollection() const { return colorSpecificationCollection_.has_value(); }
    const ColorSpecificationCollection& get_ColorSpecificationCollection() const;
    ColorSpecificationCollection& get_ColorSpecificationCollection();
    void unset_ObjectCollection() { objectCollection_.reset(); }
    void unset_ColorSpecificationCollection() { colorSpecificationCollection_.reset(); }

private:
    friend struct Codec;
    std::optional<ObjectCollection> objectCollection_;
    std::optional<ColorSpecificationCollection> colorSpecificationCollection_;
};

class CxF
{
public:
    const FileInformation& get_FileInformation() const { return fileInformation_; }
    FileInformation& get_FileInformation() { return fileInformation_; }
    bool isset_Resources() const { return resources_.has_value(); }
    const Resources& get_Resources() const;
    Resources& get_Resources();
    void unset_Resources() { resources_.reset(); }

    // Replaces the document by the file's. Files over cxfrt::maxFileSize are
    // refused unread; the parser (cxfrt::parseDocument) refuses external
    // entities and DTDs, deep nesting and content beyond a small multiple of
    // the file's size. A root other than CxF in the CxF 3 namespace gives
    // NotThisDocumentType. On an error the document is left as it was.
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
    friend struct Codec;
    FileInformation fileInformation_;
    std::optional<Resources> resources_;
    mutable std::string lastErrorDetail_;
};

} // namespace cc
