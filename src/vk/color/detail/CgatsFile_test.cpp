/*
 * Feeds small texts built in memory to the two parsers. A shared header fixes the spectral range,
 * and file() adds the counts, format and data around it, so each refused case can spoil one part
 * and leave the others intact.
 */
#include "vk/color/detail/CgatsFile.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using vk::detail::parseCgatsSpectra;
using vk::detail::parseNumericCsv;

// Three bands from 400 to 410 nm, hence the step of 5 expected below. The counts of fields and
// sets are left to each case.
const std::string header = "SPECT\nDISPLAY\t\"test\"\nSPECTRAL_START_NM\t400.0\nSPECTRAL_END_NM\t410.0\n"
                           "SPECTRAL_BANDS\t3\n";

std::string file(const std::string& counts, const std::string& format, const std::string& data)
{
    return header + counts + "BEGIN_DATA_FORMAT\n" + format + "\nEND_DATA_FORMAT\nBEGIN_DATA\n" + data
           + "\nEND_DATA\n";
}

TEST(CgatsFile, ReadsTheSpectralFieldsOfEverySet)
{
    // SAMPLE_ID must be left out of the values, and the quoted "P 2" must count as one token;
    // split at its blank, the second set would have five tokens and the totals would disagree.
    const auto spectra = parseCgatsSpectra(
        file("NUMBER_OF_FIELDS\t4\nNUMBER_OF_SETS\t2\n", "SAMPLE_ID\tSPEC_400\tSPEC_405\tSPEC_410",
             "P1\t0.1\t0.2\t0.3\n\"P 2\"\t1e-3\t-2\t4.5"),
        "t.sp");
    ASSERT_EQ(spectra.sets.size(), 2u);
    EXPECT_EQ(spectra.sets[0], (std::vector<double>{0.1, 0.2, 0.3}));
    EXPECT_EQ(spectra.sets[1], (std::vector<double>{1e-3, -2.0, 4.5}));
    EXPECT_EQ(spectra.firstWavelength, 400.0);
    EXPECT_EQ(spectra.step(), 5.0);
}

TEST(CgatsFile, RefusesMalformedFilesNamingThem)
{
    const std::string counts = "NUMBER_OF_FIELDS\t3\nNUMBER_OF_SETS\t1\n";
    const std::string format = "SPEC_400 SPEC_405 SPEC_410";
    struct Case { std::string text; const char* why; };
    // Apart from the empty text, each case starts from a valid file with one part broken.
    const Case cases[] = {
        {"", "empty file"},
        {header + counts + "BEGIN_DATA_FORMAT\n" + format + "\nEND_DATA_FORMAT\nBEGIN_DATA\n1 2 3\n", "no END_DATA"},
        {file("NUMBER_OF_SETS\t1\n", format, "1 2 3"), "no field count"},
        {file(counts, format, "1 2"), "too few values"},
        {file(counts, format, "1 2 3 4"), "too many values"},
        {file(counts, format, "1 x 3"), "value that is no number"},
        {file(counts, format, "1 nan 3"), "value that is not finite"},
        {file(counts, "SPEC_400 SPEC_405", "1 2 3"), "format shorter than NUMBER_OF_FIELDS"},
        {file(counts, "SAMPLE_ID SPEC_400 SPEC_405", "1 2 3"), "fewer SPEC_ fields than bands"},
        {file("NUMBER_OF_FIELDS\t3\nNUMBER_OF_SETS\t0\n", format, ""), "no sets"},
        {file("NUMBER_OF_FIELDS\tthree\nNUMBER_OF_SETS\t1\n", format, "1 2 3"), "count that is no number"},
    };
    for (const auto& c : cases) {
        // Caught by hand because the message is checked too: it must begin with the file name.
        try {
            parseCgatsSpectra(c.text, "/data/CIE-X.sp");
            ADD_FAILURE() << c.why << ": accepted";
        } catch (const std::runtime_error& failure) {
            EXPECT_EQ(std::string(failure.what()).rfind("/data/CIE-X.sp: ", 0), 0u) << c.why << ": " << failure.what();
        }
    }
}

TEST(CgatsFile, ReadsNumericCsvAfterCommentsAndColumnNames)
{
    const auto rows = parseNumericCsv("# source\nwavelength,x\n390, 1.5e-3\n391,2\n", "t.csv", 2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<double>{390.0, 1.5e-3}));
    EXPECT_EQ(rows[1], (std::vector<double>{391.0, 2.0}));

    // In order: no text, names without data, a row too short, names after a data row, and a row
    // too long.
    for (const char* text : {"", "w,x\n", "390,1\n391\n", "390,1\nw,x\n", "390,1,2\n"})
        EXPECT_THROW(parseNumericCsv(text, "t.csv", 2), std::runtime_error) << text;
}

} // namespace
