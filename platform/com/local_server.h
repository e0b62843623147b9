// Local servers: COM objects of another process, reached over the D-Bus session bus.
//
// Naming on the bus
//   - A class's server owns the bus name BusNameForClsid(clsid): "jp.velmora.Class_" and
//     the CLSID's 32 hexadecimal digits ("jp.velmora.Class_0B7C43D15E2F4A609D113C5E7A9B2F03"),
//     so a class needs no ProgID to be served. A server of a single-use class owns that
//     name + ".p<process id>" instead, and gives it up after handing out its one object.
//   - A multiple-use server whose class has a ProgID also takes, when it is free, the
//     name "jp.velmora." + the ProgID's first part ("PelArbiter.PelArbiter.1" ->
//     "jp.velmora.PelArbiter") for driving it by hand; activation never uses that name.
//   - The factory object is at "/", interface "jp.velmora.IClassFactory":
//       CreateInstance(s clsid) -> (i hr, o path, s interface)
//     clsid is the braced text form, or "" for the server's first class; path is the new
//     object, made for the caller (it is released when the caller releases it or leaves
//     the bus); interface is the object's first automation interface known to the server.
//   - Each object has a path of its own. Its automation interfaces are
//     "jp.velmora." + the interface's name (its pel::InterfaceInfo), one method per
//     member (a property's get is the method "Name", its put "put_Name"). Every method
//     answers its HRESULT (int32) first and then its out parameters in order, so that
//       gdbus call --session --dest jp.velmora.X --object-path /obj/1 --method jp.velmora.IX.Member ARGS
//     drives any object by hand. Failures are HRESULTs in the answer, not bus errors.
//   - Types: VT_I2 n, VT_I4 i, VT_UI4 u, VT_I8 x, VT_UI8 t, VT_UI1 y, VT_R4/VT_R8/VT_DATE d,
//     VT_BOOL b, VT_BSTR s, VT_ERROR i, arrays of these a<x>, VT_VARIANT (qv) (the VARTYPE
//     and the value; VT_EMPTY and VT_NULL carry int32 0), an interface pointer (sos):
//     the bus name of the process that has the object, its path and its interface name
//     (a null pointer is ("", "/", "")). Arguments are checked against the member's
//     signature before anything is decoded; a mismatch is the bus error InvalidArgs.
//   - A call names its interface: an object answers only the interfaces it implements
//     (QueryInterface by the interface's IID); another one's member answers E_NOINTERFACE.
//   - Every object path also has "jp.velmora.IUnknown": Release() -> (i) (only from the
//     peer the reference was made for), QueryInterface(s iid) -> (i) and
//     AddRefFor(s peer) -> (i hr, o path) (a holder passing its reference on to a third
//     process asks the object's process for a path of that peer's own; peer must be the
//     unique name (":1.N") of another connection now on the bus, else E_INVALIDARG, so
//     that every reference is released when its holder leaves); objects with
//     events "jp.velmora.IConnectionPointContainer": Advise(s iid, (sos) sink) ->
//     (i hr, u cookie) and Unadvise(s iid, u cookie) -> (i).
//   - A sink handed to Advise is an object that the client exports the same way; the
//     server's events are method calls on it, so a by-reference answer comes back in the
//     reply.
//   - Calls between two processes of the suite do not stay on the bus: the first call from
//     one to the other sends "/" jp.velmora.IChannel.Open(h socket) -> (i hr), one end of a
//     connected AF_UNIX stream socket the caller made. The taker accepts it only from the
//     process that owns the caller's bus name and runs as the same user (SO_PEERCRED), one
//     socket per pair of processes (S_FALSE for a second; when both open at once, the one
//     from the lesser unique name is kept). From then on the automation members, Release
//     and QueryInterface of either side's objects travel on that socket in the layer's own
//     framing (local_wire.h), answers on the socket the call came on; the apartment thread
//     of each side reads and writes it itself in its event loop. A call on a socket first
//     waits up to 0.5 ms on that socket alone (serving the peer's calls back meanwhile),
//     then as every wait does; the thread's other events wait that long at most. The names, activation,
//     AddRefFor and the connection points' Advise and Unadvise stay on the bus, and so does
//     everything from other threads than the apartment's. A socket that breaks is not
//     opened again: later calls between the two go over the bus. PELORIN_COM_CALLS_ON_BUS=1 in
//     the environment keeps every call of the process on the bus (and refuses sockets).
//
// Behaviour
//   - Activation: CoCreateInstance with CLSCTX_LOCAL_SERVER finds the class's running
//     server by name, or starts its LocalServer32 command with "-Embedding" (no shell:
//     the command is split into words, double quotes group; posix_spawn, so no fork
//     handler runs in the child; the client reaps the server when it ends) and waits for
//     the server's name; no name within the activation time-out, or a server that ends
//     first, gives CO_E_SERVER_EXEC_FAILURE.
//   - A client's proxy is an IDispatch (and IConnectionPointContainer) that calls by the
//     interface description; a typed interface comes from RegisterProxyFactory.
//   - Any process of the session bus (the user's own) may call an object; only the peer
//     a reference was made for can release it or pass it on, and Advise takes only a
//     sink of the calling process.
//   - A call to an object whose process has gone answers RPC_S_SERVER_UNAVAILABLE as an
//     HRESULT (0x800706BA) (on a socket: the socket closed while the call waited); a call
//     to an object that was released, RPC_E_DISCONNECTED.
//   - While a call waits for its answer the thread keeps serving incoming calls (the
//     rule of a single-threaded apartment): a sink may call back into the server. Such
//     waits nest at most kMaxNestedCalls deep: a call served at that depth still runs,
//     but a call it makes out of the process answers RPC_E_CALL_REJECTED at once instead
//     of waiting, so one client whose sink never answers cannot exhaust the stack nor
//     hold every other caller behind it.
//   - A call waits for its answer at most the call time-out: kDefaultCallTimeoutMs
//     (120 s) unless SetCallTimeout or a CCallTimeout on the calling thread says
//     otherwise; kNoCallTimeout waits until the answer comes or the server leaves the bus
//     (for commands that open modal UI on the server). A call that runs out of time
//     answers RPC_E_TIMEOUT; the server may still be alive and finish it.
//   - A received message is freed on its connection's thread, so that a message of any
//     size the bus lets through leaves the connection reading. A socket carries frames of
//     up to 128 MiB (the bus's own limit); a larger call or answer fails with
//     RPC_S_CALL_FAILED, and a peer that sends a larger frame loses its socket. Sends never
//     block the apartment: what the peer does not take waits in memory, up to 256 MiB,
//     past which the socket is given up (the peer's waiting calls answer
//     RPC_S_SERVER_UNAVAILABLE).
//   - CoSuspendClassObjects holds activation requests (CreateInstance is answered once
//     CoResumeClassObjects is called); objects already made keep working.
//   - Refused calls, references refused and peers gone are traced on the channel "com"
//     (PELORIN_DEBUG=+com).
//   - Access: the session bus's own rule, the connections of the same user only
//     (CoInitializeSecurity is accepted and changes nothing).
//   - A server releases the objects made for a client whose bus name goes away. When the
//     last object and lock of the process are gone, the last-object handler runs;
//     unless replaced it gives up the server's bus names (a client arriving later starts
//     a new server; one arriving meanwhile is answered CO_E_SERVER_STOPPING and starts
//     again) and calls QCoreApplication::quit.
//   - When the bus itself goes away (its daemon ended, as the session's bus does when the
//     session ends) every peer has gone with it: the objects held for them are released,
//     and a server (a process that published a class object) ends whatever it still holds
//     itself: QCoreApplication::exit(0) once no nested loop runs (traced on "com").
//   - Everything runs on the thread of the QCoreApplication (the main thread).
#pragma once

#include "platform/com/class_table.h"
#include "platform/com/dispatch.h"

#include <functional>
#include <string>
#include <string_view>

namespace pel {

// Joins this process to the session bus for COM: CoCreateInstance can then reach local
// servers and CoRegisterClassObject publishes local-server class objects. Needs a
// QCoreApplication; call on its thread. S_OK, or CO_E_SERVER_EXEC_FAILURE without a bus.
HRESULT InitializeLocalServers();

// The bus name of a class's server: "jp.velmora.Class_" + the CLSID's hexadecimal digits.
std::string BusNameForClsid(REFCLSID clsid);
// "jp.velmora." + the ProgID's first part; empty for an empty or unusable ProgID.
std::string BusNameForProgId(std::string_view progId);

// The depth of nested waits for answers that still serve incoming calls.
inline constexpr int kMaxNestedCalls = 8;

// How long a call waits for its answer (milliseconds).
inline constexpr int kDefaultCallTimeoutMs = 120000;
inline constexpr int kNoCallTimeout = -1;
// The time-out of this process's calls that no CCallTimeout covers.
void SetCallTimeout(int milliseconds);
// The time-out of the calls that this thread makes while the object is alive.
class CCallTimeout {
 public:
  explicit CCallTimeout(int milliseconds);
  ~CCallTimeout();
  CCallTimeout(const CCallTimeout&) = delete;
  CCallTimeout& operator=(const CCallTimeout&) = delete;

 private:
  int saved_;
  bool savedSet_;
};

// Replaces what runs when the server's last object and lock are gone.
void SetLastObjectHandler(std::function<void()> handler);

// How long activation waits for a started server's name (default 30 s).
void SetActivationTimeout(int milliseconds);

// Who is calling: valid while an incoming call is being served on this thread.
// RPC_E_CALL_COMPLETE when no call is being served (E_FAIL when the bus cannot say).
HRESULT CoGetCallerProcessId(DWORD* pid);
HRESULT CoGetCallerUserId(DWORD* uid);
std::string CallerBusName();

// A typed proxy for interface iid over the generic (dispatch) proxy: QueryInterface on a
// proxy for iid answers what the factory builds when the remote object has iid.
using ProxyFactory = std::function<HRESULT(IDispatch* generic, void** object)>;
void RegisterProxyFactory(REFIID iid, ProxyFactory factory);

// Where a proxy's object lives: its bus name (the server's unique name) and path.
// E_INVALIDARG when object is not a proxy for an object of another process.
HRESULT GetProxyLocation(IUnknown* object, std::string* bus, std::string* path);

// Objects this process holds for other processes (its exported paths).
size_t ExportedObjectCount();

}  // namespace pel
