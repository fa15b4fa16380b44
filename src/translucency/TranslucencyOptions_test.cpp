/*
 * Checks the two option descriptions by parsing text and a command line into fresh records and
 * comparing fields. Most cases go through one helper that parses, stores and notifies like a
 * program would. They cover defaults, absent keys, badly typed values, non-ASCII text under the
 * "C" locale and the printed help.
 */
#include "translucency/TranslucencyOptions.h"

#include <boost/program_options/errors.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/variables_map.hpp>
#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace translucency_options_test {

using namespace KELMIRO::translucency;
namespace po = boost::program_options;

void parseSettings(const std::string& text, const po::options_description& description)
{
    std::istringstream stream(text);
    po::variables_map values;
    // The true lets unregistered keys pass, so a file may hold keys that belong to other
    // descriptions. Values are converted in store, so a bad one throws here, before notify has
    // written a field.
    po::store(po::parse_config_file(stream, description, true), values);
    po::notify(values);
}

TEST(TranslucencyOptions, SettingsFileFillsTheToolOptions)
{
    ToolOptions tool;
    parseSettings("in=/data/chips\nout=result.ymf\nchip=chip.xml\nior=1.6\nindex=3\n", makeToolOptions(tool));
    EXPECT_EQ(tool.input, L"/data/chips");
    EXPECT_EQ(tool.output, L"result.ymf");
    EXPECT_EQ(tool.chipDefinitionFile, L"chip.xml");
    EXPECT_EQ(tool.refractiveIndex, 1.6);
    EXPECT_EQ(tool.materialIndex, 3);

    // The foreign key is skipped. The default 1.48 is written back, while output and materialIndex
    // have no default and are not written.
    ToolOptions untouched;
    untouched.output = L"kept.ymf";
    parseSettings("unrelated=1\n", makeToolOptions(untouched));
    EXPECT_EQ(untouched.refractiveIndex, 1.48);
    EXPECT_EQ(untouched.materialIndex, -1);
    EXPECT_EQ(untouched.output, L"kept.ymf");
}

TEST(TranslucencyOptions, ValuesOfTheWrongTypeAreRefused)
{
    // A fraction, a word and an empty value must each fail as a number. The index is still -1
    // afterwards because the exception comes from store and notify is not reached.
    for (const std::string text : {"index=1.5\n", "ior=high\n", "index=\n"}) {
        SCOPED_TRACE(text);
        ToolOptions tool;
        EXPECT_THROW(parseSettings(text, makeToolOptions(tool)), po::invalid_option_value);
        EXPECT_EQ(tool.materialIndex, -1);
    }
    InstrumentOptions instrument;
    // A decimal comma is no number: the conversion must use up the whole text, and ",5" is left
    // over after 2.
    EXPECT_THROW(parseSettings("aperture=2,5\n", makeInstrumentOptions(instrument)), po::invalid_option_value);
}

TEST(TranslucencyOptions, ApertureDefaultIsTheRecordsValueAtBuildTime)
{
    InstrumentOptions instrument;
    instrument.apertureDiameter = 2.5;
    instrument.autoThicknessExpression = L"kept";
    const po::options_description description = makeInstrumentOptions(instrument);
    // The description captured 2.5 as its default when it was built, so notify replaces this 9
    // with 2.5 although the file is empty.
    instrument.apertureDiameter = 9;
    parseSettings("", description);
    EXPECT_EQ(instrument.apertureDiameter, 2.5);
    EXPECT_EQ(instrument.autoThicknessExpression, L"kept");

    // The same description serves a second parse, since the values live in a new variables_map
    // each time.
    parseSettings("aperture=4\nauto-thickness=_(\\d+)mm\n", description);
    EXPECT_EQ(instrument.apertureDiameter, 4);
    EXPECT_EQ(instrument.autoThicknessExpression, L"_(\\d+)mm");
}

TEST(TranslucencyOptions, WideValuesArriveIntactWhateverTheGlobalLocale)
{
    // The "C" locale cannot decode these bytes; the values must come through anyway.
    const std::locale previous = std::locale::global(std::locale::classic());
    ToolOptions tool;
    InstrumentOptions instrument;
    po::options_description description = makeToolOptions(tool);
    // Adding one description to the other lets a single parse fill both records.
    description.add(makeInstrumentOptions(instrument));
    // The bytes are UTF-8: c3 a9 becomes U+00E9, e2 82 ac becomes U+20AC and c3 9f becomes U+00DF,
    // so two or three bytes must arrive as one character.
    parseSettings("in=/mess\xc3\xa9n/Probe\xe2\x82\xac\nauto-thickness=dicke_\xc3\x9f(\\d)\n", description);
    // The global locale is shared by the whole process, so it is put back before the checks run.
    std::locale::global(previous);
    EXPECT_EQ(tool.input, L"/mess\u00e9n/Probe\u20ac");
    EXPECT_EQ(instrument.autoThicknessExpression, L"dicke_\u00df(\\d)");

    // Short names serve a command line.
    ToolOptions fromCommandLine;
    // The count of 7 passed below includes the program name "fit", which the parser skips.
    const char* arguments[] = {"fit", "-i", "\xc3\xa4", "-c", "c.xml", "--index", "2"};
    po::variables_map values;
    po::store(po::parse_command_line(7, arguments, makeToolOptions(fromCommandLine)), values);
    po::notify(values);
    EXPECT_EQ(fromCommandLine.input, L"\u00e4");
    EXPECT_EQ(fromCommandLine.chipDefinitionFile, L"c.xml");
    EXPECT_EQ(fromCommandLine.materialIndex, 2);
}

TEST(TranslucencyOptions, DescriptionsListTheKeysWithTheirHelp)
{
    ToolOptions tool;
    InstrumentOptions instrument;
    std::ostringstream text;
    text << makeToolOptions(tool) << makeInstrumentOptions(instrument);
    // Long help texts wrap onto further lines, so the last entry holds just the start of its text.
    // The defaults in brackets come from the fresh records.
    for (const char* expected : {"-i [ --in ] arg", "directory with ZYP4 images or CxF file", "-o [ --out ]",
                                 "--ior arg (=1.48)", "index of refraction of material", "--aperture arg (=0)",
                                 "regular expression to determine chip"})
        EXPECT_NE(text.str().find(expected), std::string::npos) << expected;
}

} // namespace translucency_options_test
