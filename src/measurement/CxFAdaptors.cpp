/*
 * Picks the CxF 2 or CxF 3 implementation behind the two adaptor interfaces. For reading, one
 * parse of the file offers its root element to the CxF 2 binding and, if that refuses it, to the
 * CxF 3 binding; the document that accepted it then moves into the matching reader. For writing,
 * the version number indexes a table of factory functions. A file neither binding accepts, or an
 * unknown version, ends in a log entry and an empty pointer.
 */
#include "measurement/CxFAdaptors.h"

#include "cxf/CxF2.h"
#include "cxf/CxF3.h"
#include "cxf/CxFDocumentIo.h"
#include "measurement/CxF2Adaptors.h"
#include "measurement/CxF3ReadAdaptor.h"
#include "measurement/CxF3WriteAdaptor.h"
#include "measurement/CxFLogger.h"
#include "vk/base/Utf8.h"

#include <boost/io/quoted.hpp>
#include <boost/log/sources/record_ostream.hpp>

#include <sstream>

namespace KELMIRO::cxf {
namespace {

using WriterMaker = std::unique_ptr<CxFWriteAdaptor> (*)();

template <class Writer>
std::unique_ptr<CxFWriteAdaptor> makeWriter()
{
    return std::make_unique<Writer>();
}

// By CxFVersion.
constexpr WriterMaker writerMakers[] = {
    &makeWriter<CxF2WriteAdaptor>,
    &makeWriter<CxF3WriteAdaptor>,
};

} // namespace

CxFReadAdaptor::~CxFReadAdaptor() = default;

CxFWriteAdaptor::~CxFWriteAdaptor() = default;

std::unique_ptr<CxFReadAdaptor> CxFReadAdaptor::create(const std::wstring& path)
{
    // The file is parsed once and the bindings read the parsed document in
    // turn, CxF 2 first: each accepts only its own root element, so the root
    // decides the version. The adaptor is made after the parsed elements are
    // gone.
    std::unique_ptr<cxf2::CxF> cxf2Document;
    std::unique_ptr<cc::CxF> cxf3Document;
    // One parse serves both bindings, so it needs the union of the element names they read. The
    // set is built on the first call and kept for later ones.
    static const cxfrt::ElementNames names = [] {
        cxfrt::ElementNames both = cxf2::CxF::readElementNames();
        both.insert(cc::CxF::readElementNames().begin(), cc::CxF::readElementNames().end());
        return both;
    }();
    std::string detail;
    cxfrt::parseDocumentFile(path, detail, names, [&](const cxfrt::Element& root) {
        auto cxf2 = std::make_unique<cxf2::CxF>();
        // A document leaves the callback only after a successful read; a refused one is destroyed
        // here, and the CxF 3 attempt starts with a fresh object.
        if (cxf2->readDocument(root) == cxfrt::Success) {
            cxf2Document = std::move(cxf2);
            return int{cxfrt::Success};
        }
        auto cxf3 = std::make_unique<cc::CxF>();
        const int result = cxf3->readDocument(root);
        if (result == cxfrt::Success)
            cxf3Document = std::move(cxf3);
        return result;
    });
    // The callback returns as soon as CxF 2 succeeds, so at most one of the two pointers is set.
    // Both stay empty when the file could not be opened or parsed.
    if (cxf2Document)
        return std::make_unique<CxF2ReadAdaptor>(std::move(cxf2Document));
    if (cxf3Document)
        return std::make_unique<CxF3ReadAdaptor>(std::move(cxf3Document));
    std::ostringstream quoted;
    quoted << boost::io::quoted(vk::toUtf8Replacing(path));
    BOOST_LOG_SEV(cxfLogger(), base::logging::ESeverity::warning) << quoted.str() << " is not a supported CxF file";
    return nullptr;
}

std::unique_ptr<CxFWriteAdaptor> CxFWriteAdaptor::create(int version)
{
    // The sign is tested before the cast to the unsigned index type; 2, the table's size, is the
    // first version refused above.
    if (version >= 0 && static_cast<std::size_t>(version) < std::size(writerMakers))
        return writerMakers[version]();
    BOOST_LOG_SEV(cxfLogger(), base::logging::ESeverity::error) << " Unsupported CxF version";
    return nullptr;
}

} // namespace KELMIRO::cxf
