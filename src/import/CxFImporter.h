#pragma once

#include "import/DizaravImporter.h"

#include <memory>

namespace KELMIRO::cxf {
class CxFReadAdaptor;
}

namespace KELMIRO::import {

// The measurements of one CxF file, in the read adaptor's order and form.
class CxFMeasurementSource : public DizaravImporter::FileMeasurementSource
{
public:
    explicit CxFMeasurementSource(std::unique_ptr<cxf::CxFReadAdaptor> adaptor);
    ~CxFMeasurementSource() override;

    std::uint64_t measurementCount() const override;
    // Throws std::out_of_range "invalid measurement index" at or beyond the
    // count.
    std::shared_ptr<const vk::measurement::AnyMeasurement> measurement(std::uint64_t index) const override;

private:
    std::unique_ptr<cxf::CxFReadAdaptor> adaptor;
};

// The spectro importer of CxF 2 and CxF 3 files, registered as "CxF". The
// extension is only reported: any file with CxF content opens.
class CxF_importer : public DizaravImporter
{
public:
    ~CxF_importer() override;

    std::wstring name() const override { return L"CxF"; }
    std::wstring fileExtension() const override { return L"cxf"; }
    // Empty when the name is not UTF-8 or neither CxF reader accepts the file.
    std::shared_ptr<FileMeasurementSource> openMeasurementSource(const boost::filesystem::path& input) override;
};

} // namespace KELMIRO::import
