#pragma once

#include <map>
#include <memory>
#include <string>

namespace KELMIRO::import {

// Material code (three characters) to material class, e.g. "K09" -> "Plastic".
using MaterialCodeMap = std::map<std::wstring, std::wstring>;

// The customer's code list; every code containing "-" is also entered with
// each "-" replaced by "_".
std::shared_ptr<const MaterialCodeMap> buildMaterialCodes();

} // namespace KELMIRO::import
