/*
 * Parses a CSV table whole and hands the filled reader on as the measurement source, or null when
 * read returns false.
 */
#include "import/CSVImporter.h"

#include "import/CSVReader.h"

namespace KELMIRO::import {

CSV_importer::~CSV_importer() = default;

std::shared_ptr<DizaravImporter::FileMeasurementSource>
CSV_importer::openMeasurementSource(const boost::filesystem::path& input)
{
    auto reader = std::make_shared<CSVReader>();
    if (!reader->read(input))
        return nullptr;
    return reader;
}

} // namespace KELMIRO::import
