// An XML material description filled into a metadata document shaped like
// the definitions' (entries with typed values, a multi-material section), and
// converted as a section into a fresh entry.

#include "legacy/xml2ymf/MaterialDescription.h"
#include "metadata/YmfDocNode.h"
#include "metadata/YmfDocument.h"
#include "metadata/xml/XmlDocWrapper.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <string>

namespace {

void fillDocument(ymf::YmfDocEntry* material)
{
    const std::string typeKey = "com.vemko.MetaData";
    const std::wstring text = KELMIRO::xml2YmfTextValueName();
    ymf::YmfDocEntry* thickness = material->addEntry("Thickness", typeKey, false, nullptr);
    thickness->setValue(text, ymf::YmfDocValue(std::int32_t{0}), -1, false);
    thickness->setValue(L"unit", ymf::YmfDocValue(std::wstring(L"mm")), -1, false);
    material->addEntry("MaterialGroup", typeKey, false, nullptr)
        ->setValue(text, ymf::YmfDocValue(std::wstring()), -1, false);
    material->addEntry("DesignSample", typeKey, false, nullptr)
        ->setValue(text, ymf::YmfDocValue(std::wstring(L"Serial")), -1, false);
    material->addEntry("Gloss", typeKey, false, nullptr)->setValue(text, ymf::YmfDocValue(1.0f), -1, false);
    material->addEntry("XMLVersion", typeKey, false, nullptr);
    ymf::YmfDocEntry* multi = material->addEntry("MultiMaterial", typeKey, false, nullptr);
    multi->addEntry("Material", typeKey, false, nullptr);
    multi->addEntry("Material_01", typeKey, false, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace KELMIRO;
    const xml2ymf::TagRenames renames{{"MaterialType", "MaterialGroup"}};
    const xml2ymf::ValueReplacements replacements{{{"MaterialGroup", L"Alcantara"}, L"Textile"}};
    try {
        const auto parsed = xmlParseBuffer(reinterpret_cast<const char*>(data), size);
        const xercesc::DOMElement* root = xmlGetRootElement(*parsed);

        ymf::YmfDocument document("com.vemko", "com.vemko.MetaData");
        ymf::YmfDocEntry* material = document.getRoot()->addEntry("Material", "com.vemko.MetaData", false, nullptr);
        fillDocument(material);
        xml2ymf::convertMaterialDescription(root, material, renames, replacements, "com.vemko.MetaData");

        ymf::YmfDocEntry* section = document.getRoot()->addEntry("MultiMaterial", "com.vemko.MetaData", false, nullptr);
        xml2ymf::convertMultiMaterialSection(root, section, renames, replacements, "com.vemko.MetaData");
    } catch (const std::bad_alloc&) {
        // Nothing in a description sizes an allocation: running out of memory
        // is a finding.
        throw;
    } catch (const std::exception&) {
        // Malformed or hostile descriptions and refused conversions end with
        // an error.
    }
    return 0;
}
