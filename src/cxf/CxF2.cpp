/*
 * Holds a CxF 2 document as records of text and converts it from and to XML. Loading goes through
 * the cxfrt parser to Codec2::read, which copies element texts into the records without judging
 * them; a getter that needs a number, date or flag parses its text on each call and throws if that
 * fails. Setters check the value first and report refusal by a return code or false. Writing runs
 * the other way, from marshal through Codec2::Writer into a DOM document, and puts the stored
 * texts out as they are.
 */
#include "cxf/CxF2.h"

#include "cxf/CxFDocumentIo.h"

#include "metadata/xml/XercesPlatform.h"
#include "metadata/xml/XmlSerialization.h"
#include "metadata/xml/XmlText.h"

#include <xercesc/dom/DOM.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

namespace cxf2 {
namespace {

constexpr const wchar_t* xsiNamespace = L"http://www.w3.org/2001/XMLSchema-instance";

// Enumeration spellings indexed by their numbers; a null entry is no value.
using Spellings2 = std::vector<const wchar_t*>;

// Number 0 has no spelling in this list and the next: the getters return it for no known value,
// and the setters refuse it.
const Spellings2 spectrumTypes{nullptr, L"Reflectance", L"Transmittance"};
const Spellings2 sphereGeometries2{nullptr, L"SpecularIncluded", L"SpecularExcluded"};
// Unlike in the two lists above, number 0 is a real spelling here and can be set.
const Spellings2 deviceFilters2{L"Filter_Unknown", L"Filter_None",  L"Filter_UVExcluded",
                                L"Filter_D65",     L"Filter_Other", L"Filter_Custom"};

// -1 for a text that is none of the spellings.
int spellingNumber(const Spellings2& spellings, const std::wstring& text)
{
    for (std::size_t i = 0; i < spellings.size(); ++i)
        if (spellings[i] != nullptr && text == spellings[i])
            return static_cast<int>(i);
    return -1;
}

bool spellingFor(const Spellings2& spellings, int value, std::optional<std::wstring>& target)
{
    // The sign is tested before the cast, as a negative number would turn into a huge index. On
    // refusal target keeps its old text.
    if (value < 0 || static_cast<std::size_t>(value) >= spellings.size() || spellings[value] == nullptr)
        return false;
    target = spellings[static_cast<std::size_t>(value)];
    return true;
}

[[noreturn]] void throwInvalidValue(const char* field, const std::wstring& text)
{
    // The text comes from the file and goes into messages: cut and made
    // printable.
    std::string shown;
    for (wchar_t c : text.substr(0, 40))
        shown.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    // A text of 45 characters appears as its first 40 followed by three dots; one of exactly 40
    // gets no dots.
    throw std::runtime_error(std::string("CxF error: ") + field + " \"" + shown
                             + (text.size() > 40 ? "...\"" : "\"") + " is not a valid value");
}

double readNumber(const char* field, const std::wstring& text)
{
    const auto value = cxfrt::parseDouble(text);
    if (!value)
        throwInvalidValue(field, text);
    return *value;
}

// The target changes after the check has passed, so a refused text leaves the old one in place.
// The overload below does the same for fields that may be absent.
int storeText(std::wstring& target, const std::wstring& value)
{
    if (!cxfrt::isXmlText(value))
        return cxfrt::InvalidText;
    target = value;
    return cxfrt::Success;
}

int storeText(std::optional<std::wstring>& target, const std::wstring& value)
{
    if (!cxfrt::isXmlText(value))
        return cxfrt::InvalidText;
    target = value;
    return cxfrt::Success;
}

int storeNumber(std::wstring& target, double value)
{
    // Infinity and NaN are refused before formatting, and the target keeps its text.
    if (!std::isfinite(value))
        return cxfrt::InvalidNumber;
    target = cxfrt::formatDouble(value);
    return cxfrt::Success;
}

const std::wstring& textOrNothing(const std::optional<std::wstring>& text)
{
    // The function returns a reference, so the empty text must outlive the call; a local one would
    // leave the caller with a dangling reference.
    static const std::wstring empty;
    return text ? *text : empty;
}

} // namespace

DateTime ChangeHistoryList::get_ChangeHistory(std::size_t index) const
{
    // An index past the end throws std::out_of_range. A malformed date from a document shows up
    // here and not while loading, because entries are kept as text.
    const std::wstring& text = entries_.at(index);
    const auto value = cxfrt::parseDateTime(text);
    if (!value)
        throwInvalidValue("ChangeHistory", text);
    return *value;
}

int ChangeHistoryList::append_ChangeHistory(const DateTime& value)
{
    // A date that cannot be formatted adds no entry, so the list keeps its length.
    auto text = cxfrt::formatDateTime(value);
    if (!text)
        return cxfrt::InvalidDateTime;
    entries_.push_back(std::move(*text));
    return cxfrt::Success;
}

int Header::set_Creator(const std::wstring& value) { return storeText(creator_, value); }
int Header::set_CreatorVersion(const std::wstring& value) { return storeText(creatorVersion_, value); }
int Header::set_Name(const std::wstring& value) { return storeText(name_, value); }
const std::wstring& Header::get_Comments() const { return textOrNothing(comments_); }
int Header::set_Comments(const std::wstring& value) { return storeText(comments_, value); }

int Preamble::assign_Header(const Header& header)
{
    header_ = header;
    return cxfrt::Success;
}

std::uint32_t DeviceSettings::get_Aperture() const
{
    const std::wstring& text = textOrNothing(aperture_);
    const auto value = cxfrt::parseInteger(text);
    // The range is checked on the wider integer before the cast: 4294967296 would otherwise become
    // 0 and -1 would become 4294967295.
    if (!value || *value < 0 || *value > std::numeric_limits<std::uint32_t>::max())
        throwInvalidValue("Aperture", text);
    return static_cast<std::uint32_t>(*value);
}

int DeviceSettings::set_Aperture(std::uint32_t value)
{
    aperture_ = std::to_wstring(value);
    return cxfrt::Success;
}

// These getters return an empty text both for an absent element and for an empty one; the
// difference survives in the optional member, which the writer consults.
const std::wstring& Device::get_Manufacturer() const { return textOrNothing(manufacturer_); }
const std::wstring& Device::get_Model() const { return textOrNothing(model_); }
const std::wstring& Device::get_SerialNumber() const { return textOrNothing(serialNumber_); }
int Device::set_Manufacturer(const std::wstring& value) { return storeText(manufacturer_, value); }
int Device::set_Model(const std::wstring& value) { return storeText(model_, value); }
int Device::set_SerialNumber(const std::wstring& value) { return storeText(serialNumber_, value); }

const DeviceSettings& Device::get_DeviceSettings() const
{
    // The const getter hands out one shared empty record when there are no settings, and leaves
    // the device unchanged.
    static const DeviceSettings empty;
    return deviceSettings_ ? *deviceSettings_ : empty;
}

DeviceSettings& Device::get_DeviceSettings()
{
    // Settings are created on first access so that the caller can fill them in. Even a call that
    // just looks leaves a record behind, and the writer then puts out a DeviceSettings element.
    if (!deviceSettings_)
        deviceSettings_.emplace();
    return *deviceSettings_;
}

int Spectrum::getenum_SpectrumType() const
{
    // An unknown spelling gives -1 from the search and is raised to 0, the same answer as for an
    // absent type. The text itself is kept and written back unchanged.
    return spectrumType_ ? std::max(0, spellingNumber(spectrumTypes, *spectrumType_)) : 0;
}

bool Spectrum::setenum_SpectrumType(int value)
{
    return spellingFor(spectrumTypes, value, spectrumType_);
}

double GeometryChoice::get_Angle() const
{
    // One text member serves all alternatives, so the choice must be tested before the text is
    // read as a number.
    if (choice_ != AngleChoice)
        throw std::runtime_error("CxF error: the geometry is no angle");
    return readNumber("Angle", text_);
}

int GeometryChoice::set_Angle(double value)
{
    const int result = storeNumber(text_, value);
    // The choice switches after the text has been accepted; a refused number leaves the former
    // alternative complete, both kind and text.
    if (result == cxfrt::Success)
        choice_ = AngleChoice;
    return result;
}

int GeometryChoice::set_UnknownGeometry(const std::wstring& value)
{
    const int result = storeText(text_, value);
    if (result == cxfrt::Success)
        choice_ = UnknownGeometryChoice;
    return result;
}

int GeometryChoice::getenum_SphereGeometry() const
{
    return choice_ == SphereGeometryChoice ? std::max(0, spellingNumber(sphereGeometries2, text_)) : 0;
}

bool GeometryChoice::setenum_SphereGeometry(int value)
{
    // spellingFor fills an optional, so the spelling goes through a local one; text_ and choice_
    // are then changed together or not at all.
    std::optional<std::wstring> text;
    if (!spellingFor(sphereGeometries2, value, text))
        return false;
    text_ = std::move(*text);
    choice_ = SphereGeometryChoice;
    return true;
}

int ColorSpaceSpecificationSpectrumSpectral::getenum_DeviceFilter() const
{
    // A text outside the list gives -1 here and is not folded into the unknown filter, unlike the
    // other two enumeration getters, which answer 0.
    return deviceFilter_ ? spellingNumber(deviceFilters2, *deviceFilter_) : FilterUnknown;
}

bool ColorSpaceSpecificationSpectrumSpectral::setenum_DeviceFilter(int value)
{
    return spellingFor(deviceFilters2, value, deviceFilter_);
}

// Accepts the four spellings of an XML Schema boolean. An absent element throws like a malformed
// one, since an empty text matches none of them.
bool ColorSpaceSpecificationSpectrumSpectral::get_DevicePolarization() const
{
    const std::wstring& text = textOrNothing(devicePolarization_);
    if (text == L"true" || text == L"1")
        return true;
    if (text == L"false" || text == L"0")
        return false;
    throwInvalidValue("DevicePolarization", text);
}

int ColorSpaceSpecificationSpectrumSpectral::set_DevicePolarization(bool value)
{
    devicePolarization_ = value ? L"true" : L"false";
    return cxfrt::Success;
}

// Both numbers of a point are parsed on access, so one bad value does not stop a document from
// loading and is reported when that point is asked for.
double ReflectancePoint::get_Wavelength() const { return readNumber("Wavelength", wavelength_); }
double ReflectancePoint::get_Value() const { return readNumber("ReflectancePoint", value_); }
int ReflectancePoint::set_Wavelength(double value) { return storeNumber(wavelength_, value); }
int ReflectancePoint::set_Value(double value) { return storeNumber(value_, value); }

const std::wstring& ColorSpaceSpectral::get_Name() const { return textOrNothing(name_); }
int ColorSpaceSpectral::set_Name(const std::wstring& value) { return storeText(name_, value); }

int ColorSpaceSpectral::append_ReflectancePoint()
{
    // Appends an empty point to be filled in place. The vector may move its elements when it
    // grows, so references to earlier points do not hold beyond this call.
    points_.emplace_back();
    return cxfrt::Success;
}

// The position of a name is its choice number: the reader stores the index it finds as choice_.
// Reordering the names means reordering the enumeration as well.
const wchar_t* const ColorSpace::choiceNames[4] = {L"ColorSpaceSpectral", L"ColorSpaceCIELab", L"ColorSpaceCIEXYZ",
                                                   L"ColorSpaceRGB"};

ColorSpaceSpectral& ColorSpace::get_ColorSpaceSpectral()
{
    // Asking for the modifiable spectral record makes it the chosen alternative, whatever the
    // choice was before.
    choice_ = ColorSpaceSpectralChoice;
    return spectral_;
}

int Color::set_ColorName(const std::wstring& value) { return storeText(colorName_, value); }

int Color::append_ColorSpace()
{
    colorSpaces_.emplace_back();
    return cxfrt::Success;
}

int StandardAndMeasurement::append_Measurement()
{
    measurements_.emplace_back();
    return cxfrt::Success;
}

int ColorQualityControl::set_Name(const std::wstring& value) { return storeText(name_, value); }

int ColorQualityControl::append_StandardAndMeasurement()
{
    entries_.emplace_back();
    return cxfrt::Success;
}

int CxF::assign_Preamble(const Preamble& preamble)
{
    preamble_ = preamble;
    return cxfrt::Success;
}

int CxF::append_ColorQualityControl()
{
    controls_.emplace_back();
    return cxfrt::Success;
}

void CxF::unset_ColorQualityControl(std::size_t index)
{
    // An index past the end is ignored without a report. After a removal the later controls move
    // down by one, so a loop that removes several should run from the back.
    if (index < controls_.size())
        controls_.erase(controls_.begin() + static_cast<std::ptrdiff_t>(index));
}

// Translates between the parsed element tree or the DOM and the records. It fills the members
// directly and not through the setters, so texts that a setter would refuse still load and are
// kept.
struct Codec2
{
    // ---- reading ----

    static bool isCxF2(const cxfrt::Element* element)
    {
        return KELMIRO::xmlToWString(element->namespaceUri().c_str()) == cxf2Namespace;
    }

    static void forEachChild(const cxfrt::Element* element,
                             const std::function<void(const cxfrt::Element*, const std::wstring&)>& visit)
    {
        cxfrt::forEachChild(*element, cxf2Namespace, visit);
    }

    static std::wstring text(const cxfrt::Element* element)
    {
        return element->text();
    }

    static std::optional<std::wstring> attribute(const cxfrt::Element* element, const wchar_t* name)
    {
        return element->attribute(KELMIRO::xmlFromWString(name));
    }

    // Recognises an element marked as having no value by the nil attribute of the schema-instance
    // namespace, in either spelling of true.
    static bool isNil(const cxfrt::Element* element)
    {
        const std::optional<std::wstring> value = element->attribute(u"nil", KELMIRO::xmlFromWString(xsiNamespace));
        return value && (*value == L"true" || *value == L"1");
    }

    // A ChangeHistory child of an element that keeps a history.
    static bool readHistory(const cxfrt::Element* child, const std::wstring& name, ChangeHistoryList& list)
    {
        if (name != L"ChangeHistory")
            return false;
        // The entry is stored as raw text, in document order. The true result tells the caller
        // that the child is dealt with and needs no more name tests.
        list.entries_.push_back(text(child));
        return true;
    }

    static void read(const cxfrt::Element* element, Header& header)
    {
        // Children with other names are passed over. If one of these names occurs twice the later
        // text replaces the earlier one, whereas history entries add up.
        forEachChild(element, [&](const cxfrt::Element* child, const std::wstring& name) {
            if (readHistory(child, name, header))
                return;
            if (name == L"Creator")
                header.creator_ = text(child);
            else if (name == L"CreatorVersion")
                header.creatorVersion_ = text(child);
            else if (name == L"Name")
                header.name_ = text(child);
            else if (name == L"Comments")
                header.comments_ = text(child);
        });
    }

    static void read(const cxfrt::Element* element, Device& device)
    {
        forEachChild(element, [&](const cxfrt::Element* child, const std::wstring& name) {
            if (name == L"Manufacturer")
                device.manufacturer_ = text(child);
            else if (name == L"Model")
                device.model_ = text(child);
            else if (name == L"SerialNumber")
                device.serialNumber_ = text(child);
            else if (name == L"DeviceSettings") {
                // emplace starts from an empty record, so a second DeviceSettings element replaces
                // the first as a whole and no aperture is left over from it.
                DeviceSettings& settings = device.deviceSettings_.emplace();
                forEachChild(child, [&](const cxfrt::Element* setting, const std::wstring& settingName) {
                    if (settingName == L"Aperture")
                        settings.aperture_ = text(setting);
                });
            }
        });
    }

    static void read(const cxfrt::Element* element, GeometryChoice& choice)
    {
        forEachChild(element, [&](const cxfrt::Element* child, const std::wstring& name) {
            // The first known alternative wins and later ones are ignored. An unknown name returns
            // further down before the choice is set, so a known one after it is still taken.
            if (choice.choice_ != GeometryChoice::None)
                return;
            if (name == L"Angle")
                choice.choice_ = GeometryChoice::AngleChoice;
            else if (name == L"UnknownGeometry")
                choice.choice_ = GeometryChoice::UnknownGeometryChoice;
            else if (name == L"SphereGeometry")
                choice.choice_ = GeometryChoice::SphereGeometryChoice;
            else
                return;
            choice.text_ = text(child);
        });
    }

    static void read(const cxfrt::Element* element, ColorSpaceSpecificationSpectrumSpectral& specification)
    {
        forEachChild(element, [&](const cxfrt::Element* child, const std::wstring& name) {
            if (readHistory(child, name, specification))
                return;
            if (name == L"Spectrum") {
                forEachChild(child, [&](const cxfrt::Element* field, const std::wstring& fieldName) {
                    if (fieldName == L"SpectrumType")
                        specification.spectrum_.spectrumType_ = text(field);
                });
            } else if (name == L"GeometryChoice") {
                read(child, specification.geometryChoice_);
            } else if (name == L"DeviceFilter") {
                // A nil filter stays absent, and the writer turns an absent filter back into a nil
                // element. Its text is not taken, because an empty text would count as a present
                // but unknown filter.
                if (!isNil(child))
                    specification.deviceFilter_ = text(child);
            } else if (name == L"DevicePolarization") {
                if (!isNil(child))
                    specification.devicePolarization_ = text(child);
            }
        });
    }

    static void read(const cxfrt::Element* element, ColorSpaceSpectral& spectral)
    {
        // Not charged: a point takes less than half of what its element was
        // charged, and compact files hold little else.
        spectral.points_.reserve(spectral.points_.size() + element->countChildren(u"ReflectancePoint"));
        forEachChild(element, [&](const cxfrt::Element* child, const std::wstring& name) {
            if (readHistory(child, name, spectral))
                return;
            if (name == L"Name") {
                spectral.name_ = text(child);
            } else if (name == L"ColorSpaceSpecificationSpectrumSpectral") {
                read(child, spectral.specification_);
            } else if (name == L"ReflectancePoint") {
                ReflectancePoint& point = spectral.points_.emplace_back();
                // A point without the attribute is kept with an empty wavelength, so the number of
                // points matches the document.
                point.wavelength_ = attribute(child, L"Wavelength").value_or(L"");
                point.value_ = text(child);
            }
        });
    }

    static void read(const cxfrt::Element* element, Color& color)
    {
        // Room is set aside from the number of children before the loop, so that the records need
        // not be moved as they are added.
        cxfrt::reserveRecords(color.colorSpaces_, element->countChildren(u"ColorSpace"));
        forEachChild(element, [&](const cxfrt::Element* child, const std::wstring& name) {
            if (readHistory(child, name, color))
                return;
            if (name == L"ColorName") {
                color.colorName_ = text(child);
            } else if (name == L"ColorSpace") {
                ColorSpace& space = color.colorSpaces_.emplace_back();
                forEachChild(child, [&](const cxfrt::Element* alternative, const std::wstring& kind) {
                    // As with the geometry, the first known alternative decides. A kind that is
                    // not among the four names leaves the choice at None, and the next child is
                    // tried.
                    if (space.choice_ != ColorSpace::None)
                        return;
                    for (int i = 0; i < 4; ++i) {
                        if (kind == ColorSpace::choiceNames[i])
                            space.choice_ = i;
                    }
                    // For the Lab, XYZ and RGB alternatives just the kind is remembered; their
                    // contents are not read.
                    if (space.choice_ == ColorSpace::ColorSpaceSpectralChoice)
                        read(alternative, space.spectral_);
                });
            }
        });
    }

    // Measurements are read by this overload as well, since they have the same Color and Device
    // children as a standard. A missing child leaves that part at its defaults.
    static void read(const cxfrt::Element* element, Standard& standard)
    {
        forEachChild(element, [&](const cxfrt::Element* child, const std::wstring& name) {
            if (name == L"Color")
                read(child, standard.color_);
            else if (name == L"Device")
                read(child, standard.device_);
        });
    }

    static void read(const cxfrt::Element* element, ColorQualityControl& control)
    {
        cxfrt::reserveRecords(control.entries_, element->countChildren(u"StandardAndMeasurement"));
        forEachChild(element, [&](const cxfrt::Element* child, const std::wstring& name) {
            if (readHistory(child, name, control))
                return;
            if (name == L"Name") {
                control.name_ = text(child);
            } else if (name == L"StandardAndMeasurement") {
                // The reference is used within this visit alone, before the next entry is added to
                // the list.
                StandardAndMeasurement& entry = control.entries_.emplace_back();
                cxfrt::reserveRecords(entry.measurements_, child->countChildren(u"Measurement"));
                forEachChild(child, [&](const cxfrt::Element* part, const std::wstring& partName) {
                    if (partName == L"Standard")
                        read(part, entry.standard_);
                    else if (partName == L"Measurement")
                        read(part, entry.measurements_.emplace_back());
                });
            }
        });
    }

    static int read(const cxfrt::Element& rootElement, CxF& cxf)
    {
        const cxfrt::Element* root = &rootElement;
        if (root == nullptr || !isCxF2(root) || KELMIRO::xmlToWString(root->localName().c_str()) != L"CxF")
            return cxfrt::NotThisDocumentType;
        // Read aside: a document that throws half-way leaves `cxf` as it was.
        CxF parsed;
        cxfrt::reserveRecords(parsed.controls_, root->countChildren(u"ColorQualityControl"));
        // Top-level elements other than these two are passed over, and so are children of Preamble
        // other than Header.
        forEachChild(root, [&](const cxfrt::Element* child, const std::wstring& name) {
            if (name == L"Preamble") {
                forEachChild(child, [&](const cxfrt::Element* part, const std::wstring& partName) {
                    if (partName == L"Header")
                        read(part, parsed.preamble_.header_);
                });
            } else if (name == L"ColorQualityControl") {
                read(child, parsed.controls_.emplace_back());
            }
        });
        // The two parts are moved one by one and not as a whole object, so the error detail held
        // by cxf is not overwritten by that of the temporary.
        cxf.preamble_ = std::move(parsed.preamble_);
        cxf.controls_ = std::move(parsed.controls_);
        return cxfrt::Success;
    }

    // ---- writing ----

    struct Writer
    {
        // Borrowed: the document owns the elements made through it, so the pointers returned by
        // add must not be released by the caller.
        xercesc::DOMDocument* document;

        xercesc::DOMElement* add(xercesc::DOMElement* parent, const wchar_t* name) const
        {
            // The element gets the namespace and the cx prefix, matching the root name that
            // marshal passes to the serializer. The namespace is what the reader compares with,
            // not the prefix.
            const std::u16string ns = KELMIRO::xmlFromWString(cxf2Namespace);
            const std::u16string qualified = KELMIRO::xmlFromWString(std::wstring(L"cx:") + name);
            xercesc::DOMElement* element = document->createElementNS(ns.c_str(), qualified.c_str());
            parent->appendChild(element);
            return element;
        }

        xercesc::DOMElement* add(xercesc::DOMElement* parent, const wchar_t* name, const std::wstring& text) const
        {
            xercesc::DOMElement* element = add(parent, name);
            const std::u16string value = KELMIRO::xmlFromWString(text);
            element->setTextContent(value.c_str());
            return element;
        }

        void addIf(xercesc::DOMElement* parent, const wchar_t* name, const std::optional<std::wstring>& text) const
        {
            // Tests for presence and not for length: an empty text that was read from a document
            // is written back as an empty element.
            if (text)
                add(parent, name, *text);
        }

        void set(xercesc::DOMElement* element, const wchar_t* name, const std::wstring& text) const
        {
            const std::u16string key = KELMIRO::xmlFromWString(name);
            const std::u16string value = KELMIRO::xmlFromWString(text);
            // The attribute has no namespace, which fits the plain name by which the reader asks
            // for Wavelength.
            element->setAttribute(key.c_str(), value.c_str());
        }

        void addNil(xercesc::DOMElement* parent, const wchar_t* name) const
        {
            // The counterpart of isNil: the element is present but marked as having no value.
            xercesc::DOMElement* element = add(parent, name);
            const std::u16string ns = KELMIRO::xmlFromWString(xsiNamespace);
            element->setAttributeNS(ns.c_str(), u"xsi:nil", u"true");
        }

        void writeHistory(xercesc::DOMElement* parent, const ChangeHistoryList& list) const
        {
            // Entries go out as stored, so a date that get_ChangeHistory would refuse still
            // survives loading and saving.
            for (const std::wstring& entry : list.entries_)
                add(parent, L"ChangeHistory", entry);
        }

        void write(xercesc::DOMElement* parent, const Standard& standard, const wchar_t* name) const
        {
            // The name decides between Standard and Measurement, which share one layout. Device
            // comes before Color, and both elements are written even if nothing is known about
            // them.
            xercesc::DOMElement* element = add(parent, name);
            const Device& device = standard.device_;
            xercesc::DOMElement* deviceElement = add(element, L"Device");
            addIf(deviceElement, L"Manufacturer", device.manufacturer_);
            addIf(deviceElement, L"Model", device.model_);
            addIf(deviceElement, L"SerialNumber", device.serialNumber_);
            if (device.deviceSettings_) {
                xercesc::DOMElement* settings = add(deviceElement, L"DeviceSettings");
                addIf(settings, L"Aperture", device.deviceSettings_->aperture_);
            }
            const Color& color = standard.color_;
            xercesc::DOMElement* colorElement = add(element, L"Color");
            add(colorElement, L"ColorName", color.colorName_);
            writeHistory(colorElement, color);
            // A colour space of another kind leaves an empty ColorSpace element, which keeps the
            // number of entries the same after a round trip.
            for (const ColorSpace& space : color.colorSpaces_) {
                xercesc::DOMElement* spaceElement = add(colorElement, L"ColorSpace");
                // Only the spectral alternative is held.
                if (space.choice_ == ColorSpace::ColorSpaceSpectralChoice)
                    write(spaceElement, space.spectral_);
            }
        }

        void write(xercesc::DOMElement* parent, const ColorSpaceSpectral& spectral) const
        {
            xercesc::DOMElement* element = add(parent, L"ColorSpaceSpectral");
            addIf(element, L"Name", spectral.name_);
            writeHistory(element, spectral);
            const ColorSpaceSpecificationSpectrumSpectral& specification = spectral.specification_;
            xercesc::DOMElement* specElement = add(element, L"ColorSpaceSpecificationSpectrumSpectral");
            if (specification.spectrum_.spectrumType_)
                add(add(specElement, L"Spectrum"), L"SpectrumType", *specification.spectrum_.spectrumType_);
            const GeometryChoice& choice = specification.geometryChoice_;
            // None has no entry in the names below, so it must be ruled out before the choice
            // number is used as an index. The names have to stay in the order of the enumeration.
            if (choice.choice_ != GeometryChoice::None) {
                static const wchar_t* const names[] = {L"Angle", L"UnknownGeometry", L"SphereGeometry"};
                add(add(specElement, L"GeometryChoice"), names[choice.choice_], choice.text_);
            }
            // An absent filter is written as a nil element, whereas an absent polarization is left
            // out. A polarization that was nil when read is therefore missing after saving.
            if (specification.deviceFilter_)
                add(specElement, L"DeviceFilter", *specification.deviceFilter_);
            else
                addNil(specElement, L"DeviceFilter");
            addIf(specElement, L"DevicePolarization", specification.devicePolarization_);
            writeHistory(specElement, specification);
            for (const ReflectancePoint& point : spectral.points_)
                set(add(element, L"ReflectancePoint", point.value_), L"Wavelength", point.wavelength_);
        }

        void write(const CxF& cxf) const
        {
            // The root element must already exist when this runs; marshal names it in the call to
            // the serializer, which hands over the document.
            xercesc::DOMElement* root = document->getDocumentElement();
            const Header& header = cxf.preamble_.header_;
            xercesc::DOMElement* headerElement = add(add(root, L"Preamble"), L"Header");
            add(headerElement, L"Creator", header.creator_);
            add(headerElement, L"CreatorVersion", header.creatorVersion_);
            add(headerElement, L"Name", header.name_);
            writeHistory(headerElement, header);
            addIf(headerElement, L"Comments", header.comments_);
            for (const ColorQualityControl& control : cxf.controls_) {
                xercesc::DOMElement* controlElement = add(root, L"ColorQualityControl");
                add(controlElement, L"Name", control.name_);
                writeHistory(controlElement, control);
                for (const StandardAndMeasurement& entry : control.entries_) {
                    xercesc::DOMElement* entryElement = add(controlElement, L"StandardAndMeasurement");
                    write(entryElement, entry.standard_, L"Standard");
                    for (const Measurement& measurement : entry.measurements_)
                        write(entryElement, measurement, L"Measurement");
                }
            }
        }
    };
};

int CxF::unmarshal(const std::wstring& path)
{
    // The parser hands the root to the callback, whose return code tells whether it was a CxF 2
    // document. As Codec2::read replaces the records at its end, a failed load leaves the former
    // contents.
    return cxfrt::parseDocumentFile(path, lastErrorDetail_, readElementNames(), [this](const cxfrt::Element& root) {
        return Codec2::read(root, *this);
    });
}

const cxfrt::ElementNames& CxF::readElementNames()
{
    // Lists the child element names that Codec2 compares with, for the parser. A name added to the
    // reader belongs here too; the root name and the Wavelength attribute are not part of it.
    static const cxfrt::ElementNames names{
        u"Preamble", u"Header", u"ChangeHistory", u"Creator", u"CreatorVersion", u"Name", u"Comments",
        u"ColorQualityControl", u"StandardAndMeasurement", u"Standard", u"Measurement", u"Color",
        u"ColorName", u"ColorSpace", u"ColorSpaceSpectral", u"ColorSpaceCIELab", u"ColorSpaceCIEXYZ",
        u"ColorSpaceRGB", u"ColorSpaceSpecificationSpectrumSpectral", u"ReflectancePoint", u"Device",
        u"DeviceSettings", u"Manufacturer", u"Model", u"SerialNumber", u"DeviceFilter", u"DevicePolarization",
        u"GeometryChoice", u"SphereGeometry", u"UnknownGeometry", u"Angle", u"Aperture", u"SpectrumType",
        u"Spectrum",
    };
    return names;
}

int CxF::readDocument(const cxfrt::Element& root)
{
    // Works on a tree that is already parsed. The detail is cleared first, so that a success does
    // not leave the message of an earlier failure behind.
    lastErrorDetail_.clear();
    const int result = Codec2::read(root, *this);
    if (result != cxfrt::Success)
        lastErrorDetail_ = cxfrt::describeError(result);
    return result;
}

int CxF::unmarshalBuffer(const std::string& bytes)
{
    // Takes the same route as unmarshal, but from bytes in memory in place of a path.
    return cxfrt::parseDocument(bytes, "cxf2", lastErrorDetail_, readElementNames(), [this](const cxfrt::Element& root) {
        return Codec2::read(root, *this);
    });
}

std::string CxF::marshal() const
{
    // Writer refers to the document during the callback and keeps nothing afterwards; the records
    // themselves are not changed.
    return cxfrt::serializeDocument(cxf2Namespace, u"cx:CxF",
                                    [this](xercesc::DOMDocument* document) { Codec2::Writer{document}.write(*this); });
}

int CxF::writeFile(const std::wstring& path) const
{
    // marshal is passed as a function, so the document is built inside the writing call and not
    // before it. lastErrorDetail_ receives the message even though the method is const.
    return cxfrt::writeDocumentFile(path, [this] { return marshal(); }, lastErrorDetail_);
}

} // namespace cxf2
