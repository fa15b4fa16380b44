/*
 * Turns one car-paint file into a material in stages. The importer checks the path and yields a
 * single source, the source creates a material importer with the same name and path, and that one
 * reads the file and writes it out. Its two halves share the decoder: collectResources fills it
 * and writeRepresentation converts its state, so collecting has to come first. Failures are logged
 * and come back as an empty list or as false.
 */
#include "import/CPAImporter.h"

#include "import/QuotedPath.h"
#include "legacy/CarPaint1Ymf.h"
#include "legacy/btfdecode/Cpa.h"
#include "legacy/btfdecode/DecoderT.h"
#include "vk/base/RegularFileReading.h"
#include "vk/base/Utf8.h"
#include "vk/base/Utf8BoostPath.h"
#include "ymf/nodes/YmfMaterialNode.h"

#include <boost/filesystem/operations.hpp>
#include <boost/log/sources/record_ostream.hpp>

#include <locale>
#include <stdexcept>

namespace KELMIRO::import {

using base::logging::ESeverity;

std::wstring CPAImporter::name() const
{
    return L"CPA";
}

Importer::SourceList CPAImporter::import(const boost::filesystem::path& input, std::uint64_t* count)
{
    SourceList sources;
    const boost::filesystem::path absolute = boost::filesystem::absolute(input);
    boost::system::error_code error;
    // The overload with an error code does not throw, so a missing path ends here just as a
    // directory does.
    if (!boost::filesystem::is_regular_file(absolute, error)) {
        BOOST_LOG_SEV(log(), ESeverity::error) << L"Cannot import " << quotedPath(absolute) << L": not a file";
        return sources;
    }
    try {
        // The whole path first, so that a refusal names the file.
        std::wstring path = vk::widePath(input);
        // The absolute path serves the check, the log and the stem; "paint.cpa" gives the name
        // "paint".
        sources.push_back(std::make_shared<CPAMaterialSource>(vk::widePath(absolute.stem()), std::move(path)));
    } catch (const vk::InvalidPathName& e) {
        BOOST_LOG_SEV(log(), ESeverity::error) << L"Cannot import " << e.message();
        return sources;
    }
    // Reached only with a source in the list, so a refused input leaves the caller's count as it
    // was.
    if (count != nullptr)
        *count = 1;
    return sources;
}

bool CPAImporter::takesDirectory() const
{
    return false;
}

std::wstring CPAImporter::fileExtension() const
{
    return L"cpa";
}

CPAMaterialSource::CPAMaterialSource(std::wstring name, std::wstring path)
    : MaterialSource(std::move(name)), filePath(std::move(path))
{
}

bool CPAMaterialSource::accepts(const ImporterSettings&) const
{
    return true;
}

std::shared_ptr<MaterialImporter> CPAMaterialSource::createImporter()
{
    return std::make_shared<CPAMaterialImporter>(name(), filePath);
}

CPAMaterialImporter::CPAMaterialImporter(const std::wstring& name, std::wstring path)
    : MaterialImporter(name), filePath(std::move(path))
{
}

CPAMaterialImporter::~CPAMaterialImporter() = default;

bool CPAMaterialImporter::fillMetaData(ymf::YmfDocEntry&, MetaDataImportCallback&)
{
    BOOST_LOG_SEV(log(), ESeverity::warning)
        << "Migration of *.cpa metadata into Vemko Ymf metadata definition not implemented yet";
    return true;
}

bool CPAMaterialImporter::collectResources(ymf::YmfMaterialNode&, utils::ProgressListener*)
{
    decoder = std::make_shared<Decoder>();
    // A FIFO or a device in the file's place is refused, never waited for.
    vk::InputFileStream stream(vk::utf8Path(filePath));
    if (!stream.is_open()) {
        // Only something other than a regular file gets its reason into the log; other failures to
        // open give just the path.
        const std::error_code& reason = stream.openError();
        BOOST_LOG_SEV(log(), ESeverity::error)
            << "Cannot open file " << vk::toUtf8Replacing(filePath)
            << (reason.category() == vk::notARegularFileCategory() ? ": " + reason.message() : std::string());
        return false;
    }
    // A new stream takes the global locale, and one with a decimal comma would change how numbers
    // in text are read.
    stream.imbue(std::locale::classic());
    try {
        decoder->decoder().load(stream, filePath, 0, nullptr, false);
    } catch (const std::exception& e) {
        // A damaged file leaves the decoder partly filled: never write it.
        BOOST_LOG_SEV(log(), ESeverity::debug) << "CPA reader: " << e.what();
        decoder->decoder().state.xmlHeader.clear();
    }
    // Two failures meet here: a load that threw, whose header was just cleared, and one that
    // returned without a header. Dropping the decoder makes writeRepresentation refuse.
    if (decoder->headerText().empty()) {
        BOOST_LOG_SEV(log(), ESeverity::error) << "Loading the CPA file failed: " << vk::toUtf8Replacing(filePath);
        decoder.reset();
        return false;
    }
    BOOST_LOG_SEV(log(), ESeverity::info) << "Loaded CPA file " << vk::toUtf8Replacing(filePath);
    return true;
}

bool CPAMaterialImporter::writeRepresentation(ymf::YmfMaterialNode& material, utils::ProgressListener*)
{
    if (!decoder)
        return false;
    try {
        legacy::writeCarPaint1ToYmf(material.getFile(), decoder->decoder().state, material.getName(), true, nullptr);
    } catch (const std::runtime_error& e) {
        BOOST_LOG_SEV(log(), ESeverity::error) << "Caught exception " << e.what() << " during CPA conversion";
        return false;
    } catch (...) {
        // Exceptions outside std::runtime_error, such as std::logic_error, also land here, so
        // their text is not logged.
        BOOST_LOG_SEV(log(), ESeverity::error) << "Caught unknown exception during CPA conversion";
        return false;
    }
    BOOST_LOG_SEV(log(), ESeverity::info) << "Import finished.";
    return true;
}

} // namespace KELMIRO::import
