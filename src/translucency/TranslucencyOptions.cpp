/*
 * Builds the Boost.Program_options descriptions that tie option keys to the fields of two
 * caller-owned records. Parsing and storing fill a variables_map first, and the bound fields
 * change when po::notify runs. Numeric keys use Boost's own typed values, while wide strings go
 * through a custom value that converts the narrow tokens itself.
 */
#include "translucency/TranslucencyOptions.h"

#include "utils/StringEncoding.h"

#include <boost/program_options/value_semantic.hpp>

#include <string>
#include <vector>

namespace po = boost::program_options;

namespace KELMIRO::translucency {

namespace {

// Boost's own wide values decode narrow input with the global locale, which
// is "C" unless the program sets another: non-ASCII names would be refused.
class LocalWideStringValue : public po::typed_value<std::wstring, wchar_t>
{
public:
    explicit LocalWideStringValue(std::wstring* target)
        : po::typed_value<std::wstring, wchar_t>(target)
    {
    }

    // Narrow tokens are UTF-8 both from a file and from a wide command line
    // (which program_options hands over as UTF-8).
    void parse(boost::any& valueStore, const std::vector<std::string>& tokens, bool) const override
    {
        // The unnamed bool, with which Boost tells whether the tokens are UTF-8, is ignored: both
        // cases take the same conversion.
        std::vector<std::wstring> wideTokens;
        wideTokens.reserve(tokens.size());
        for (const std::string& token : tokens)
            wideTokens.push_back(utils::toWideString(token, utils::StringEncoding::AnsiCodePage));
        // The wide xparse of the base still does the validation, so a key given twice in one
        // source is refused as with a stock value.
        xparse(valueStore, wideTokens);
    }
};

// Returned as a raw pointer because the option description that receives it takes ownership.
po::typed_value<std::wstring, wchar_t>* wideValue(std::wstring* target)
{
    return new LocalWideStringValue(target);
}

} // namespace

po::options_description makeToolOptions(ToolOptions& options)
{
    po::options_description description(po::options_description::m_default_line_length,
                                        po::options_description::m_default_line_length / 2);
    // The current refractive index is both target and default, so help shows it, 1.48 for a fresh
    // record. "index" has no default, so -1 survives as the mark for a missing key.
    description.add_options()
        ("in,i", wideValue(&options.input), "directory with ZYP4 images or CxF file")
        ("out,o", wideValue(&options.output), "output Ymf filename")
        ("chip,c", wideValue(&options.chipDefinitionFile), "file with chip definition")
        ("ior", po::value<double>(&options.refractiveIndex)->default_value(options.refractiveIndex),
         "index of refraction of material")
        ("index", po::value<std::int32_t>(&options.materialIndex),
         "the material index in case the input defines multiple materials (default: all or first, depending on "
         "--out)");
    return description;
}

po::options_description makeInstrumentOptions(InstrumentOptions& options)
{
    po::options_description description(po::options_description::m_default_line_length,
                                        po::options_description::m_default_line_length / 2);
    description.add_options()
        ("aperture", po::value<double>(&options.apertureDiameter)->default_value(options.apertureDiameter),
         "diameter of the instrument aperture")
        ("auto-thickness", wideValue(&options.autoThicknessExpression),
         "regular expression to determine chip thickness from measurement name");
    return description;
}

} // namespace KELMIRO::translucency
