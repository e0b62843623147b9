// "VELMORA Network Writer": the sink at the end of a live graph that writes the stream
// into a client's connected socket. The socket is handed over by IFileSinkFilter::
// SetFileName with its descriptor written as eight upper-case hexadecimal digits; the
// writer takes a descriptor of its own on that connection (the caller closes its one
// when it likes). The name "FFFFFFFF" makes it let go: a connection that streamed is shut
// down (which also ends a send that waits on a client that reads nothing), and the
// writer's descriptor is closed.
//
// Before the first sample of a run the writer sends the HTTP answer of the stream,
// "HTTP/1.1 200 OK" with Content-Type video/mpeg and Connection close, then every sample
// as it comes. A send that fails (the client went away, or did not take a sample within
// the send time-out) stops the stream with EC_ERRORABORT and the send's error; the live
// client ends on it. The connection's send buffer is kept at a fixed size, so that a
// client that reads nothing is found out in seconds rather than after the megabytes the
// kernel would otherwise queue for it.
#pragma once

#include "platform/win/guid.h"
#include "platform/win/hresult.h"

inline constexpr CLSID CLSID_NetworkWriter =
    pel::MakeGuid("{BC662488-AEDE-4187-8530-3E62F02603A8}");
inline constexpr const char16_t* kNetworkWriterName = u"VELMORA Network Writer";
// The socket value that makes the writer let go of its socket.
inline constexpr unsigned kNoSocket = 0xFFFFFFFFu;
// How long one sample may take to go out to the client, in seconds.
inline constexpr int kSendTimeoutSeconds = 10;
// The connection's send buffer (the kernel doubles it for its bookkeeping): about two
// seconds of a stream at the default 4 Mbit/s.
inline constexpr int kSendBufferBytes = 512 * 1024;

// Enters the writer's class object in this process's class table.
HRESULT RegisterNetworkWriter();
