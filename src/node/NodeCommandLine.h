#pragma once

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class Log4CPlusConsole;
class ProcessingNodeApplication;

// The node's command-line options. Their notifiers apply the values to the
// application and the console; the debug names are collected and applied
// afterwards.
class NodeCommandLine
{
public:
    static constexpr std::int32_t defaultPortRangeFirst = 55000;
    static constexpr std::int32_t defaultPortRangeEnd = 56000;

    // Both must outlive this object.
    NodeCommandLine(ProcessingNodeApplication& application, Log4CPlusConsole& console);

    NodeCommandLine(const NodeCommandLine&) = delete;
    NodeCommandLine& operator=(const NodeCommandLine&) = delete;

    const boost::program_options::options_description& description() const { return options; }

    // Reads the arguments; true when help was asked for. Throws the option
    // library's errors (unknown option, missing or invalid value, ...).
    bool parse(int argc, const char* const argv[]);
    // Runs the notifiers, then enables the debug categories named. Throws the
    // option library's errors.
    void apply();

private:
    boost::program_options::options_description options;
    boost::program_options::variables_map values;
    std::vector<std::string> debugValues;
    Log4CPlusConsole& console;
};

// Every value is split at ","; "*" enables all categories and ends that value,
// any other piece enables the category whose name it equals ignoring case;
// pieces that name nothing are ignored.
void applyDebugValues(const std::vector<std::wstring>& values, Log4CPlusConsole& console);

// "Port:     " and the fixed port, or the range the node takes its ports from.
std::string portLine(std::uint16_t fixedPort, std::pair<std::int32_t, std::int32_t> portRange);
