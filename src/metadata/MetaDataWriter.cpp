/*
 * Stores values in a metadata document by looking up, for a standard key, the matching property in
 * each definition set. The typed setters convert their value to a document value and share one
 * loop, which checks the property's type and then either writes or logs an error. Enumerations
 * take a separate path, because their value must first be translated to text through a table.
 * setDescriptorValues sits on top and feeds the getters of the decoded statistics into these
 * setters, choosing for each key whether an existing value may be overwritten.
 */
#include "metadata/MetaDataWriter.h"

#include "basics/InternalException.h"
#include "metadata/WritePropertyValue.h"
#include "metadata/YmfEnumerationDefinition.h"
#include "metadata/YmfPropertyDefinition.h"
#include "vk/logging/LogMessage.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <exception>

namespace Libraries::Materials::MetaData {

namespace {

// No property class carries this code: the dominant colours are stored only
// through their components.
constexpr std::int32_t colorDataType = 7;

// Keeps absence intact: an empty optional reaches writePropertyValue as nullopt, which stands for
// removing the value.
std::optional<ymf::YmfDocValue> docValue(const auto& value)
{
    return value ? std::optional<ymf::YmfDocValue>(ymf::YmfDocValue(*value)) : std::nullopt;
}

// Rounded to the nearest 8-bit step, halves up.
std::int32_t toByteValue(float component)
{
    // The cast cuts off the fraction, so adding 0.5 first makes it round: 0.5 gives 127.5 + 0.5 =
    // 128, and 1.0 gives 255.5, cut to 255. Nothing is clamped, so only components from 0 to 1 are
    // sure to land in 0 to 255.
    return static_cast<std::int32_t>(component * 255.0f + 0.5f);
}

} // namespace

std::wstring formatMessage2(const std::wstring& pattern, const std::wstring& first, const std::wstring& second)
{
    std::wstring text;
    const std::wstring* arguments[] = {&first, &second};
    std::size_t used = 0;
    std::size_t position = 0;
    while (position < pattern.size()) {
        // The used < 2 test keeps the index within arguments; a third placeholder is copied as
        // plain text with the rest of the pattern.
        const std::size_t found = used < 2 ? pattern.find(L"%s", position) : std::wstring::npos;
        if (found == std::wstring::npos) {
            text.append(pattern, position);
            break;
        }
        text.append(pattern, position, found - position);
        text += *arguments[used++];
        // Steps over the two characters of the placeholder. The search goes on in the pattern and
        // not in the inserted text, so an argument that itself contains "%s" stays as it is.
        position = found + 2;
    }
    return text;
}

MetaDataWriter::MetaDataWriter(std::shared_ptr<ymf::YmfDocument> document,
                               std::vector<std::shared_ptr<YmfMetaDataDefinitions>> definitionSets)
    : document(std::move(document))
    , definitionSets(std::move(definitionSets))
{
}

// Null sets and sets without a property for the key are passed over. With no match the result is
// empty, and the setters then do nothing and log nothing.
std::vector<std::shared_ptr<YmfPropertyDefinition>> MetaDataWriter::findDefinitions(const MetaDataKey& key) const
{
    std::vector<std::shared_ptr<YmfPropertyDefinition>> definitions;
    for (const auto& set : definitionSets)
        if (set)
            if (auto definition = set->getDedicatedProperty(key))
                definitions.push_back(std::move(definition));
    return definitions;
}

void MetaDataWriter::logError(const std::wstring& text)
{
    // The exception is created but not thrown; it only carries the text inside the log message, so
    // the caller goes on after logging.
    const std::exception_ptr error = std::make_exception_ptr(Basics::Exceptions::InternalException(text));
    logMessages(std::make_shared<vk::logging::LogMessage>(vk::logging::LogLevel::Error, error));
}

namespace {

// The common course of the typed setters.
template <class Fits>
void setTyped(MetaDataWriter& writer, const MetaDataKey& key, const std::optional<ymf::YmfDocValue>& value,
              bool overwrite, Fits fits, const wchar_t* mismatch)
{
    for (const auto& definition : writer.findDefinitions(key)) {
        if (!fits(*definition)) {
            // The mismatch texts have a single placeholder, so the second argument is left empty.
            // Moving on to the next definition lets a fitting property in another set still
            // receive the value.
            writer.logError(formatMessage2(mismatch, definition->ymfProperty, {}));
            continue;
        }
        // An exception from this call ends the loop: sets handled before it have been written,
        // later ones have not.
        writePropertyValue(writer.document, definition, value, overwrite);
    }
}

auto ofType(YmfDataType type)
{
    // The type is captured by copy because the returned predicate outlives this call.
    return [type](const YmfPropertyDefinition& definition) { return definition.getDataType() == type; };
}

} // namespace

void MetaDataWriter::setString(const MetaDataKey& key, const std::optional<std::wstring>& value, bool overwrite)
{
    setTyped(*this, key, docValue(value), overwrite, ofType(YmfDataType::String),
             L"The meta data property '%s' is not a string");
}

void MetaDataWriter::setDateTime(const MetaDataKey& key, const std::optional<boost::posix_time::ptime>& value,
                                 bool overwrite)
{
    // The value travels as text, yet the property must still be of type DateTime; a String
    // property is reported as a mismatch.
    std::optional<std::wstring> text;
    if (value)
        text = boost::posix_time::to_iso_extended_wstring(*value);
    setTyped(*this, key, docValue(text), overwrite, ofType(YmfDataType::DateTime),
             L"The meta data property '%s' is not a date/time value");
}

void MetaDataWriter::setInteger(const MetaDataKey& key, const std::optional<std::int32_t>& value, bool overwrite)
{
    setTyped(*this, key, docValue(value), overwrite, ofType(YmfDataType::Integer),
             L"The meta data property '%s' is not an integer value");
}

void MetaDataWriter::setFloat(const MetaDataKey& key, const std::optional<float>& value, bool overwrite)
{
    setTyped(*this, key, docValue(value), overwrite, ofType(YmfDataType::Decimal),
             L"The meta data property '%s' is not a float value");
}

void MetaDataWriter::setColor(const MetaDataKey& key, const std::optional<std::array<float, 3>>& value, bool overwrite)
{
    std::optional<ymf::YmfDocValue> vector;
    if (value)
        vector = ymf::YmfDocValue(vk::MatrixT<float, 3, 1>((*value)[0], (*value)[1], (*value)[2]));
    setTyped(
        *this, key, vector, overwrite,
        [](const YmfPropertyDefinition& definition) {
            // Compared as a number with the code that the key vocabulary gives to the colour
            // triples.
            return static_cast<std::int32_t>(definition.getDataType()) == colorDataType;
        },
        L"The meta data property '%s' is not a color value");
}

void MetaDataWriter::setEnumerationEntry(const MetaDataKey& key,
                                         const std::optional<std::pair<const vk::SmartEnumEntry*, std::wstring>>& value,
                                         const std::vector<EnumerationEntry>& table, bool overwrite)
{
    for (const auto& found : findDefinitions(key)) {
        // The cast replaces the data-type comparison of the other setters, since hasValue is
        // needed further down. The raw pointer stays valid because found holds the definition
        // through the loop body.
        const auto* definition = dynamic_cast<const YmfEnumerationDefinition*>(found.get());
        if (!definition) {
            logError(formatMessage2(L"The meta data property '%s' is not an enumeration", found->ymfProperty, {}));
            continue;
        }
        // Tested after the type check, so a property that is no enumeration is reported even when
        // there is no value to write.
        if (!value) {
            writePropertyValue(document, found, std::nullopt, overwrite);
            continue;
        }
        // Compares entry pointers and not names, so the table's text may differ from the value's
        // own name, as it does for micrometres.
        const auto entry = std::find_if(table.begin(), table.end(), [&](const EnumerationEntry& candidate) {
            return candidate.first == value->first;
        });
        // Decimetres end here when they come from setUnit: its table has no dm, so the message
        // names "dm" and the property, and nothing is written for it.
        if (entry == table.end()) {
            logError(formatMessage2(L"Enumeration value %s not found for meta data property '%s'", value->second,
                                    found->ymfProperty));
            continue;
        }
        // When the definition does not list the text, the property is left as it was, without a
        // message.
        if (definition->hasValue(entry->second))
            writePropertyValue(document, found, ymf::YmfDocValue(entry->second), overwrite);
    }
}

void MetaDataWriter::setUnit(const MetaDataKey& key, const std::optional<Descriptor::GeometricUnit>& unit,
                             bool overwrite)
{
    using Descriptor::GeometricUnit;
    using Descriptor::GeometricUnitBase;
    // Built anew for each key. Micrometres are written with the micro sign,
    // as the definition files spell them; decimetres have no text.
    setEnumeration<GeometricUnitBase>(key, unit,
                                      {{GeometricUnit(GeometricUnitBase::m), L"m"},
                                       {GeometricUnit(GeometricUnitBase::cm), L"cm"},
                                       {GeometricUnit(GeometricUnitBase::mm), L"mm"},
                                       {GeometricUnit(GeometricUnitBase::um), L"\u00b5m"}},
                                      overwrite);
}

void MetaDataWriter::setDescriptorValues(const Descriptor::DecodedStatistics& statistics)
{
    using Key = MetaDataKeyBase;
    // An absent name is passed on with overwrite false, a present one with overwrite true.
    setString(Key::MaterialName, statistics.materialName, statistics.materialName.has_value());

    const auto lab = statistics.getDominantColorLabD65();
    // Called even without a colour, passing on the absence; the components are set only inside the
    // check, because they are read from the optional.
    setColor(Key::MaterialDominantColorLabD65, lab, true);
    if (lab) {
        setFloat(Key::MaterialDominantColorLabD65_L, (*lab)[0], true);
        setFloat(Key::MaterialDominantColorLabD65_a, (*lab)[1], true);
        setFloat(Key::MaterialDominantColorLabD65_b, (*lab)[2], true);
    }
    const auto rgb65 = statistics.getDominantColorRgbD65();
    setColor(Key::MaterialDominantColorRgbD65, rgb65, true);
    if (rgb65) {
        // The components are stored as integers from 0 to 255, while the colour itself is passed
        // on as floats: 0.5 becomes 128 here.
        setInteger(Key::MaterialDominantColorRgbD65_R, toByteValue((*rgb65)[0]), true);
        setInteger(Key::MaterialDominantColorRgbD65_G, toByteValue((*rgb65)[1]), true);
        setInteger(Key::MaterialDominantColorRgbD65_B, toByteValue((*rgb65)[2]), true);
    }
    const auto rgb50 = statistics.getDominantColorRgbD50();
    setColor(Key::MaterialDominantColorRgbD50, rgb50, true);
    if (rgb50) {
        setInteger(Key::MaterialDominantColorRgbD50_R, toByteValue((*rgb50)[0]), true);
        setInteger(Key::MaterialDominantColorRgbD50_G, toByteValue((*rgb50)[1]), true);
        setInteger(Key::MaterialDominantColorRgbD50_B, toByteValue((*rgb50)[2]), true);
    }

    // The displacement unit and maximum are passed with overwrite false even when present, unlike
    // the sizes below.
    setUnit(Key::MaterialDisplacementGeometricUnit, statistics.getDisplacementGeometricUnit(), false);
    setFloat(Key::MaterialDisplacementMaxValue, statistics.getDisplacementMaxValue(), false);

    // Decides overwriting for each of the three values by its own presence. With a material of 15
    // by 40 and a normal map of 30 by 0, the material's width and height go out with overwrite
    // true, and the normal map's values go out absent with overwrite false.
    const auto sized = [this](Key::value_type unitKey, Key::value_type widthKey, Key::value_type heightKey,
                              const std::optional<Descriptor::GeometricUnit>& unit, const std::optional<float>& width,
                              const std::optional<float>& height) {
        setUnit(unitKey, unit, unit.has_value());
        setFloat(widthKey, width, width.has_value());
        setFloat(heightKey, height, height.has_value());
    };
    const auto& s = statistics;
    // The size unit can be known without an area; then it is written with overwrite true while
    // width and height are passed as absent.
    sized(Key::MaterialSizeGeometricUnit, Key::MaterialWidth, Key::MaterialHeight, s.getSizeGeometricUnit(),
          s.getWidth(), s.getHeight());
    sized(Key::MaterialDiffuseMapGeometricUnit, Key::MaterialDiffuseMapWidth, Key::MaterialDiffuseMapHeight,
          s.getDiffuseMapGeometricUnit(), s.getDiffuseMapWidth(), s.getDiffuseMapHeight());
    sized(Key::MaterialSpecularMapGeometricUnit, Key::MaterialSpecularMapWidth, Key::MaterialSpecularMapHeight,
          s.getSpecularMapGeometricUnit(), s.getSpecularMapWidth(), s.getSpecularMapHeight());
    sized(Key::MaterialNormalMapGeometricUnit, Key::MaterialNormalMapWidth, Key::MaterialNormalMapHeight,
          s.getNormalMapGeometricUnit(), s.getNormalMapWidth(), s.getNormalMapHeight());
    sized(Key::MaterialDisplacementMapGeometricUnit, Key::MaterialDisplacementMapWidth,
          Key::MaterialDisplacementMapHeight, s.getDisplacementMapGeometricUnit(), s.getDisplacementMapWidth(),
          s.getDisplacementMapHeight());
    sized(Key::MaterialAlphaMapGeometricUnit, Key::MaterialAlphaMapWidth, Key::MaterialAlphaMapHeight,
          s.getAlphaMapGeometricUnit(), s.getAlphaMapWidth(), s.getAlphaMapHeight());
    sized(Key::MaterialRoughnessMapGeometricUnit, Key::MaterialRoughnessMapWidth, Key::MaterialRoughnessMapHeight,
          s.getRoughnessMapGeometricUnit(), s.getRoughnessMapWidth(), s.getRoughnessMapHeight());
}

} // namespace Libraries::Materials::MetaData
