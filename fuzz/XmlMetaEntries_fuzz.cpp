// A scanner XML header whose meta entries are read, completed with a
// "colorspace" entry and written back into the header, as the BTF importer
// does before converting the header. A rewritten header must parse again
// and hold exactly one "meta" element, the root's last child, with every
// entry.

#include "legacy/btfdecode/XmlInfo.h"
#include "legacy/btfdecode/XmlMetaEntries.h"
#include "metadata/xml/XmlDocWrapper.h"
#include "metadata/xml/XmlUtilities.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <string>

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::cerr << "rewritten header: " << what << "\n";
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace KELMIRO;
    std::string header(reinterpret_cast<const char*>(data), size);
    legacy::btfdecode::XmlInfo info;
    try {
        info.parse(header, {});
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return 0;
    }
    XmlAttributeMap entries = info.meta;
    if (entries.find(L"colorspace") == entries.end())
        entries[L"colorspace"] = L"sRGB,E";
    try {
        legacy::btfdecode::setXmlMetaEntries(header, entries);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return 0;
    }

    const auto document = xmlParseString(header);
    XmlElementList children;
    xmlGetChildElements(xmlGetRootElement(*document), children, L"");
    require(!children.empty() && xmlTagMatches(xmlGetTagName(children.back()), L"meta"), "meta is not the last child");
    XmlElementList metas;
    xmlGetChildElements(xmlGetRootElement(*document), metas, L"meta");
    require(metas.size() == 1, "more than one meta element");
    XmlElementList written;
    xmlGetChildElements(metas.front(), written, L"entry");
    require(written.size() == entries.size(), "entries lost");
    return 0;
}
