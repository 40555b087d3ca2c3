#!/usr/bin/python3
"""A stand-in for the desktop's ScreenCast portal on the test's session bus, for desktops whose
real portal cannot share the screen here (see with_wayland_host.sh): it answers every request
as the real one does (Request objects, Response signals), shares one PipeWire node given on the
command line and hands out connections to the session's own PipeWire. Each SelectSources'
options are appended to LOG as one JSON line. Prints "ready" once it owns the portal's name.

Usage: fake_screen_cast_portal.py NODE LOG [--refuse]"""

import json
import os
import socket
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

PORTAL = "org.freedesktop.portal.ScreenCast"
OBJECT = "/org/freedesktop/portal/desktop"


class Request(dbus.service.Object):
    @dbus.service.method("org.freedesktop.portal.Request")
    def Close(self):
        self.remove_from_connection()

    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, code, results):
        pass


class Session(dbus.service.Object):
    @dbus.service.method("org.freedesktop.portal.Session")
    def Close(self):
        self.remove_from_connection()


class ScreenCast(dbus.service.Object):
    def __init__(self, bus, node, log, refuse):
        super().__init__(bus, OBJECT)
        self.bus = bus
        self.node = node
        self.log = log
        self.refuse = refuse
        self.grants = 0

    def answer(self, sender, options, code, results):
        path = "%s/request/%s/%s" % (OBJECT, sender[1:].replace(".", "_"), options["handle_token"])
        request = Request(self.bus, path)

        def respond():
            request.Response(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"))
            request.remove_from_connection()
            return False

        # The answer comes after the call has returned, as the real portal's does.
        GLib.idle_add(respond)
        return dbus.ObjectPath(path)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        values = {"version": dbus.UInt32(4), "AvailableSourceTypes": dbus.UInt32(1),
                  "AvailableCursorModes": dbus.UInt32(3)}
        if interface != PORTAL or name not in values:
            raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs")
        return values[name]

    @dbus.service.method(PORTAL, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender):
        session = "%s/session/%s/%s" % (OBJECT, sender[1:].replace(".", "_"), options["session_handle_token"])
        Session(self.bus, session)
        return self.answer(sender, options, 0, {"session_handle": dbus.String(session)})

    @dbus.service.method(PORTAL, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def SelectSources(self, session, options, sender):
        with open(self.log, "a") as log:
            log.write(json.dumps({k: (str(v) if isinstance(v, dbus.String) else int(v)) for k, v in options.items()
                                  if k != "handle_token"}) + "\n")
        # A kept grant is honoured without asking; otherwise the chooser may decline.
        declined = self.refuse and not options.get("restore_token")
        return self.answer(sender, options, 1 if declined else 0, {})

    @dbus.service.method(PORTAL, in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
    def Start(self, session, parent, options, sender):
        self.grants += 1
        stream = dbus.Struct((dbus.UInt32(self.node), dbus.Dictionary({
            "position": dbus.Struct((dbus.Int32(0), dbus.Int32(0)), signature="ii"),
            "size": dbus.Struct((dbus.Int32(640), dbus.Int32(360)), signature="ii"),
            "source_type": dbus.UInt32(1)}, signature="sv")), signature="ua{sv}")
        return self.answer(sender, options, 0, {
            "streams": dbus.Array([stream], signature="(ua{sv})"),
            "restore_token": dbus.String("grant-%d" % self.grants)})

    @dbus.service.method(PORTAL, in_signature="oa{sv}", out_signature="h")
    def OpenPipeWireRemote(self, session, options):
        remote = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        remote.connect(os.path.join(os.environ["XDG_RUNTIME_DIR"], "pipewire-0"))
        fd = dbus.types.UnixFd(remote.fileno())
        remote.close()
        return fd


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = ScreenCast(bus, int(sys.argv[1]), sys.argv[2], "--refuse" in sys.argv[3:])
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus, do_not_queue=True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del portal, name


if __name__ == "__main__":
    main()
