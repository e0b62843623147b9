# A UPnP control point of the GUPnP library: finds the media server on one interface,
# prints what its description says and browses the root.
#   upnp_control_point.py <interface>
import sys

import gi

gi.require_version("GUPnP", "1.6")
from gi.repository import GLib, GObject, GUPnP  # noqa: E402

context = GUPnP.Context.new(sys.argv[1], 0)
point = GUPnP.ControlPoint.new(context, "urn:schemas-upnp-org:device:MediaServer:1")
loop = GLib.MainLoop()


def found(_point, proxy):
    print("FOUND", proxy.get_friendly_name(), proxy.get_udn(), proxy.get_model_name(), sep="\t", flush=True)
    service = proxy.get_service("urn:schemas-upnp-org:service:ContentDirectory:1")
    try:
        action = GUPnP.ServiceProxyAction.new_from_list(
            "Browse",
            ["ObjectID", "BrowseFlag", "Filter", "StartingIndex", "RequestedCount", "SortCriteria"],
            ["0", "BrowseDirectChildren", "*", GObject.Value(GObject.TYPE_UINT, 0),
             GObject.Value(GObject.TYPE_UINT, 0), ""])
        service.call_action(action, None)
        ok, values = action.get_result_list(["NumberReturned", "TotalMatches"],
                                            [GObject.TYPE_UINT, GObject.TYPE_UINT])
        print("BROWSE", values[0], values[1], sep="\t", flush=True)
    except GLib.Error as error:
        print("BROWSE-ERROR", error.message, flush=True)
    loop.quit()


point.connect("device-proxy-available", found)
point.set_active(True)
GLib.timeout_add_seconds(15, loop.quit)
loop.run()
