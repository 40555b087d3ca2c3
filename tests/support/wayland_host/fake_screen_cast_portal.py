#!/usr/bin/python3
"""A stand-in for the desktop's portal on the test's session bus: its ScreenCast side for desktops
whose real portal cannot share the screen here (see with_wayland_host.sh), and with --chooser its
FileChooser side. It answers every request as the real one does (Request objects, Response
signals after the call has returned).

ScreenCast shares one PipeWire node given on the command line and hands out connections to the
session's own PipeWire; each SelectSources' options are appended to LOG as one JSON line. With
--select-response CODE every SelectSources is answered with that code (1: the user refused,
2: the desktop's sharing failed), no dialog shown. With --no-remote every OpenPipeWireRemote fails,
as it does once the desktop has ended the grant behind the session.

FileChooser (with --chooser FOLDER): each OpenFile and SaveFile is appended to FOLDER/requests.log
as one JSON line {"method", "parent_window", "title", "options"} (byte arrays as hex), and is
answered as FOLDER/answer.json says at that moment: {"response": 0, "uris": [...]} chooses those
URIs, {"response": 1} is a user who cancelled, {"response": 2} a chooser that failed,
{"response": null} a chooser still up until its request is closed (logged as {"method": "Close"}),
and {"error": NAME} fails the call itself; no file answers as cancelled. With --look-delay SECONDS
the properties a client reads to learn what the portal offers are answered that much later, as a
portal still starting up (or a busy bus) answers them.

Prints "ready" once it owns the portal's name.

Usage: fake_screen_cast_portal.py [NODE LOG] [--refuse] [--select-response CODE] [--no-remote]
       [--chooser FOLDER] [--look-delay SECONDS]"""

import argparse
import json
import os
import socket

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

PORTAL = "org.freedesktop.portal.ScreenCast"
CHOOSER = "org.freedesktop.portal.FileChooser"
OBJECT = "/org/freedesktop/portal/desktop"


def plain(value):
    """A D-Bus value as JSON: byte arrays as hex, structures and arrays as lists."""
    if isinstance(value, dbus.Array) and value.signature == "y":
        return bytes(int(b) for b in value).hex()
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, (dbus.Byte, dbus.Int32, dbus.UInt32, dbus.Int64, dbus.UInt64, dbus.Int16, dbus.UInt16)):
        return int(value)
    return value


class Request(dbus.service.Object):
    def __init__(self, bus, path, on_close=None):
        super().__init__(bus, path)
        self.on_close = on_close

    @dbus.service.method("org.freedesktop.portal.Request")
    def Close(self):
        if self.on_close:
            self.on_close()
        self.remove_from_connection()

    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, code, results):
        pass


class Session(dbus.service.Object):
    @dbus.service.method("org.freedesktop.portal.Session")
    def Close(self):
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus, node, log, refuse, chooser, select_response=None, no_remote=False, look_delay=0):
        super().__init__(bus, OBJECT)
        self.look_delay = look_delay
        self.no_remote = no_remote
        self.select_response = select_response
        self.bus = bus
        self.node = node
        self.log = log
        self.refuse = refuse
        self.chooser = chooser
        self.grants = 0

    def answer(self, sender, options, code, results, on_close=None):
        path = "%s/request/%s/%s" % (OBJECT, sender[1:].replace(".", "_"), options["handle_token"])
        request = Request(self.bus, path, on_close)
        if code is None:
            return dbus.ObjectPath(path)

        def respond():
            request.Response(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"))
            request.remove_from_connection()
            return False

        # The answer comes after the call has returned, as the real portal's does.
        GLib.idle_add(respond)
        return dbus.ObjectPath(path)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v",
                         async_callbacks=("reply", "fail"))
    def Get(self, interface, name, reply, fail):
        def answer():
            try:
                reply(self.property(interface, name))
            except dbus.exceptions.DBusException as error:
                fail(error)
            return False

        if self.look_delay > 0:
            GLib.timeout_add(int(self.look_delay * 1000), answer)
        else:
            answer()

    def property(self, interface, name):
        values = {PORTAL: {"version": dbus.UInt32(4), "AvailableSourceTypes": dbus.UInt32(1),
                           "AvailableCursorModes": dbus.UInt32(3)}}
        if self.chooser:
            values[CHOOSER] = {"version": dbus.UInt32(3)}
        if name not in values.get(interface, {}):
            raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs")
        return values[interface][name]

    def note(self, entry):
        with open(os.path.join(self.chooser, "requests.log"), "a") as log:
            log.write(json.dumps(entry) + "\n")

    def choose(self, method, sender, parent_window, title, options):
        self.note({"method": method, "parent_window": str(parent_window), "title": str(title),
                   "options": plain(options)})
        try:
            with open(os.path.join(self.chooser, "answer.json")) as file:
                answer = json.load(file)
        except FileNotFoundError:
            answer = {"response": 1}
        if "error" in answer:
            raise dbus.exceptions.DBusException("the chooser failed", name=answer["error"])
        results = {}
        if answer.get("uris") is not None:
            results["uris"] = dbus.Array(answer["uris"], signature="s")
        return self.answer(sender, options, answer.get("response"), results,
                           lambda: self.note({"method": "Close", "handle_token": str(options["handle_token"])}))

    @dbus.service.method(CHOOSER, in_signature="ssa{sv}", out_signature="o", sender_keyword="sender")
    def OpenFile(self, parent_window, title, options, sender):
        return self.choose("OpenFile", sender, parent_window, title, options)

    @dbus.service.method(CHOOSER, in_signature="ssa{sv}", out_signature="o", sender_keyword="sender")
    def SaveFile(self, parent_window, title, options, sender):
        return self.choose("SaveFile", sender, parent_window, title, options)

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
        if self.select_response is not None:
            return self.answer(sender, options, self.select_response, {})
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
        if self.no_remote:
            raise dbus.exceptions.DBusException("the session was closed", name="org.freedesktop.DBus.Error.AccessDenied")
        remote = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        remote.connect(os.path.join(os.environ["XDG_RUNTIME_DIR"], "pipewire-0"))
        fd = dbus.types.UnixFd(remote.fileno())
        remote.close()
        return fd


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    parser = argparse.ArgumentParser()
    parser.add_argument("node", nargs="?", type=int, default=0)
    parser.add_argument("log", nargs="?", default=os.devnull)
    parser.add_argument("--refuse", action="store_true")
    parser.add_argument("--select-response", type=int, metavar="CODE")
    parser.add_argument("--no-remote", action="store_true")
    parser.add_argument("--chooser", metavar="FOLDER")
    parser.add_argument("--look-delay", type=float, default=0, metavar="SECONDS")
    arguments = parser.parse_args()
    bus = dbus.SessionBus()
    portal = Portal(bus, arguments.node, arguments.log, arguments.refuse, arguments.chooser,
                    arguments.select_response, arguments.no_remote, arguments.look_delay)
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus, do_not_queue=True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del portal, name


if __name__ == "__main__":
    main()
