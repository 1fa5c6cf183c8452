#pragma once

#include "base/cancellation.h"

namespace veltra {

// Undoes what the predecessor product left in the system, when its marker
// file is present: its running copies, then one fixed shell command after
// the other. Once `quit` is raised, the command that is running is let
// finish and Cancellation::aborted() is thrown. Throws what
// findRunningCopies throws.
void removePredecessor(const Cancellation& quit);

}  // namespace veltra
