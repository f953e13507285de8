// The SIMulate commands' way to the virtual instrument: the program's
// --virtual start calls remoteSimAttach once the instrument is plugged.
#pragma once

namespace sim {
class VirtualBackend;
}

// Sets the remote layer's SimFace to the virtual bus, the backend's faults
// and the instrument plugged as instrumentId (-1: none yet).
void remoteSimAttach(sim::VirtualBackend* backend, int instrumentId);
// No SIMulate subsystem any more.
void remoteSimDetach();
