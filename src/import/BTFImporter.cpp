/*
 * Imports a BTF file in three stages: the importer checks the path and hands out a source, the
 * source opens the file through a material importer, and that importer writes the content into a
 * material. The decoder behind the open file decides which kind of representation node is created.
 * Writing runs in a fixed order, because the XML header yields the colour specifications, the
 * chosen one has to exist as a node before the data that refers to it, and the final decoder and
 * sampler are built from the finished representation. Failures come back as an empty list, a null
 * pointer or false.
 */
#include "import/BTFImporter.h"

#include "decode/DecoderRegistry.h"
#include "import/BtfChunkStorage.h"
#include "import/QuotedPath.h"
#include "legacy/btfdecode/BtfInterfaceSimple.h"
#include "legacy/btfdecode/Svbrdf.h"
#include "legacy/btfdecode/XmlMetaEntries.h"
#include "legacy/xml2ymf/XmlHeaderImport.h"
#include "vk/base/Utf8BoostPath.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/nodes/YmfChunkedDataNode.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"

#include <boost/filesystem/operations.hpp>
#include <boost/log/sources/record_ostream.hpp>

#include <stdexcept>

namespace KELMIRO::import {

using base::logging::ESeverity;
using legacy::btfdecode::DecodeWrapper;
using SvbrdfDecoder = legacy::btfdecode::DecoderT<legacy::btfdecode::svbrdf>;

namespace {

const ymf::YmfVersion version100{1, 0, 0};

// The last branch of writeAll relies on this test: once it has passed, a decoder that is neither
// DFMF nor PVF must be the SVBRDF one.
bool importable(const DecodeWrapper& decoder)
{
    return dynamic_cast<const DfmfDecoder*>(&decoder) != nullptr
        || dynamic_cast<const PvfDecoder*>(&decoder) != nullptr
        || dynamic_cast<const SvbrdfDecoder*>(&decoder) != nullptr;
}

// Ids are positions in the decoder's direction lists. The size is read before the push, so the
// first view and the first light get id 0, and the tables must keep the decoder's order.
void writeTables(ymf::YmfChunkedDataNode& representation, const DecodeWrapper& decoder)
{
    std::vector<ymf::YmfChunkedDataNode::View> views;
    for (const auto& [theta, phi] : decoder.viewDirections()) {
        ymf::YmfChunkedDataNode::View view;
        view.cameraId = static_cast<std::int32_t>(views.size());
        view.theta = theta;
        view.phi = phi;
        views.push_back(view);
    }
    std::vector<ymf::YmfChunkedDataNode::Light> lights;
    for (const auto& [theta, phi] : decoder.lightDirections()) {
        ymf::YmfChunkedDataNode::Light light;
        light.lampId = static_cast<std::int32_t>(lights.size());
        light.theta = theta;
        light.phi = phi;
        lights.push_back(light);
    }
    representation.setViews(views);
    representation.setLights(lights);
}

} // namespace

std::wstring BTFImporter::name() const
{
    return L"BTF";
}

// Only describes the source; the file itself is opened later, in createImporter. For
// samples/wood.btf the source is called wood and keeps the path as it was given. On failure the
// list is empty and count is left untouched.
Importer::SourceList BTFImporter::import(const boost::filesystem::path& input, std::uint64_t* count)
{
    const boost::filesystem::path absolute = boost::filesystem::absolute(input);
    boost::system::error_code error;
    // The error_code overload turns a file system error into false, so a missing path ends in the
    // log message instead of an exception.
    if (!boost::filesystem::is_regular_file(absolute, error)) {
        BOOST_LOG_SEV(log(), ESeverity::error) << L"Cannot import " << quotedPath(absolute) << L": not a file";
        return {};
    }
    std::shared_ptr<BTFMaterialSource> source;
    try {
        // The whole path first, so that a refusal names the file.
        std::wstring path = vk::widePath(input);
        source = std::make_shared<BTFMaterialSource>(vk::widePath(absolute.stem()), std::move(path));
    } catch (const vk::InvalidPathName& e) {
        // Either conversion, of the whole path or of the stem, can end up here.
        BOOST_LOG_SEV(log(), ESeverity::error) << L"Cannot import " << e.message();
        return {};
    }
    if (count != nullptr)
        *count = 1;
    return {source};
}

bool BTFImporter::takesDirectory() const
{
    return false;
}

bool BTFImporter::adaptsInput() const
{
    return false;
}

std::wstring BTFImporter::fileExtension() const
{
    return L"btf";
}

BTFMaterialSource::BTFMaterialSource(std::wstring name, std::wstring path)
    : MaterialSource(std::move(name)), filePath(std::move(path))
{
}

bool BTFMaterialSource::accepts(const ImporterSettings&) const
{
    return true;
}

// Each call builds a new importer with its own open file, and a failed load discards it.
std::shared_ptr<MaterialImporter> BTFMaterialSource::createImporter()
{
    auto importer = std::make_shared<BTFMaterialImporter>(name());
    if (!importer->load(filePath))
        return nullptr;
    return importer;
}

BTFMaterialImporter::BTFMaterialImporter(const std::wstring& name) : MaterialImporter(name) {}

BTFMaterialImporter::~BTFMaterialImporter() = default;

bool BTFMaterialImporter::load(const std::wstring& path)
{
    // Stored before any check, since writeRepresentation names the file in its messages even when
    // nothing was loaded.
    filePath = path;
    boost::system::error_code error;
    if (!boost::filesystem::exists(vk::utf8BoostPath(path), error))
        return false;
    btf = legacy::btfdecode::openBtfFile(path, 0, nullptr);
    if (!btf) {
        BOOST_LOG_SEV(log(), ESeverity::error) << L"Loading the BTF file failed: " << path;
        return false;
    }
    // A refused file leaves btf set, which is why writeRepresentation repeats this test instead of
    // relying on a non-null btf.
    if (!importable(btf->decoder())) {
        BOOST_LOG_SEV(log(), ESeverity::error) << "Found internal BTF format not supported for import.";
        return false;
    }
    return true;
}

bool BTFMaterialImporter::fillMetaData(ymf::YmfDocEntry&, MetaDataImportCallback&)
{
    BOOST_LOG_SEV(log(), ESeverity::warning)
        << "Migration of *.btf metadata into Vemko Ymf metadata definition not implemented yet";
    return true;
}

bool BTFMaterialImporter::collectResources(ymf::YmfMaterialNode&, utils::ProgressListener*)
{
    return true;
}

// Needs an earlier successful load. This is the boundary for errors: writeAll throws or returns
// false, and the caller sees only false.
bool BTFMaterialImporter::writeRepresentation(ymf::YmfMaterialNode& material, utils::ProgressListener* progress)
{
    if (!btf) {
        BOOST_LOG_SEV(log(), ESeverity::error) << L"BTF importer has not been prepared: " << filePath;
        return false;
    }
    if (!importable(btf->decoder())) {
        BOOST_LOG_SEV(log(), ESeverity::error) << "Found internal BTF format not supported for import.";
        return false;
    }
    BOOST_LOG_SEV(log(), ESeverity::info) << L"Loaded BTF file " << filePath;
    try {
        return writeAll(material, progress);
    } catch (const std::runtime_error& e) {
        // Only runtime errors are logged with their text; anything else that is thrown falls
        // through to the general handler below.
        BOOST_LOG_SEV(log(), ESeverity::error) << "Caught exception '" << e.what() << "' during BTF import";
    } catch (...) {
        BOOST_LOG_SEV(log(), ESeverity::error) << "Caught unknown exception during BTF conversion";
    }
    return false;
}

// Works in dependency order: clear the old import, import the header, write the colour
// specification, write the representation, then attach links and tables. A failure part way leaves
// the earlier steps in the material.
bool BTFMaterialImporter::writeAll(ymf::YmfMaterialNode& material, utils::ProgressListener* progress)
{
    DecodeWrapper& decoder = btf->decoder();
    const auto* dfmf = dynamic_cast<const DfmfDecoder*>(&decoder);
    const auto* pvf = dynamic_cast<const PvfDecoder*>(&decoder);
    const auto* legacySvbrdf = dynamic_cast<const SvbrdfDecoder*>(&decoder);

    ymf::MaterialRepresentations* representations = material.getOrCreateRepresentations(true);
    if (representations == nullptr) {
        BOOST_LOG_SEV(log(), ESeverity::error) << "Ymf internal error: RepresentationEnumeration node creation failed!";
        return false;
    }
    // Old resources are removed only together with old representations, so resources in a material
    // without any representation survive.
    if (representations->count() > 0) {
        for (const std::string& child : representations->childNames())
            representations->removeChild(child);
        if (ymf::YmfResourceCollectionNode* resources = material.getResources(false)) {
            for (const std::string& child : resources->childNames())
                resources->removeChild(child);
        }
    }

    // Works on a copy of the decoder's metadata and fills in sRGB,E when no colour space is given.
    // The entries go back into the header text before it is imported, so the import sees the
    // default as well.
    XmlAttributeMap entries = decoder.description().meta;
    const auto found = entries.find(L"colorspace");
    const std::wstring colorSpace = found == entries.end() ? L"sRGB,E" : found->second;
    entries[L"colorspace"] = colorSpace;
    std::string header = decoder.headerText();
    legacy::btfdecode::setXmlMetaEntries(header, entries);
    std::string processingInfo;
    // Filled by the header import and looked up below by channel count.
    xml2ymf::DefaultInputColorSpecs headerSpecs;
    if (!xml2ymf::importXmlHeader(header, material.getFile(), material.getName(), processingInfo, &headerSpecs, true,
                                  nullptr, false))
        return false;

    boost::shared_ptr<const ymf::resource::ColorSpec> spec;
    // The factorised kinds are written in sRGB,E. The header's three-channel specification is used
    // only when it equals that; a missing or null one counts as different and also causes the
    // warning.
    if (legacySvbrdf == nullptr) {
        const auto& srgb = ymf::resource::colorSpecSRGB_E();
        const auto header3 = headerSpecs.find(3);
        if (header3 != headerSpecs.end() && header3->second && header3->second->isEqual(*srgb)) {
            spec = header3->second;
        } else {
            BOOST_LOG_SEV(log(), ESeverity::warning)
                << "Output color space (sRGB,E) is different from color space specified in XML";
            spec = srgb->withSpectralReconstructionFromNode(&material, false);
        }
    } else {
        // An SVBRDF keeps its own channel count, so the header must supply a specification for
        // exactly that number; there is no fallback as there is above.
        const auto channels = static_cast<std::uint64_t>(legacySvbrdf->decoder().channelCount);
        const auto headerSpec = headerSpecs.find(channels);
        if (headerSpec == headerSpecs.end() || !headerSpec->second)
            throw std::runtime_error("No suitable input color space found in XML");
        spec = headerSpec->second;
    }
    // Written before the representation because all three writers below take this node.
    ymf::YmfColorSpecNode* specNode = spec->writeToFile(material.getFile(), version100);
    if (specNode == nullptr)
        throw std::runtime_error("Failure writing color spec node to Ymf");

    ymf::YmfRepresentationNode* representation = nullptr;
    if (dfmf != nullptr) {
        auto* node = dynamic_cast<ymf::YmfDfmfNode*>(representations->appendOfType(ymf::YmfDfmfNode::typeName()));
        if (node == nullptr)
            throw std::runtime_error("Failure creating the representation node");
        node->setVersion(version100, true, true);
        // Returning here leaves the node that was just appended in place; the next import into the
        // material clears it.
        if (!writeDfmfChunks(*node, *dfmf, specNode))
            return false;
        BOOST_LOG_SEV(log(), ESeverity::info) << "Import of DFMF BTF successful";
        representation = node;
    } else if (pvf != nullptr) {
        auto* node = dynamic_cast<ymf::YmfDpvfNode*>(representations->appendOfType(ymf::YmfDpvfNode::typeName()));
        if (node == nullptr)
            throw std::runtime_error("Failure creating the representation node");
        node->setVersion(version100, true, true);
        if (!writeDpvfChunks(*node, *pvf, specNode))
            return false;
        BOOST_LOG_SEV(log(), ESeverity::info) << "Import of PVF BTF successful";
        representation = node;
    } else {
        auto* node = dynamic_cast<ymf::YmfSvbrdfNode*>(representations->appendOfType(ymf::YmfSvbrdfNode::typeName()));
        if (node == nullptr)
            throw std::runtime_error("Failure creating the representation node");
        // The pointer is not null here, because writeRepresentation has already turned away all
        // other decoder kinds.
        legacySvbrdf->decoder().exportToYmf(node, specNode, true);
        BOOST_LOG_SEV(log(), ESeverity::info) << "Import of SVBRDF successful";
        representation = node;
    }

    if (!processingInfo.empty())
        representation->writeLink("ProcessingInfo", processingInfo);
    // The cast selects the representations that hold view and light tables; for others it gives
    // null and the step is skipped.
    if (auto* chunked = dynamic_cast<ymf::YmfChunkedDataNode*>(representation))
        writeTables(*chunked, decoder);

    // Decoder and sampler come last since they read the finished representation. An empty decoder
    // only skips the sampler and the import still succeeds, whereas an exception from either call
    // makes writeRepresentation return false.
    decode::CPUDecoderPtr cpu = decode::createCPUDecoder(representation, ymf::resource::colorSpecSRGB_E(),
                                                         ymf::TextureOrigin::BOTTOM_LEFT, progress);
    if (cpu)
        decode::createSampler(representation, cpu.get(), progress);
    BOOST_LOG_SEV(log(), ESeverity::info) << "Import finished.";
    return true;
}

} // namespace KELMIRO::import
