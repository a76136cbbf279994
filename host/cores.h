// How many cores this process may run on: the threads a batch starts by default.
#pragma once

namespace host {

// The cores of the process's CPU affinity, else those online; at least 1.
unsigned UsableCores();

}  // namespace host
