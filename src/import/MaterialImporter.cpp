#include "import/MaterialImporter.h"

#include "utils/LoggingSetup.h"

namespace KELMIRO::import {

namespace {

ymf::YmfNodeName materialNodeName(const std::wstring& name)
{
    return name.empty() ? ymf::YmfNodeName("NO NAME") : ymf::escapeNodeName(name);
}

} // namespace

MaterialImporter::MaterialImporter(const std::wstring& materialName)
    : nodeName(materialNodeName(materialName)),
      logger(boost::log::keywords::channel = base::logging::EChannel(L""))
{
    utils::loggingSetup();
}

MaterialImporter::~MaterialImporter() = default;

std::optional<std::pair<std::int32_t, std::int32_t>> MaterialImporter::previewImageSize() const
{
    return std::nullopt;
}

MaterialImporter::MeasurementList MaterialImporter::measurements() const
{
    return {};
}

double MaterialImporter::previewWeight() const
{
    return 0.05;
}

std::wstring MaterialImporter::metaDataDefinitionsFileName() const
{
    return L"VemkoMetaDataDefinitions.xml";
}

} // namespace KELMIRO::import
