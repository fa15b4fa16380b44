/*
 * Converts CxF 3 documents between XML and the cc classes. The classes hold most values as the
 * text found in the file: setters check and format, getters parse and throw std::runtime_error on
 * text that does not fit. Codec fills a fresh CxF from the parsed elements and moves it into the
 * target only at the end, and its nested Writer builds a DOM from the same fields. Optional parts
 * come into being when a non-const getter is called or their element is read, and their presence
 * decides whether they are written.
 */
#include "cxf/CxF3.h"

#include "cxf/CxFDocumentIo.h"

#include "metadata/xml/XercesPlatform.h"
#include "metadata/xml/XmlSerialization.h"
#include "metadata/xml/XmlText.h"

#include <xercesc/dom/DOM.hpp>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace cc {

// The enumerations' spellings, indexed by their numbers; entry 0 is no value.
// Written are the schema's texts (CxF3_Core.xsd 3.0.018); `older` holds the
// texts earlier versions of this binding wrote, so the files they made still
// read to the same numbers.
namespace {

// One table serves both directions. enumNumber searches the two lists, and setEnum takes its text
// from the first alone.
struct Spellings
{
    // The position is the number callers use, so a new text belongs at the end; inserting one
    // earlier would renumber those after it.
    std::vector<const wchar_t*> schema;
    // Consulted only after the schema list has no match. Several texts may lead to the same
    // number.
    std::vector<std::pair<const wchar_t*, int>> older;
};

// For example, Directional reads as 2, the number of Uniplanar, and setting 2 stores Uniplanar.
const Spellings singleAngleConfigurations{{nullptr, L"Annular", L"Uniplanar"}, {{L"Directional", 2}}};
// Transmission reads as 3 here, the number that is now spelled Diffuse.
const Spellings sphereGeometries{{nullptr, L"Specular_Included", L"Specular_Excluded", L"Diffuse"},
                                 {{L"SpecularIncluded", 1}, {L"SpecularExcluded", 2}, {L"Transmission", 3}}};
const Spellings deviceIlluminations{{nullptr, L"M0_Incandescent", L"M1_Daylight", L"M2_UVExcluded", L"M3_Polarized",
                                     L"Flash", L"LED", L"Ambient", L"Custom"},
                                    {{L"M0", 1}, {L"M1", 2}, {L"M2", 3}, {L"M3", 4}}};
// Filter_Other shares number 4 with Filter_Partial, not with Filter_Custom, which is 5.
const Spellings deviceFilters{
    {nullptr, L"Filter_None", L"Filter_UVExcluded", L"Filter_UVD65", L"Filter_Partial", L"Filter_Custom"},
    {{L"Filter_D65", 3}, {L"Filter_Other", 4}}};
// Imaging gives 3, so it is reported as DeviceClass_Other.
const Spellings deviceClasses{{nullptr, L"DeviceClass_Spot", L"DeviceClass_Scanning", L"DeviceClass_Other"},
                              {{L"Spot", 1}, {L"Scanning", 2}, {L"Imaging", 3}}};
const Spellings measurementTypes{{nullptr, L"Spectrum_Reflectance", L"Spectrum_Transmittance",
                                  L"Spectrum_TotalTransmittance", L"Spectrum_Emissive", L"Colorimetric_Reflectance",
                                  L"Colorimetric_Transmittance", L"Colorimetric_Emissive", L"Spectrum_Custom"},
                                 {{L"Spectrum_Transmittance_Diffuse", 3}}};
const Spellings luminanceUnits{{nullptr, L"normalized", L"fL", L"cd/ft2", L"cd/m2"}, {{L"Factor", 1}}};

// The placeholder for a GeometryChoice without an alternative: the schema
// requires one, and UnknownGeometry is its way of saying none applies.
constexpr const wchar_t* unknownGeometryText = L"unknown";

// Matches the whole text exactly, including case. With deviceIlluminations, M1 is not in the
// schema list but is found in the older one and gives 2. Empty or unknown text gives 0, and the
// stored text itself is not changed by the lookup.
int enumNumber(const Spellings& spellings, const std::wstring& text)
{
    // Starts at 1 because entry 0 is a null pointer, and comparing a string with that is
    // undefined.
    for (std::size_t i = 1; i < spellings.schema.size(); ++i)
        if (text == spellings.schema[i])
            return static_cast<int>(i);
    for (const auto& [older, number] : spellings.older)
        if (text == older)
            return number;
    return 0;
}

// An absent element and an unknown spelling both give 0, so callers cannot tell them apart by the
// number.
int enumNumber(const Spellings& spellings, const std::optional<std::wstring>& text)
{
    return text ? enumNumber(spellings, *text) : 0;
}

// Leaves target untouched when it refuses. sphereGeometries has four entries, so 1 to 3 are
// accepted and 4 is not.
bool setEnum(const Spellings& spellings, int value, std::wstring& target)
{
    // The test against 1 keeps out 0, whose entry is a null pointer, and comes before the cast,
    // which would turn a negative number into a huge one.
    if (value < 1 || static_cast<std::size_t>(value) >= spellings.schema.size())
        return false;
    target = spellings.schema[static_cast<std::size_t>(value)];
    return true;
}

bool setEnum(const Spellings& spellings, int value, std::optional<std::wstring>& target)
{
    // Goes through a local string so that a refused number does not turn an absent element into a
    // present, empty one.
    std::wstring text;
    if (!setEnum(spellings, value, text))
        return false;
    target = std::move(text);
    return true;
}

// Being marked noreturn lets the converting functions use it as their last statement or go
// straight on to use the parsed value.
[[noreturn]] void throwBadValue(const char* field, const std::wstring& text)
{
    // The text is cut: it comes from the file and goes into messages.
    std::string shown;
    // Characters outside printable ASCII become question marks, which keeps line breaks and
    // control characters out of the message and makes the narrowing cast exact.
    for (wchar_t c : text.substr(0, 40))
        shown.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    // StartWL with the text abc gives: CxF error: StartWL "abc" is not a valid value. A text of 41
    // characters shows its first 40 followed by three dots.
    throw std::runtime_error(std::string("CxF error: ") + field + " \"" + shown + (text.size() > 40 ? "...\"" : "\"")
                             + " is not a valid value");
}

// The field name is used only in the message, so it should be the name a reader of the file would
// search for.
double toDouble(const char* field, const std::wstring& text)
{
    const auto value = cxfrt::parseDouble(text);
    if (!value)
        throwBadValue(field, text);
    return *value;
}

template <typename T> T toInteger(const char* field, const std::wstring& text)
{
    const auto value = cxfrt::parseInteger(text);
    // The range is tested before the cast. Without it a parsed 70000 would wrap to 4464 in a
    // std::uint16_t and look like a valid value.
    if (!value || *value < std::numeric_limits<T>::min() || *value > std::numeric_limits<T>::max())
        throwBadValue(field, text);
    return static_cast<T>(*value);
}

DateTime toDateTime(const char* field, const std::wstring& text)
{
    const auto value = cxfrt::parseDateTime(text);
    if (!value)
        throwBadValue(field, text);
    return *value;
}

// Checks before assigning, so on InvalidText the previous value remains.
int setText(std::wstring& target, const std::wstring& value)
{
    if (!cxfrt::isXmlText(value))
        return cxfrt::InvalidText;
    target = value;
    return cxfrt::Success;
}

// An empty value is accepted and makes the element present but empty, which the writer treats
// differently from absent.
int setText(std::optional<std::wstring>& target, const std::wstring& value)
{
    if (!cxfrt::isXmlText(value))
        return cxfrt::InvalidText;
    target = value;
    return cxfrt::Success;
}

// Target may be a plain or an optional string, as both can be assigned from text. On InvalidNumber
// the old text remains.
template <typename Target> int setNumber(Target& target, double value)
{
    // Angles and gloss values are finite; INF and NaN are left to spectra.
    if (!std::isfinite(value))
        return cxfrt::InvalidNumber;
    target = cxfrt::formatDouble(value);
    return cxfrt::Success;
}

template <typename Target> int setDateTime(Target& target, const DateTime& value)
{
    // The formatter returns nothing for a date it cannot express. The target is assigned only
    // after that check, so it keeps its old text on failure.
    auto text = cxfrt::formatDateTime(value);
    if (!text)
        return cxfrt::InvalidDateTime;
    target = std::move(*text);
    return cxfrt::Success;
}

// Returns a reference, either into the owner's field or to one shared empty string that lives as
// long as the program. The former is valid only while the owner exists and the field is not reset.
const std::wstring& textOrEmpty(const std::optional<std::wstring>& text)
{
    static const std::wstring empty;
    return text ? *text : empty;
}

// Serves the const getters. They can hand out a reference for an absent part without creating it,
// so looking at a document does not change what is written.
template <typename T> const T& valueOrEmpty(const std::optional<T>& value)
{
    static const T empty{};
    return value ? *value : empty;
}

// Serves the non-const getters and the reader. Asking for a part creates it, and an existing one
// is returned with its contents. On a non-const object C++ picks these getters even for plain
// reading, so read through a const reference where an absent part must stay absent.
template <typename T> T& valueOrCreated(std::optional<T>& value)
{
    if (!value)
        value.emplace();
    return *value;
}

// The new entry is default-constructed and is filled in afterwards through a reference to it.
// Growing the vector may move its entries, so references taken before an append must not be used
// after it.
template <typename T> int appendTo(std::vector<T>& list)
{
    list.emplace_back();
    return cxfrt::Success;
}

} // namespace

int Tag::set_Name(const std::wstring& value)
{
    return setText(name_, value);
}
int Tag::set_Value(const std::wstring& value)
{
    return setText(value_, value);
}

int FileInformation::set_Creator(const std::wstring& value)
{
    return setText(creator_, value);
}
// Converts on each call and has no fallback for missing text, unlike the creation date of an
// Object.
DateTime FileInformation::get_CreationDate() const
{
    return toDateTime("CreationDate", creationDate_);
}
int FileInformation::set_CreationDate(const DateTime& value)
{
    return setDateTime(creationDate_, value);
}
const std::wstring& FileInformation::get_Description() const
{
    return textOrEmpty(description_);
}
int FileInformation::set_Description(const std::wstring& value)
{
    return setText(description_, value);
}
int FileInformation::append_Tag()
{
    return appendTo(tags_);
}

int SpectrumType::set_ColorSpecification(const std::wstring& value)
{
    return setText(colorSpecification_, value);
}
const std::wstring& SpectrumType::get_Name() const
{
    return textOrEmpty(name_);
}
int SpectrumType::set_Name(const std::wstring& value)
{
    return setText(name_, value);
}
// StartWL is optional here, and an absent one reaches the parser as empty text.
std::uint16_t SpectrumType::get_StartWL() const
{
    return toInteger<std::uint16_t>("StartWL", textOrEmpty(startWL_));
}
int SpectrumType::set_StartWL(std::uint16_t value)
{
    startWL_ = std::to_wstring(value);
    return cxfrt::Success;
}

// Splits the stored text at XML whitespace and converts each piece, on every call, so keep the
// result when it is needed more than once. One bad value throws and no partial list is returned.
// Empty or blank text gives an empty list.
std::vector<double> SpectrumType::get_Values() const
{
    std::vector<double> values;
    std::size_t position = 0;
    const auto isSpace = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r'; };
    // With "0.1  0.2" followed by a line break, the pieces are characters 0 to 2 and 5 to 7. The
    // last round skips the line break, reaches the end at 9 and finds no piece.
    while (position < values_.size()) {
        while (position < values_.size() && isSpace(values_[position]))
            ++position;
        std::size_t end = position;
        while (end < values_.size() && !isSpace(values_[end]))
            ++end;
        if (end > position)
            values.push_back(toDouble("spectrum value", values_.substr(position, end - position)));
        position = end;
    }
    return values;
}

// Adds to the text directly and puts a space only between values, so the first one gets no leading
// blank. Unlike setNumber it does not require a finite number.
int SpectrumType::append_Value(double value)
{
    if (!values_.empty())
        values_ += L' ';
    values_ += cxfrt::formatDouble(value);
    return cxfrt::Success;
}

// Has its own formatter because widening a float brings out extra digits: 0.1F as a double is
// about 0.10000000149.
int SpectrumType::append_Value(float value)
{
    if (!values_.empty())
        values_ += L' ';
    values_ += cxfrt::formatFloat(value);
    return cxfrt::Success;
}

const std::wstring& ColorCoordinatesType::get_Name() const
{
    return textOrEmpty(name_);
}

// The index is the value of choice_: the reader stores the position of the matching name, and the
// writer uses it to look the name up. The order must therefore agree with the constants in
// ColorValue, with the spectra first, up to CustomSpectrum.
const wchar_t* const ColorValue::choiceNames[14]
    = {L"ReflectanceSpectrum", L"TransmittanceSpectrum", L"EmissiveSpectrum", L"CustomSpectrum", L"ColorSRGB",
       L"ColorAdobeRGB",       L"ColorCIELab",           L"ColorCIELCh",      L"ColorCIEXYZ",    L"ColorEmissiveCIEXYZ",
       L"ColorCIExyY",         L"ColorEmissiveCIExyY",   L"ColorCIELuv",      L"ColorDensity"};

// Sets the kind and the data together, since the writer picks both the element name and the fields
// to write from choice_.
int ColorValue::assign_ReflectanceSpectrum(const SpectrumType& value)
{
    choice_ = ReflectanceSpectrum;
    spectrum_ = value;
    return cxfrt::Success;
}

// Shares spectrum_ with the reflectance alternative, so assigning one replaces the other.
int ColorValue::assign_TransmittanceSpectrum(const SpectrumType& value)
{
    choice_ = TransmittanceSpectrum;
    spectrum_ = value;
    return cxfrt::Success;
}

// The writer leaves out an entry whose choice_ is still negative, so a value has to be assigned to
// it before it appears in the file.
int ColorValues::append_ColorValue()
{
    return appendTo(values_);
}

double Gloss::get_Value() const
{
    return toDouble("Gloss", value_);
}
int Gloss::set_Value(double value)
{
    // Refuses infinity and NaN through setNumber and then keeps the former value.
    return setNumber(value_, value);
}
const std::wstring& Gloss::get_Method() const
{
    return textOrEmpty(method_);
}
int Gloss::set_Method(const std::wstring& value)
{
    return setText(method_, value);
}

int PhysicalAttributes::append_Gloss()
{
    return appendTo(gloss_);
}

int Object::set_ObjectType(const std::wstring& value)
{
    return setText(objectType_, value);
}
int Object::set_Id(const std::wstring& value)
{
    return setText(id_, value);
}
int Object::set_Name(const std::wstring& value)
{
    return setText(name_, value);
}
// An absent date gives a default DateTime, but a date that is present and unreadable still throws.
DateTime Object::get_CreationDate() const
{
    return creationDate_ ? toDateTime("CreationDate", *creationDate_) : DateTime{};
}
int Object::set_CreationDate(const DateTime& value)
{
    return setDateTime(creationDate_, value);
}
const ColorValues& Object::get_ColorValues() const
{
    return valueOrEmpty(colorValues_);
}
// Creates the part if needed, and from then on the object is written with a ColorValues element,
// even an empty one.
ColorValues& Object::get_ColorValues()
{
    return valueOrCreated(colorValues_);
}
const PhysicalAttributes& Object::get_PhysicalAttributes() const
{
    return valueOrEmpty(physicalAttributes_);
}
PhysicalAttributes& Object::get_PhysicalAttributes()
{
    return valueOrCreated(physicalAttributes_);
}

int ObjectCollection::append_Object()
{
    return appendTo(objects_);
}

std::uint16_t WavelengthRange::get_StartWL() const
{
    return toInteger<std::uint16_t>("StartWL", startWL_);
}
int WavelengthRange::set_StartWL(std::uint16_t value)
{
    startWL_ = std::to_wstring(value);
    return cxfrt::Success;
}
// The increment is signed and limited to 16 bits, so a parsed 40000 throws.
std::int16_t WavelengthRange::get_Increment() const
{
    return toInteger<std::int16_t>("Increment", increment_);
}
int WavelengthRange::set_Increment(std::int16_t value)
{
    increment_ = std::to_wstring(value);
    return cxfrt::Success;
}

const std::wstring& BRDFAngle::get_Notation() const
{
    return textOrEmpty(notation_);
}
int BRDFAngle::set_Notation(const std::wstring& value)
{
    return setText(notation_, value);
}
double BRDFAngle::get_IlluminationAngle() const
{
    return toDouble("IlluminationAngle", illuminationAngle_);
}
int BRDFAngle::set_IlluminationAngle(double value)
{
    return setNumber(illuminationAngle_, value);
}
double BRDFAngle::get_Aspecular() const
{
    return toDouble("Aspecular", aspecular_);
}
int BRDFAngle::set_Aspecular(double value)
{
    return setNumber(aspecular_, value);
}
// The azimuth is the one optional angle of the three. If it is absent the parser gets empty text;
// there is no default value as for the creation date of an Object.
double BRDFAngle::get_Azimuth() const
{
    return toDouble("Azimuth", textOrEmpty(azimuth_));
}
int BRDFAngle::set_Azimuth(double value)
{
    return setNumber(azimuth_, value);
}

int inner_MultiAngleType::append_BRDFAngle()
{
    return appendTo(angles_);
}
// A group is the inner list of angles. The reader makes one for each MultiAngle element, and the
// writer puts the angles of all groups under a single one.
int MultiAngle::append_inner_MultiAngleType()
{
    return appendTo(groups_);
}

// Gives 0 both for missing text and for a spelling in neither list.
int SingleAngle::getenum_SingleAngleConfiguration() const
{
    return enumNumber(singleAngleConfigurations, configuration_);
}
bool SingleAngle::setenum_SingleAngleConfiguration(int value)
{
    return setEnum(singleAngleConfigurations, value, configuration_);
}
double SingleAngle::get_IlluminationAngle() const
{
    return toDouble("IlluminationAngle", illuminationAngle_);
}
int SingleAngle::set_IlluminationAngle(double value)
{
    return setNumber(illuminationAngle_, value);
}
double SingleAngle::get_MeasurementAngle() const
{
    return toDouble("MeasurementAngle", measurementAngle_);
}
int SingleAngle::set_MeasurementAngle(double value)
{
    return setNumber(measurementAngle_, value);
}

// Handing out the non-const reference also selects this alternative, so calling it just to look
// changes what is written. Data of the other alternatives stays in memory, but the writer ignores
// it.
SingleAngle& GeometryChoice::get_SingleAngle()
{
    choice_ = SingleAngleChoice;
    return singleAngle_;
}
MultiAngle& GeometryChoice::get_MultiAngle()
{
    choice_ = MultiAngleChoice;
    return multiAngle_;
}
// Looks at the stored text alone and does not check that the sphere geometry is the selected
// alternative; ask for the choice first where that matters.
int GeometryChoice::getenum_SphereGeometry() const
{
    return enumNumber(sphereGeometries, sphereGeometry_);
}
bool GeometryChoice::setenum_SphereGeometry(int value)
{
    // The selection comes after the check, so a refused number leaves the former alternative in
    // force.
    if (!setEnum(sphereGeometries, value, sphereGeometry_))
        return false;
    choice_ = SphereGeometryChoice;
    return true;
}

const std::wstring& Device::get_Manufacturer() const
{
    return textOrEmpty(manufacturer_);
}
int Device::set_Manufacturer(const std::wstring& value)
{
    return setText(manufacturer_, value);
}
const std::wstring& Device::get_Model() const
{
    return textOrEmpty(model_);
}
int Device::set_Model(const std::wstring& value)
{
    return setText(model_, value);
}
const std::wstring& Device::get_SerialNumber() const
{
    return textOrEmpty(serialNumber_);
}
int Device::set_SerialNumber(const std::wstring& value)
{
    return setText(serialNumber_, value);
}
int Device::getenum_DeviceIllumination() const
{
    return enumNumber(deviceIlluminations, illumination_);
}
bool Device::setenum_DeviceIllumination(int value)
{
    return setEnum(deviceIlluminations, value, illumination_);
}
int Device::getenum_DeviceFilter() const
{
    return enumNumber(deviceFilters, filter_);
}
bool Device::setenum_DeviceFilter(int value)
{
    return setEnum(deviceFilters, value, filter_);
}
// Accepts the four spellings that XML Schema allows for a boolean. Anything else throws, and so
// does an absent element, as it counts as empty text.
bool Device::get_DevicePolarization() const
{
    const std::wstring& text = textOrEmpty(polarization_);
    if (text == L"true" || text == L"1")
        return true;
    if (text == L"false" || text == L"0")
        return false;
    throwBadValue("DevicePolarization", text);
}
int Device::set_DevicePolarization(bool value)
{
    // Stores the word form, although 1 and 0 are accepted on reading.
    polarization_ = value ? L"true" : L"false";
    return cxfrt::Success;
}
int Device::getenum_DeviceClass() const
{
    return enumNumber(deviceClasses, deviceClass_);
}
bool Device::setenum_DeviceClass(int value)
{
    return setEnum(deviceClasses, value, deviceClass_);
}

int MeasurementSpec::getenum_MeasurementType() const
{
    return enumNumber(measurementTypes, measurementType_);
}
bool MeasurementSpec::setenum_MeasurementType(int value)
{
    return setEnum(measurementTypes, value, measurementType_);
}
int MeasurementSpec::getenum_LuminanceUnitsType() const
{
    return enumNumber(luminanceUnits, luminanceUnits_);
}
bool MeasurementSpec::setenum_LuminanceUnitsType(int value)
{
    return setEnum(luminanceUnits, value, luminanceUnits_);
}
const GeometryChoice& MeasurementSpec::get_GeometryChoice() const
{
    return valueOrEmpty(geometryChoice_);
}
// Creating the choice without selecting an alternative is allowed; the writer then puts in the
// unknown geometry.
GeometryChoice& MeasurementSpec::get_GeometryChoice()
{
    return valueOrCreated(geometryChoice_);
}
const WavelengthRange& MeasurementSpec::get_WavelengthRange() const
{
    return valueOrEmpty(wavelengthRange_);
}
// Once created, the range is written with both of its attributes, so set the start and the
// increment as well.
WavelengthRange& MeasurementSpec::get_WavelengthRange()
{
    return valueOrCreated(wavelengthRange_);
}
const std::wstring& MeasurementSpec::get_CalibrationStandard() const
{
    return textOrEmpty(calibrationStandard_);
}
int MeasurementSpec::set_CalibrationStandard(const std::wstring& value)
{
    return setText(calibrationStandard_, value);
}
const Device& MeasurementSpec::get_Device() const
{
    return valueOrEmpty(device_);
}
Device& MeasurementSpec::get_Device()
{
    return valueOrCreated(device_);
}
// The aperture is free text here, not a number, and is returned as it was stored.
const std::wstring& MeasurementSpec::get_Aperture() const
{
    return textOrEmpty(aperture_);
}
int MeasurementSpec::set_Aperture(const std::wstring& value)
{
    return setText(aperture_, value);
}

int ColorSpecification::set_Id(const std::wstring& value)
{
    return setText(id_, value);
}

int ColorSpecificationCollection::append_ColorSpecification()
{
    return appendTo(specifications_);
}

const ObjectCollection& Resources::get_ObjectCollection() const
{
    return valueOrEmpty(objectCollection_);
}
ObjectCollection& Resources::get_ObjectCollection()
{
    return valueOrCreated(objectCollection_);
}
const ColorSpecificationCollection& Resources::get_ColorSpecificationCollection() const
{
    return valueOrEmpty(colorSpecificationCollection_);
}
ColorSpecificationCollection& Resources::get_ColorSpecificationCollection()
{
    return valueOrCreated(colorSpecificationCollection_);
}

const Resources& CxF::get_Resources() const
{
    return valueOrEmpty(resources_);
}
// Brings Resources into being, after which the element is written even if neither collection has
// entries.
Resources& CxF::get_Resources()
{
    return valueOrCreated(resources_);
}

// Reads a parsed DOM into the classes and writes the classes into a new DOM.
struct Codec
{
    // ---- reading ----

    static bool isCxF3(const cxfrt::Element* element)
    {
        // Compares the namespace and not the prefix, so a document may use another prefix than cc
        // or none.
        return KELMIRO::xmlToWString(element->namespaceUri().c_str()) == cxf3Namespace;
    }

    static void forEachChild(const cxfrt::Element* element,
                             const std::function<void(const cxfrt::Element*, const std::wstring&)>& visit)
    {
        // Supplies the CxF 3 namespace to each walk, which lets the callbacks below work with
        // plain names such as Tag.
        cxfrt::forEachChild(*element, cxf3Namespace, visit);
    }

    static std::wstring text(const cxfrt::Element* element)
    {
        return element->text();
    }

    static std::optional<std::wstring> attribute(const cxfrt::Element* element, const wchar_t* name)
    {
        // Keeps an absent attribute apart from an empty one. Callers whose field is a plain string
        // turn absent into empty with value_or.
        return element->attribute(KELMIRO::xmlFromWString(name));
    }

    static void read(const cxfrt::Element* element, Tag& tag)
    {
        // A missing attribute is no error at this point and is stored as empty text.
        tag.name_ = attribute(element, L"Name").value_or(L"");
        tag.value_ = attribute(element, L"Value").value_or(L"");
    }

    static void read(const cxfrt::Element* element, FileInformation& information)
    {
        cxfrt::reserveRecords(information.tags_, element->countChildren(u"Tag"));
        // Names without a branch are skipped, here and in the other readers, so unknown elements
        // do not stop the reading. A repeated Creator replaces the earlier one, while each Tag
        // adds an entry.
        forEachChild(element, [&](const cxfrt::Element* child, const std::wstring& name) {
            if (name == L"Creator")
                information.creator_ = text(child);
            else if (name == L"CreationDate")
                information.creationDate_ = text(child);
            else if (name == L"Description")
                information.description_ = text(child);
            else if (name == L"Tag")
                read(child, information.tags_.emplace_back());
        });
    }

    // The numbers stay as one text and are not checked now. A bad one shows up when get_Values is
    // called.
    static void read(const cxfrt::Element* element, SpectrumType& spectrum)
    {
        spectrum.colorSpecification_ = attribute(element, L"ColorSpecification").value_or(L"");
        spectrum.name_ = attribute(element, L"Name");
        spectrum.startWL_ = attribute(element, L"StartWL");
        spectrum.values_ = text(element);
    }

    static void read(const cxfrt::Element* element, ColorValues& values)
    {
        cxfrt::reserveRecords(values.values_, element->countChildren());
        forEachChild(element, [&](const cxfrt::Element* child, const std::wstring& name) {
            // The names are all different, so at most one matches and a child adds at most one
            // value. A child with none of these names adds nothing.
            for (int kind = 0; kind < 14; ++kind) {
                if (name != ColorValue::choiceNames[kind])
                    continue;
                ColorValue& value = values.values_.emplace_back();
                // The position in choiceNames becomes the kind, which the writer later turns back
                // into the same element name.
                value.choice_ = kind;
                if (kind <= ColorValue::CustomSpectrum) {
                    read(child, value.spectrum_);
                } else {
                    value.coordinates_.colorSpecification_ = attribute(child, L"ColorSpecification").value_or(L"");
                    value.coordinates_.name_ = attribute(child, L"Name");
                }
            }
        });
    }

    static void read(const cxfrt::Element* element, PhysicalAttributes& attributes)
    {
        cxfrt::reserveRecords(attributes.gloss_, element->countChildren(u"Gloss"));
        forEachChild(element, [&](const cxfrt::Element* child, const std::wstring& name) {
            if (name != L"Gloss")
                return;
            Gloss& gloss = attributes.gloss_.emplace_back();
            gloss.value_ = text(child);
            gloss.method_ = attribute(child, L"Method");
        });
    }

    // A second ColorValues or PhysicalAttributes element adds to the first, since valueOrCreated
    // returns the existing part. A second CreationDate replaces the earlier text.
    static void read(const cxfrt::Element* element, Object& object)
    {
        object.objectType_ = attribute(element, L"ObjectType").value_or(L"");
        object.id_ = attribute(element, L"Id").value_or(L"");
        object.name_ = attribute(element, L"Name").value_or(L"");
        forEachChild(element, [&](const cxfrt::Element* child, const std::wstring& name) {
            if (name == L"CreationDate")
                object.creationDate_ = text(child);
            else if (name == L"ColorValues")
                read(child, valueOrCreated(object.colorValues_));
            else if (name == L"PhysicalAttributes")
                read(child, valueOrCreated(object.physicalAttributes_));
        });
    }

    // If several alternatives are present, the last one read is the selected one. UnknownGeometry
    // has no branch and so leaves choice_ as it was, which for a fresh object leads the writer to
    // its default case.
    static void read(const cxfrt::Element* element, GeometryChoice& choice)
    {
        forEachChild(element, [&](const cxfrt::Element* child, const std::wstring& name) {
            if (name == L"SingleAngle") {
                choice.choice_ = GeometryChoice::SingleAngleChoice;
                forEachChild(child, [&](const cxfrt::Element* field, const std::wstring& fieldName) {
                    if (fieldName == L"SingleAngleConfiguration")
                        choice.singleAngle_.configuration_ = text(field);
                    else if (fieldName == L"IlluminationAngle")
                        choice.singleAngle_.illuminationAngle_ = text(field);
                    else if (fieldName == L"MeasurementAngle")
                        choice.singleAngle_.measurementAngle_ = text(field);
                });
            } else if (name == L"MultiAngle") {
                choice.choice_ = GeometryChoice::MultiAngleChoice;
                // The reference to the new group is used only while this element's children are
                // read, before another group can be appended and move it.
                inner_MultiAngleType& group = choice.multiAngle_.groups_.emplace_back();
                forEachChild(child, [&](const cxfrt::Element* angleElement, const std::wstring& angleName) {
                    if (angleName != L"BRDFAngle")
                        return;
                    BRDFAngle& angle = group.angles_.emplace_back();
                    angle.notation_ = attribute(angleElement, L"Notation");
                    // The angles are child elements; earlier versions of this
                    // binding wrote them as attributes.
                    std::optional<std::wstring> illumination = attribute(angleElement, L"IlluminationAngle");
                    // The attributes are read first and the child elements after them, so a child
                    // wins. With Aspecular 15 as an attribute and 25 as a child, 25 is kept.
                    std::optional<std::wstring> aspecular = attribute(angleElement, L"Aspecular");
                    angle.azimuth_ = attribute(angleElement, L"Azimuth");
                    forEachChild(angleElement, [&](const cxfrt::Element* field, const std::wstring& fieldName) {
                        if (fieldName == L"IlluminationAngle")
                            illumination = text(field);
                        else if (fieldName == L"Aspecular")
                            aspecular = text(field);
                        else if (fieldName == L"Azimuth")
                            angle.azimuth_ = text(field);
                    });
                    // Locals are needed because these two fields are plain strings: only after
                    // both places have been searched is it known that an angle is missing.
                    angle.illuminationAngle_ = illumination.value_or(L"");
                    angle.aspecular_ = aspecular.value_or(L"");
                });
            } else if (name == L"SphereGeometry") {
                choice.choice_ = GeometryChoice::SphereGeometryChoice;
                choice.sphereGeometry_ = text(child);
            }
        });
    }

    // The children may come in any order, whereas the writer puts them out in a fixed one.
    static void read(const cxfrt::Element* element, Device& device)
    {
        forEachChild(element, [&](const cxfrt::Element* child, const std::wstring& name) {
            if (name == L"Manufacturer")
                device.manufacturer_ = text(child);
            else if (name == L"Model")
                device.model_ = text(child);
            else if (name == L"SerialNumber")
                device.serialNumber_ = text(child);
            else if (name == L"DeviceIllumination")
                device.illumination_ = text(child);
            else if (name == L"DeviceFilter")
                device.filter_ = text(child);
            else if (name == L"DevicePolarization")
                device.polarization_ = text(child);
            else if (name == L"DeviceClass")
                device.deviceClass_ = text(child);
        });
    }

    static void read(const cxfrt::Element* element, MeasurementSpec& spec)
    {
        forEachChild(element, [&](const cxfrt::Element* child, const std::wstring& name) {
            if (name == L"MeasurementType") {
                // The spelling is stored without a check, so an unknown type does not fail the
                // reading and is reported as 0 by the getter.
                spec.measurementType_ = text(child);
            } else if (name == L"LuminanceUnitsType") {
                spec.luminanceUnits_ = text(child);
            } else if (name == L"GeometryChoice") {
                read(child, valueOrCreated(spec.geometryChoice_));
            } else if (name == L"WavelengthRange") {
                // Both values are attributes, and a missing one becomes empty text that the
                // integer getters have to deal with.
                WavelengthRange& range = valueOrCreated(spec.wavelengthRange_);
                range.startWL_ = attribute(child, L"StartWL").value_or(L"");
                range.increment_ = attribute(child, L"Increment").value_or(L"");
            } else if (name == L"CalibrationStandard") {
                spec.calibrationStandard_ = text(child);
            } else if (name == L"Device") {
                read(child, valueOrCreated(spec.device_));
            } else if (name == L"Aperture") {
                spec.aperture_ = text(child);
            }
        });
    }

    static void read(const cxfrt::Element* element, Resources& resources)
    {
        forEachChild(element, [&](const cxfrt::Element* child, const std::wstring& name) {
            if (name == L"ObjectCollection") {
                // Created as soon as the element is seen, so an empty collection in the file gives
                // a present but empty one here.
                ObjectCollection& collection = valueOrCreated(resources.objectCollection_);
                cxfrt::reserveRecords(collection.objects_, child->countChildren(u"Object"));
                forEachChild(child, [&](const cxfrt::Element* objectElement, const std::wstring& objectName) {
                    if (objectName == L"Object")
                        read(objectElement, collection.objects_.emplace_back());
                });
            } else if (name == L"ColorSpecificationCollection") {
                ColorSpecificationCollection& collection = valueOrCreated(resources.colorSpecificationCollection_);
                cxfrt::reserveRecords(collection.specifications_, child->countChildren(u"ColorSpecification"));
                forEachChild(child, [&](const cxfrt::Element* specElement, const std::wstring& specName) {
                    if (specName != L"ColorSpecification")
                        return;
                    // The reference stays valid during the nested walk because nothing is appended
                    // to specifications_ until this entry is finished.
                    ColorSpecification& specification = collection.specifications_.emplace_back();
                    specification.id_ = attribute(specElement, L"Id").value_or(L"");
                    forEachChild(specElement, [&](const cxfrt::Element* field, const std::wstring& fieldName) {
                        if (fieldName == L"MeasurementSpec")
                            read(field, specification.measurementSpec_);
                    });
                });
            }
        });
    }

    static int read(const cxfrt::Element& rootElement, CxF& cxf)
    {
        const cxfrt::Element* root = &rootElement;
        if (root == nullptr || !isCxF3(root) || KELMIRO::xmlToWString(root->localName().c_str()) != L"CxF")
            return cxfrt::NotThisDocumentType;
        // Filling a separate object keeps the caller's document whole if something throws on the
        // way. It also means that a read replaces the old contents and does not add to them.
        CxF parsed;
        forEachChild(root, [&](const cxfrt::Element* child, const std::wstring& name) {
            if (name == L"FileInformation")
                read(child, parsed.fileInformation_);
            else if (name == L"Resources")
                read(child, valueOrCreated(parsed.resources_));
        });
        // Only the two data members are moved, not the whole object, because the error text in the
        // target belongs to the calling functions, which pass it to the parser by reference.
        cxf.fileInformation_ = std::move(parsed.fileInformation_);
        cxf.resources_ = std::move(parsed.resources_);
        return cxfrt::Success;
    }

    // ---- writing ----

    struct Writer
    {
        // Not owned: the document must outlive the writer. Elements and text nodes made through it
        // belong to the document, so nothing here deletes them.
        xercesc::DOMDocument* document;

        // Appends at the end of the parent, so the order of the calls is the order of the elements
        // in the file.
        xercesc::DOMElement* add(xercesc::DOMElement* parent, const wchar_t* name) const
        {
            const std::u16string ns = KELMIRO::xmlFromWString(cxf3Namespace);
            // The prefix has to match the one on the root, which marshal creates as cc:CxF, so
            // that no second prefix for the same namespace is needed.
            const std::u16string qualified = KELMIRO::xmlFromWString(std::wstring(L"cc:") + name);
            auto* element = document->createElementNS(ns.c_str(), qualified.c_str());
            parent->appendChild(element);
            return element;
        }

        xercesc::DOMElement* add(xercesc::DOMElement* parent, const wchar_t* name, const std::wstring& content) const
        {
            xercesc::DOMElement* element = add(parent, name);
            // Empty content gives an element without a text node, so a required field that was not
            // filled in still appears in the file.
            if (!content.empty())
                element->appendChild(document->createTextNode(KELMIRO::xmlFromWString(content).c_str()));
            return element;
        }

        // Presence decides, not content: an optional that holds empty text is written as an empty
        // element, and an absent one is left out.
        void addIf(xercesc::DOMElement* parent, const wchar_t* name, const std::optional<std::wstring>& content) const
        {
            if (content)
                add(parent, name, *content);
        }

        static void set(xercesc::DOMElement* element, const wchar_t* name, const std::wstring& value)
        {
            // Attributes are set without a namespace, which is also how the reader looks them up.
            element->setAttribute(KELMIRO::xmlFromWString(name).c_str(), KELMIRO::xmlFromWString(value).c_str());
        }

        static void setIf(xercesc::DOMElement* element, const wchar_t* name, const std::optional<std::wstring>& value)
        {
            if (value)
                set(element, name, *value);
        }

        void write(xercesc::DOMElement* parent, const Object& object) const
        {
            xercesc::DOMElement* element = add(parent, L"Object");
            set(element, L"ObjectType", object.objectType_);
            set(element, L"Id", object.id_);
            set(element, L"Name", object.name_);
            addIf(element, L"CreationDate", object.creationDate_);
            if (object.colorValues_) {
                xercesc::DOMElement* values = add(element, L"ColorValues");
                for (const ColorValue& value : object.colorValues_->values_) {
                    // Must come before the table lookup, as a negative kind would index in front
                    // of choiceNames.
                    if (value.choice_ < 0)
                        continue;
                    const wchar_t* name = ColorValue::choiceNames[value.choice_];
                    // The same split as in the reader: spectra carry their numbers as element
                    // text, the other kinds have coordinates_ as their source.
                    if (value.choice_ <= ColorValue::CustomSpectrum) {
                        xercesc::DOMElement* spectrum = add(values, name, value.spectrum_.values_);
                        set(spectrum, L"ColorSpecification", value.spectrum_.colorSpecification_);
                        setIf(spectrum, L"Name", value.spectrum_.name_);
                        setIf(spectrum, L"StartWL", value.spectrum_.startWL_);
                    } else {
                        xercesc::DOMElement* coordinates = add(values, name);
                        set(coordinates, L"ColorSpecification", value.coordinates_.colorSpecification_);
                        setIf(coordinates, L"Name", value.coordinates_.name_);
                    }
                }
            }
            if (object.physicalAttributes_) {
                xercesc::DOMElement* attributes = add(element, L"PhysicalAttributes");
                for (const Gloss& gloss : object.physicalAttributes_->gloss_)
                    setIf(add(attributes, L"Gloss", gloss.value_), L"Method", gloss.method_);
            }
        }

        void write(xercesc::DOMElement* parent, const GeometryChoice& choice) const
        {
            xercesc::DOMElement* element = add(parent, L"GeometryChoice");
            // Only the selected alternative is written, even if others were filled in earlier.
            switch (choice.choice_) {
            case GeometryChoice::SingleAngleChoice: {
                xercesc::DOMElement* single = add(element, L"SingleAngle");
                add(single, L"SingleAngleConfiguration", choice.singleAngle_.configuration_);
                add(single, L"IlluminationAngle", choice.singleAngle_.illuminationAngle_);
                add(single, L"MeasurementAngle", choice.singleAngle_.measurementAngle_);
                break;
            }
            case GeometryChoice::MultiAngleChoice: {
                xercesc::DOMElement* multi = add(element, L"MultiAngle");
                // The groups are joined, so two groups of three angles become one MultiAngle with
                // six, which reads back as a single group of six.
                for (const inner_MultiAngleType& group : choice.multiAngle_.groups_)
                    for (const BRDFAngle& angle : group.angles_) {
                        xercesc::DOMElement* angleElement = add(multi, L"BRDFAngle");
                        // Required by the schema; it may be empty.
                        set(angleElement, L"Notation", angle.notation_.value_or(L""));
                        // Always written as child elements, even for a document that had the
                        // angles as attributes.
                        add(angleElement, L"IlluminationAngle", angle.illuminationAngle_);
                        add(angleElement, L"Aspecular", angle.aspecular_);
                        addIf(angleElement, L"Azimuth", angle.azimuth_);
                    }
                break;
            }
            case GeometryChoice::SphereGeometryChoice:
                add(element, L"SphereGeometry", choice.sphereGeometry_);
                break;
            // Taken when no alternative was selected. It keeps the element from being written
            // without content.
            default:
                add(element, L"UnknownGeometry", unknownGeometryText);
                break;
            }
        }

        void write(xercesc::DOMElement* parent, const ColorSpecification& specification) const
        {
            xercesc::DOMElement* element = add(parent, L"ColorSpecification");
            set(element, L"Id", specification.id_);
            const MeasurementSpec& spec = specification.measurementSpec_;
            // In the order of the schema's sequences; the GeometryChoice is
            // required.
            xercesc::DOMElement* specElement = add(element, L"MeasurementSpec");
            addIf(specElement, L"MeasurementType", spec.measurementType_);
            // Not guarded by an if like its neighbours: an absent choice is replaced by a default
            // one, so the element is there in each specification.
            write(specElement, valueOrEmpty(spec.geometryChoice_));
            if (spec.wavelengthRange_) {
                xercesc::DOMElement* range = add(specElement, L"WavelengthRange");
                set(range, L"StartWL", spec.wavelengthRange_->startWL_);
                set(range, L"Increment", spec.wavelengthRange_->increment_);
            }
            // The order of these calls matters, although the reader accepts any order. A new
            // element has to be placed where the schema's sequence has it.
            addIf(specElement, L"LuminanceUnitsType", spec.luminanceUnits_);
            addIf(specElement, L"CalibrationStandard", spec.calibrationStandard_);
            addIf(specElement, L"Aperture", spec.aperture_);
            if (spec.device_) {
                const Device& device = *spec.device_;
                xercesc::DOMElement* deviceElement = add(specElement, L"Device");
                // Each field is written only if it is present, so a device that was created but
                // not filled in gives an empty Device element.
                addIf(deviceElement, L"Manufacturer", device.manufacturer_);
                addIf(deviceElement, L"Model", device.model_);
                addIf(deviceElement, L"SerialNumber", device.serialNumber_);
                addIf(deviceElement, L"DeviceClass", device.deviceClass_);
                addIf(deviceElement, L"DeviceFilter", device.filter_);
                addIf(deviceElement, L"DeviceIllumination", device.illumination_);
                addIf(deviceElement, L"DevicePolarization", device.polarization_);
            }
        }

        void write(const CxF& cxf) const
        {
            // The root already exists when this runs, and the parts are attached to it.
            xercesc::DOMElement* root = document->getDocumentElement();
            const FileInformation& information = cxf.fileInformation_;
            xercesc::DOMElement* informationElement = add(root, L"FileInformation");
            // Creator and CreationDate are written even when empty, while the description appears
            // only if it was set or read.
            add(informationElement, L"Creator", information.creator_);
            add(informationElement, L"CreationDate", information.creationDate_);
            addIf(informationElement, L"Description", information.description_);
            for (const Tag& tag : information.tags_) {
                xercesc::DOMElement* tagElement = add(informationElement, L"Tag");
                set(tagElement, L"Name", tag.name_);
                set(tagElement, L"Value", tag.value_);
            }
            if (!cxf.resources_)
                return;
            // The schema's collections hold at least one entry each.
            xercesc::DOMElement* resources = add(root, L"Resources");
            // Tests both presence and entries, because the non-const getter creates a collection
            // that may then stay empty.
            if (cxf.resources_->objectCollection_ && !cxf.resources_->objectCollection_->objects_.empty()) {
                xercesc::DOMElement* collection = add(resources, L"ObjectCollection");
                for (const Object& object : cxf.resources_->objectCollection_->objects_)
                    write(collection, object);
            }
            // Written after the objects. The two collections are independent, so either may be
            // missing.
            if (cxf.resources_->colorSpecificationCollection_
                && !cxf.resources_->colorSpecificationCollection_->specifications_.empty()) {
                xercesc::DOMElement* collection = add(resources, L"ColorSpecificationCollection");
                for (const ColorSpecification& specification :
                     cxf.resources_->colorSpecificationCollection_->specifications_)
                    write(collection, specification);
            }
        }
    };
};

int CxF::unmarshal(const std::wstring& path)
{
    // The callback gets the root element once the file has been parsed, and its result tells
    // whether this is a CxF 3 document. Failure details go into lastErrorDetail_.
    return cxfrt::parseDocumentFile(path, lastErrorDetail_, readElementNames(), [this](const cxfrt::Element& root) {
        return Codec::read(root, *this);
    });
}

// Lists the element names that the read functions compare with, so a new branch there needs its
// name added here. The set is built on the first call and shared afterwards.
const cxfrt::ElementNames& CxF::readElementNames()
{
    static const cxfrt::ElementNames names{
        u"FileInformation", u"Creator", u"CreationDate", u"Description", u"Tag", u"Resources",
        u"ObjectCollection", u"Object", u"ColorValues", u"ReflectanceSpectrum", u"TransmittanceSpectrum",
        u"EmissiveSpectrum", u"CustomSpectrum", u"ColorSRGB", u"ColorAdobeRGB", u"ColorCIELab",
        u"ColorCIELCh", u"ColorCIEXYZ", u"ColorEmissiveCIEXYZ", u"ColorCIExyY", u"ColorEmissiveCIExyY",
        u"ColorCIELuv", u"ColorDensity", u"PhysicalAttributes", u"Gloss", u"ColorSpecificationCollection",
        u"ColorSpecification", u"MeasurementSpec", u"MeasurementType", u"LuminanceUnitsType",
        u"GeometryChoice", u"SingleAngle", u"SingleAngleConfiguration", u"IlluminationAngle",
        u"MeasurementAngle", u"MultiAngle", u"BRDFAngle", u"Aspecular", u"Azimuth", u"SphereGeometry",
        u"WavelengthRange", u"CalibrationStandard", u"Device", u"Manufacturer", u"Model", u"SerialNumber",
        u"DeviceIllumination", u"DeviceFilter", u"DevicePolarization", u"DeviceClass", u"Aperture",
    };
    return names;
}

// Takes a root that someone else has parsed, for instance to try several document types on it.
// There is no parsing step to report errors, so this function looks after the error text itself.
int CxF::readDocument(const cxfrt::Element& root)
{
    // Cleared first, so that a message from an earlier read does not remain after a success.
    lastErrorDetail_.clear();
    const int result = Codec::read(root, *this);
    if (result != cxfrt::Success)
        lastErrorDetail_ = cxfrt::describeError(result);
    return result;
}

// Parses bytes from memory and then takes the same route as unmarshal, so a document of another
// type leaves the current contents as they were.
int CxF::unmarshalBuffer(const std::string& bytes)
{
    return cxfrt::parseDocument(bytes, "cxf", lastErrorDetail_, readElementNames(), [this](const cxfrt::Element& root) {
        return Codec::read(root, *this);
    });
}

// Builds a new DOM on each call and leaves the object unchanged. The callback uses this object
// only while serializeDocument runs.
std::string CxF::marshal() const
{
    return cxfrt::serializeDocument(cxf3Namespace, u"cc:CxF",
                                    [this](xercesc::DOMDocument* document) { Codec::Writer{document}.write(*this); });
}

int CxF::writeFile(const std::wstring& path) const
{
    // Hands over marshal as a callable instead of a finished string, so the helper decides when
    // the document is built and can deal with the file and its errors in one place.
    return cxfrt::writeDocumentFile(path, [this] { return marshal(); }, lastErrorDetail_);
}

} // namespace cc
