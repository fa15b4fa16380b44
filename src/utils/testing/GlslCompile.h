#pragma once

#include "vk/base/testing/TemporaryFolder.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace KELMIRO::utils::testing {

// Whether glslangValidator can be run.
inline bool glslangAvailable()
{
    return std::system("glslangValidator --version > /dev/null 2>&1") == 0;
}

// Compiles fragment shaders with glslangValidator in one run, each file its
// own compilation unit. Returns the names of the shaders that do not compile
// with the compiler's output about them; empty when all compile.
inline std::map<std::string, std::string> compileFragmentShaderBatch(
    const std::vector<std::pair<std::string, std::string>>& namedSources)
{
    std::map<std::string, std::string> failures;
    if (namedSources.empty())
        return failures;
    const vk::testing::StdTemporaryFolder folder;
    const std::filesystem::path& dir = folder.path();
    std::string command = "cd '" + dir.string() + "' && glslangValidator -S frag";
    std::vector<std::string> files;
    for (std::size_t i = 0; i < namedSources.size(); ++i) {
        files.push_back("s" + std::to_string(i) + ".frag");
        std::ofstream(dir / files.back()) << namedSources[i].second;
        command += " " + files.back();
    }
    const std::filesystem::path log = dir / "glslang.log";
    command += " > '" + log.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(log);
    const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (status == 0)
        return failures;
    // The compiler prints each file's name on a line of its own ahead of
    // that file's messages.
    std::map<std::string, std::size_t> indexOfFile;
    for (std::size_t i = 0; i < files.size(); ++i)
        indexOfFile[files[i]] = i;
    std::map<std::size_t, std::string> messages;
    std::optional<std::size_t> current;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(start, end - start);
        start = end + 1;
        if (const auto found = indexOfFile.find(line); found != indexOfFile.end())
            current = found->second;
        else if (current)
            messages[*current] += line + "\n";
    }
    for (const auto& [index, text] : messages)
        if (text.find("ERROR") != std::string::npos)
            failures[namedSources[index].first] = text;
    // A failure that no file's messages show is charged to every shader.
    if (failures.empty())
        for (const auto& [name, source] : namedSources)
            failures[name] = output.empty() ? std::string("glslangValidator failed") : output;
    return failures;
}

// compileFragmentShaderBatch in runs of a few hundred files, which keeps the
// command line short; a few runs at a time.
inline std::map<std::string, std::string> compileFragmentShaders(
    const std::vector<std::pair<std::string, std::string>>& namedSources)
{
    constexpr std::size_t filesPerRun = 256;
    const std::size_t parallelRuns = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
    std::vector<std::vector<std::pair<std::string, std::string>>> runs;
    for (std::size_t first = 0; first < namedSources.size(); first += filesPerRun) {
        const std::size_t end = std::min(namedSources.size(), first + filesPerRun);
        runs.emplace_back(namedSources.begin() + static_cast<std::ptrdiff_t>(first),
                          namedSources.begin() + static_cast<std::ptrdiff_t>(end));
    }
    std::map<std::string, std::string> failures;
    for (std::size_t first = 0; first < runs.size(); first += parallelRuns) {
        std::vector<std::future<std::map<std::string, std::string>>> pending;
        for (std::size_t i = first; i < std::min(runs.size(), first + parallelRuns); ++i)
            pending.push_back(
                std::async(std::launch::async, [&runs, i] { return compileFragmentShaderBatch(runs[i]); }));
        for (auto& run : pending)
            failures.merge(run.get());
    }
    return failures;
}

// Compiles one fragment shader: `prefix` (version line and host macros) +
// `text` + `entry`. Returns nothing on success, else the compiler's output.
inline std::optional<std::string> compileFragmentShader(const std::string& prefix, const std::string& text,
                                                        const std::string& entry, const std::string& name)
{
    const auto failures = compileFragmentShaders({{name, prefix + text + entry}});
    if (failures.empty())
        return std::nullopt;
    return failures.begin()->second;
}

} // namespace KELMIRO::utils::testing
