#pragma once

#include <string>
#include <vector>

namespace vk::detail {

// Spectra of a CGATS text file as colord ships them: one set per spectrum,
// evenly spaced from firstWavelength to lastWavelength (nm).
struct CgatsSpectra
{
    double firstWavelength = 0.0;
    double lastWavelength = 0.0;
    std::vector<std::vector<double>> sets;

    std::size_t wavelengthCount() const { return sets.empty() ? 0 : sets.front().size(); }
    double step() const;
};

// Reads the keywords SPECTRAL_START_NM, SPECTRAL_END_NM, SPECTRAL_BANDS,
// NUMBER_OF_FIELDS and NUMBER_OF_SETS, the data format and the first data
// block; fields named SPEC_* are the spectral values, others (SAMPLE_ID) are
// skipped. Throws std::runtime_error naming `fileName` when the text is not
// such a file or its counts do not agree.
CgatsSpectra parseCgatsSpectra(const std::string& text, const std::string& fileName);

// Rows of numbers separated by commas; lines starting with '#' and a first
// line that is not numeric (the column names) are skipped. Every row must
// have `columns` finite numbers. Throws std::runtime_error naming `fileName`.
std::vector<std::vector<double>> parseNumericCsv(const std::string& text, const std::string& fileName,
                                                 std::size_t columns);

} // namespace vk::detail
