#pragma once

#include "utils/logging/Logger.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace KELMIRO::import {

class MaterialSource;

// Reads one input path, a file or a directory, and lists the importable
// materials found there.
class Importer
{
public:
    using SourceList = std::vector<std::shared_ptr<MaterialSource>>;

    Importer();
    virtual ~Importer();

    // The display name, equal to the registry name.
    virtual std::wstring name() const = 0;
    // Empty for an input without importable material; count, when given,
    // receives the number of items read.
    virtual SourceList import(const boost::filesystem::path& input, std::uint64_t* count) = 0;
    virtual bool takesDirectory() const;
    // Whether the input's measurement layout can be adapted; false only for
    // the BTF importer.
    virtual bool adaptsInput() const;
    // Without the dot; empty for directory inputs.
    virtual std::wstring fileExtension() const;

protected:
    base::logging::Logger& log() const noexcept { return logger; }

private:
    mutable base::logging::Logger logger;
};

// Importer factories by name, filled once at start-up.
class ImporterRegistry
{
public:
    using Factory = std::function<std::unique_ptr<Importer>()>;

    static ImporterRegistry& instance();

    // Throws std::invalid_argument "name already registered" for a present
    // name, leaving the registry unchanged.
    void registerImporter(const std::string& name, Factory factory);
    // In name order.
    std::vector<std::string> names() const;

private:
    std::map<std::string, Factory> factories;
};

} // namespace KELMIRO::import
