#pragma once

#include <filesystem>

namespace Fuzzing {

// Makes the run's root for scratch folders where no process of the run has
// yet: the first process of a fuzzer run (a fork-mode parent, a worker
// starter, a replay) holds it, and it goes with everything in it however
// that process ends. Called from LLVMFuzzerInitialize, before any input.
void holdScratchRoot();

// A folder of this process's own below the run's root, made at first use,
// for the files a target hands its input to readers in.
const std::filesystem::path& scratchFolder();

} // namespace Fuzzing
