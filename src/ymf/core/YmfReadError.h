#pragma once

#include <stdexcept>
#include <string>

namespace ymf {

// A read of an open Ymf file failed in the middle of the library's work: the
// disk failed, or a file read where it lies changed before its copy was
// taken (ESTALE). Its text names the file and the reason.
class YmfReadError : public std::runtime_error
{
public:
    YmfReadError(const std::string& path, int error);

    const std::string& path() const noexcept { return file; }
    // The system's error number of the failed read.
    int error() const noexcept { return number; }
    // Whether the file changed while it was read.
    bool changedWhileRead() const noexcept;

private:
    std::string file;
    int number;
};

} // namespace ymf
