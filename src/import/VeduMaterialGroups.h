#pragma once

#include "legacy/xml2ymf/MaterialDescription.h"
#include "utils/logging/Logger.h"

#include <map>
#include <string>
#include <string_view>

// The customer's material groups: the material-code list that names a class
// for the code at the start of a material's name, and the table that
// translates the customer's group names into the metadata's material class
// ("MaterialGroup") and visual group ("VisualMaterialGroup").
namespace ymf {
class YmfDocEntry;
} // namespace ymf

namespace KELMIRO::import {

class MetaDataImportCallback;

// Material code (three characters) -> material class.
using MaterialCodeMap = std::map<std::wstring, std::wstring>;

// The customer's list as delivered: lines "code;class", each ended by a line
// feed, then one empty line.
extern const std::string_view MaterialCodeList;

// Every line of exactly two ";"-separated fields is an entry (a later one
// overwrites an earlier); a code with "-" is entered a second time with each
// "-" turned into "_", as the customer's directory names spell both.
MaterialCodeMap parseMaterialCodes(std::string_view list);

// (property name, customer group) -> stored value, for "MaterialGroup" and
// "VisualMaterialGroup".
xml2ymf::ValueReplacements groupTranslationTable();

// Description element -> metadata entry: "MaterialType" is stored as
// "MaterialGroup".
xml2ymf::TagRenames descriptionEntryNames();

// Material class of a material without a description, from its node name
// (UTF-8): the class of the code at its start; else the first stored value of
// the table that occurs whole in the name; else the value sharing the longest
// run of more than half its length with the name (the first such run
// decides); else "Plastic".
std::wstring materialClassOfName(std::string_view name, const MaterialCodeMap& codes,
                                 const xml2ymf::ValueReplacements& table);

// Replaces the own value of the entry "Material/MaterialGroup" below the
// material's metadata entry; nothing is set when the definitions have no
// such entry.
void setMaterialGroupText(ymf::YmfDocEntry& entry, const std::wstring& text);

// Fills the metadata entry from a description that passed the check. A
// multi-material is marked "MultiMaterial" whatever its description says;
// otherwise groups taken from the description are protected from the
// definitions' dependencies. A conversion error is logged and the import goes
// on with what was written.
void fillFromCheckedDescription(const xercesc::DOMElement* root, ymf::YmfDocEntry& entry, bool isMultiMaterial,
                                bool noTypeOrGroup, MetaDataImportCallback& callback, base::logging::Logger& log);

} // namespace KELMIRO::import
