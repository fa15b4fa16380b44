#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <unistd.h>

namespace KELMIRO::legacy::testing {

// Whether glslangValidator can be run.
inline bool glslangAvailable()
{
    return std::system("glslangValidator --version > /dev/null 2>&1") == 0;
}

// Compiles a fragment shader with glslangValidator: `prefix` (version line
// and host macros) + `text` + `entry`. Returns nothing on success, else the
// compiler's output.
inline std::optional<std::string> compileFragmentShader(const std::string& prefix, const std::string& text,
                                                        const std::string& entry, const std::string& fileStem)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::string stem = fileStem + "-" + std::to_string(::getpid());
    const std::filesystem::path source = dir / (stem + ".frag");
    const std::filesystem::path log = dir / (stem + ".log");
    {
        std::ofstream out(source);
        out << prefix << text << entry;
    }
    const std::string command = "glslangValidator -S frag '" + source.string() + "' > '" + log.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(log);
    std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(source);
    std::filesystem::remove(log);
    if (status == 0)
        return std::nullopt;
    return output.empty() ? std::string("glslangValidator failed") : output;
}

} // namespace KELMIRO::legacy::testing
