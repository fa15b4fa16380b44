/*
 * Turns the node's arguments into settings in two phases. parse() checks and stores the values
 * without touching the application or the console; apply() then runs the notifiers, which pass
 * them on. Debug names take a longer way: the option library puts them into debugValues, and
 * applyDebugValues() matches them against the category table. So parse() comes first, and a caller
 * can stop between the two with nothing changed.
 */
#include "node/NodeCommandLine.h"

#include "node/Log4CPlusConsole.h"
#include "node/ProcessingNodeApplication.h"
#include "vk/base/Utf8.h"
#include "vk/base/Utf8Path.h"

#include <boost/program_options/parsers.hpp>
#include <boost/program_options/value_semantic.hpp>

#include <filesystem>
#include <locale>

namespace po = boost::program_options;

namespace {

std::wstring lowerCase(std::wstring_view text)
{
    // The global locale decides which characters have a lower case; mapping one character at a
    // time keeps the length.
    const std::locale locale;
    std::wstring lower(text);
    for (wchar_t& character : lower)
        character = std::tolower(character, locale);
    return lower;
}

// Pieces between the commas, empty ones included.
std::vector<std::wstring> splitAtCommas(const std::wstring& value)
{
    std::vector<std::wstring> pieces;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t comma = value.find(L',', begin);
        // Without a further comma the count is far too large and substr cuts it at the end. A
        // trailing comma leaves begin at the size, which substr still accepts: ",jobs," gives "",
        // "jobs" and "".
        pieces.push_back(value.substr(begin, comma - begin));
        if (comma == std::wstring::npos)
            return pieces;
        begin = comma + 1;
    }
}

} // namespace

NodeCommandLine::NodeCommandLine(ProcessingNodeApplication& application, Log4CPlusConsole& console)
    : options("Options"), console(console)
{
    const std::string portHelp = "port to listen on (if unspecified, an available port in the range " +
                                 std::to_string(defaultPortRangeFirst) + "-" + std::to_string(defaultPortRangeEnd) +
                                 " will be used)";
    // Command-line arguments are UTF-8 here.
    options.add_options()
        ("help,h", "print help")
        ("port,p", po::value<std::uint16_t>()->notifier([&application](std::uint16_t port) {
             application.setPort(port);
         }), portHelp.c_str())
        ("server,s", po::value<std::string>()->notifier([&application](const std::string& address) {
             application.setServerAddress(address);
         }), "address of distribution server to notify (if unspecified, presence will be announced in local subnet)")
        ("random-uuid,r", po::bool_switch()->notifier([&application](bool useRandom) {
             // A switch defaults to false, so this also runs, with false, when the option is
             // absent.
             application.setUseRandomIdentifier(useRandom);
         }), "use a random UUID for the identifier of this processing node")
        ("debug", po::value<std::vector<std::string>>(&debugValues)
                      ->multitoken()
                      ->implicit_value(std::vector<std::string>(), ""), "show debug output")
        ("debug-file", po::value<std::string>()->notifier([&console](const std::string& path) {
             // A name that is not UTF-8 is refused by name, not written to another file.
             console.setDebugFile(vk::widePath(std::filesystem::path(path)));
         }), "file for writing debug output");
}

bool NodeCommandLine::parse(int argc, const char* const argv[])
{
    po::store(po::parse_command_line(argc, argv, options), values);
    return values.count("help") != 0;
}

void NodeCommandLine::apply()
{
    // Must precede the loop, since this is what fills debugValues. A notifier that throws leaves
    // the debug categories untouched.
    po::notify(values);
    std::vector<std::wstring> wideValues;
    wideValues.reserve(debugValues.size());
    for (const std::string& value : debugValues)
        wideValues.push_back(vk::fromUtf8Replacing(value));
    applyDebugValues(wideValues, console);
}

void applyDebugValues(const std::vector<std::wstring>& values, Log4CPlusConsole& console)
{
    for (const std::wstring& value : values) {
        for (const std::wstring& piece : splitAtCommas(value)) {
            if (piece == L"*") {
                console.enableAllDebugCategories();
                // Leaves only this value's pieces; later values are still looked at.
                break;
            }
            const std::wstring lowerPiece = lowerCase(piece);
            for (const auto& row : Distribution::debugCategoryNames) {
                // Both sides are lowered, so "RPC" finds its row however the table spells it.
                if (lowerCase(row.name) == lowerPiece) {
                    console.enableDebugCategory(static_cast<int>(row.category));
                    break;
                }
            }
        }
    }
}

std::string portLine(std::uint16_t fixedPort, std::pair<std::int32_t, std::int32_t> portRange)
{
    // Port 0 stands for no fixed port, so the range is shown instead.
    if (fixedPort != 0)
        return "Port:     " + std::to_string(fixedPort);
    return "Port:     random from " + std::to_string(portRange.first) + "-" + std::to_string(portRange.second);
}
