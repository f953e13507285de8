// The VXI-11 client of the lab's peers (TCPIP::host[::device]::INSTR), on
// libtirpc and the XDR routines rpcgen makes from net/vxi11.x:
//  - open: the portmapper at host:111 (TCP) names the core channel's port,
//    CREATE_LINK opens the device by its name;
//  - write: DEVICE_WRITE with END on the message's last part;
//  - readLine: DEVICE_READs until one ends with END; the final "\n" goes;
//  - close: DESTROY_LINK, unless the channel failed (then the connection
//    just closes, which ends the link on the server too).
// Every connect and call waits at most the peer's time-out (the calls of one
// message share it); the device's io_timeout is a little less, so a device
// that answers its own time-out (error 15) is told from one that is gone.
// Errors carry the RPC error text or the VXI-11 error number.
#pragma once

#include "app/tolerance_peer.h"

// The transport peerSetTransport takes for PEER_VXI11.
const PeerTransport* peerVxi11Transport();
