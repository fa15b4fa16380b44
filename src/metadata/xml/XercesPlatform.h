#pragma once

#include <exception>
#include <string_view>

namespace KELMIRO {

// Initialises Xerces-C once per process (terminated again at process exit).
// Throws std::runtime_error "Fatal error during Xerces initialization: ..."
// on this and every later call when the initialisation failed.
void ensureXercesInitialized();

// Rethrows `error`. Xerces exceptions (XMLException, DOMException,
// SAXException and its subclasses) become std::runtime_error with `prefix`
// followed by their message in UTF-8, or by "no error message"; every other
// exception propagates unchanged.
[[noreturn]] void xmlRethrowAsRuntimeError(std::exception_ptr error, std::string_view prefix);

} // namespace KELMIRO
