#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace cxfrt::testing {

// The published CxF 3 core schema (CxF3_Core.xsd 3.0.018) and the public
// sample files, kept with the tests (see testdata/SOURCE.md).
std::filesystem::path cxfTestData();

// Validates `xml` against the CxF 3 core schema of the test data with
// Xerces-C. The grammar is loaded from that file alone: a schemaLocation in
// the document is never followed, and DTDs and external entities are
// refused. Returns one "line:column: message" per error, empty when valid.
std::vector<std::string> cxf3SchemaErrors(const std::string& xml);

// The same for the file at `path`.
std::vector<std::string> cxf3SchemaErrorsOfFile(const std::filesystem::path& path);

} // namespace cxfrt::testing
