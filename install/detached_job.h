#pragma once

#include <string>
#include <vector>

// Starts `argv` (argv[0] an absolute path, run without a shell) in a job
// that outlives the installer, after waiting `delaySeconds`. The job is
// nobody's child, has no controlling terminal, and holds none of the
// installer's descriptors: its standard streams are /dev/null, so a caller
// reading the installer's output until end-of-file never waits for it.
// Nothing is reported back: a job that cannot start simply does not run.
void runDetachedAfter(unsigned delaySeconds, const std::vector<std::string>& argv);
