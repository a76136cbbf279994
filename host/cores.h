// How many cores this process may run on: the threads a batch starts by default.
#pragma once

namespace host {

// The cores of the process's CPU affinity, else those online; at least 1; at most the limit
// LimitUsableCores set.
unsigned UsableCores();

// From now on UsableCores answers at most `most` (0: no limit): the threads a process was
// asked to keep to, as greyview asks its FITS decoder.
void LimitUsableCores(unsigned most);

}  // namespace host
