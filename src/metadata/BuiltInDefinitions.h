#pragma once

#include <string>

namespace Libraries::Materials::MetaData {

// The definitions document built into the program: a reduced set of the
// material identification, device, software and processing-option
// properties that the encoders write. UTF-16 with a byte-order mark, as the
// XML-header conversion hands it to the lightweight reader.
const std::u16string& builtInDefinitionsDocument();

} // namespace Libraries::Materials::MetaData
