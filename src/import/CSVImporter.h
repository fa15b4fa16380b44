#pragma once

#include "import/DizaravImporter.h"

namespace KELMIRO::import {

// The spectro importer of CSV reflectance tables (see CSVReader), registered
// as "CSV".
class CSV_importer : public DizaravImporter
{
public:
    ~CSV_importer() override;

    std::wstring name() const override { return L"CSV"; }
    std::wstring fileExtension() const override { return L"csv"; }
    // Empty when the file is not a CSV measurement table; the reader's
    // exceptions for bad numbers and rows pass through.
    std::shared_ptr<FileMeasurementSource> openMeasurementSource(const boost::filesystem::path& input) override;
};

} // namespace KELMIRO::import
