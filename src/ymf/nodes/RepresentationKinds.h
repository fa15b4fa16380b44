#pragma once

#include "ymf/nodes/YmfNodeKinds.h"

#include <string>
#include <vector>

// The representation kinds and the resource semantics that belong to each.
// Kinds and semantics are plain integers here, as in the semantic tables.

namespace ymf {

inline constexpr int kindIndex(RepresentationKind kind) noexcept { return static_cast<int>(kind); }

// Empty for Other (23) and outside 0..22.
std::string representationKindDisplayName(int kind);
// In the order in which editors list them; empty for kinds without
// semantics and outside 0..22.
std::vector<int> semanticsOfRepresentationKind(int kind);
// The first kind, from 0 upwards, that lists the semantic; Other (23) when
// none does.
int representationKindOfSemantic(int semantic);

} // namespace ymf
