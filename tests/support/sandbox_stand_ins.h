#pragma once

#include <string>
#include <vector>

namespace veltra {

// Recording stand-ins for system tools: shell scripts that run nothing and
// append, to one log, the name they were called by and every argument
// exactly as they received it. Each reads its standard input to the end
// first, so a stand-in at the end of a pipeline records after the one that
// feeds it.

// Writes one stand-in per name into `directory` (on the machine). `log` is
// the log's path as the stand-ins see it (inside a sandbox, for example).
void writeRecordingStandIns(const std::string& directory, const std::vector<std::string>& names,
                            const std::string& log);

// Writes one stand-in that, after recording, prints `output` to its standard
// output, as the tool it stands for would.
void writeRecordingStandIn(const std::string& directory, const std::string& name,
                           const std::string& log, const std::string& output);

// The calls in the log at `path` (on the machine), in order: each the tool's
// name followed by its arguments. No log means no calls.
std::vector<std::vector<std::string>> readRecordedCalls(const std::string& path);

}  // namespace veltra
