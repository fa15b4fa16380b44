#include "measurement/CxFAdaptors.h"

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

using ReaderOpener = std::unique_ptr<CxFReadAdaptor> (*)(const std::wstring& path);
using WriterMaker = std::unique_ptr<CxFWriteAdaptor> (*)();

template <class Writer>
std::unique_ptr<CxFWriteAdaptor> makeWriter()
{
    return std::make_unique<Writer>();
}

// The bindings in the order they are tried: a file's version is decided only
// by which binding accepts it.
constexpr ReaderOpener readerOpeners[] = {
    &CxF2ReadAdaptor::open,
    &CxF3ReadAdaptor::open,
};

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
    for (const ReaderOpener open : readerOpeners) {
        if (auto reader = open(path))
            return reader;
    }
    std::ostringstream quoted;
    quoted << boost::io::quoted(vk::toUtf8Replacing(path));
    BOOST_LOG_SEV(cxfLogger(), base::logging::ESeverity::warning) << quoted.str() << " is not a supported CxF file";
    return nullptr;
}

std::unique_ptr<CxFWriteAdaptor> CxFWriteAdaptor::create(int version)
{
    if (version >= 0 && static_cast<std::size_t>(version) < std::size(writerMakers))
        return writerMakers[version]();
    BOOST_LOG_SEV(cxfLogger(), base::logging::ESeverity::error) << " Unsupported CxF version";
    return nullptr;
}

} // namespace KELMIRO::cxf
