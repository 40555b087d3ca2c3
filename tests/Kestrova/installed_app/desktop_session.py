"""One user's desktop around the installed kestrova-app.

A test gets a temporary home with its own XDG folders, a private session bus with the
accessibility bus, a mock notification server and a mock file manager on it, and the app from
the install prefix that the `installed_app.install` fixture made with `cmake --install`. The
app is driven with real input (xdotool, a real XDND drag) and watched through AT-SPI, the bus,
the preferences file and pictures of its windows in build/artifacts/installed_app/.

Every wait is a handshake or a poll with a deadline; nothing sleeps for a fixed time.
"""

import hashlib
import json
import os
import shutil
import sys
import signal
import subprocess
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from tool_identity import tool_identity  # noqa: E402

BUILD_DIR = os.environ["KESTROVA_TEST_BUILD_DIR"]
PREFIX = os.environ["KESTROVA_TEST_INSTALL_PREFIX"]
DESKTOP_HELPER = os.environ["KESTROVA_TEST_DESKTOP_HELPER"]
ARTIFACTS = os.path.join(BUILD_DIR, "artifacts", "installed_app")

# Generous: the suite runs beside the whole test suite on a loaded machine.
WAIT = 60.0
_PRIVATE_BUS_CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support", "private_bus.conf")
_FAKE_DESKTOP_PORTAL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support", "wayland_host",
                                    "fake_screen_cast_portal.py")


def _die_with_this_test():
    """In each child: ended by the kernel if the test process dies without its teardown."""
    import ctypes
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class Timeout(AssertionError):
    pass


def wait_until(what, probe, seconds=WAIT, interval=0.05):
    """Polls probe() until it returns something truthy, which is returned."""
    deadline = time.monotonic() + seconds
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Timeout("gave up waiting for " + what)
        time.sleep(interval)


def read_line(process, what, seconds=WAIT):
    """The next line a child prints on its stdout, within the deadline."""
    import selectors
    selector = selectors.DefaultSelector()
    selector.register(process.stdout, selectors.EVENT_READ)
    try:
        if not selector.select(seconds):
            raise Timeout("no line from " + what)
        line = process.stdout.readline()
    finally:
        selector.close()
    if not line:
        raise Timeout(what + " ended without saying it was ready")
    return line.decode().strip() if isinstance(line, bytes) else line.strip()


def descendants(pid):
    """Every live process below pid, children first found first."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except (OSError, IndexError):
            continue
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def end_processes(pids, seconds=20.0):
    """SIGTERM to each of ours, then SIGKILL to any still there after the deadline."""
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    try:
        wait_until("helpers to end", lambda: not any(alive(p) for p in pids), seconds)
    except Timeout:
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def xdotool(*args, seconds=30.0):
    result = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True, timeout=seconds)
    return result


def generate_clip(path, seconds=1, size="160x120"):
    """A small H.264 clip with sound, made with ffmpeg's lavfi sources once per build tree: later
    calls copy it from the build's tests/media-cache instead of starting ffmpeg again."""
    arguments = ["-f", "lavfi", "-i", "testsrc=size=%s:rate=15:duration=%s" % (size, seconds),
                 "-f", "lavfi", "-i", "sine=frequency=440:duration=%s" % seconds,
                 "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                 "-c:a", "aac", "-shortest", "-movflags", "+faststart"]
    make = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"] + arguments
    digest = hashlib.sha256("\0".join([tool_identity("ffmpeg")] + arguments).encode()).hexdigest()[:16]
    cache = os.path.join(BUILD_DIR, "tests", "media-cache")
    cached = os.path.join(cache, "clip-%s%s" % (digest, os.path.splitext(path)[1]))
    os.makedirs(cache, exist_ok=True)
    if not os.path.isfile(cached):
        # Made under a name of its own and renamed into place: a case beside this one never
        # copies half a clip.
        descriptor, partial = tempfile.mkstemp(prefix=".partial-", suffix=os.path.splitext(path)[1], dir=cache)
        os.close(descriptor)
        os.chmod(partial, 0o644)  # readable by cases running as other users, as ffmpeg would make it
        try:
            subprocess.run(make + [partial], check=True, timeout=120)
            os.replace(partial, cached)
        finally:
            if os.path.exists(partial):
                os.remove(partial)
    shutil.copyfile(cached, path)
    return path


class Desktop:
    """The session of one test; end() tears everything down and returns the app's exit status."""

    def __init__(self, name):
        self.name = name
        # Under the system's temporary folder, world-writable and sticky, as homes of containers,
        # kiosk accounts and CI runners are: the app must work there too.
        self.root = tempfile.mkdtemp(prefix="kestrova-installed-", dir="/tmp")
        self.home = os.path.join(self.root, "home")
        self.config = os.path.join(self.home, ".config")
        self.videos = os.path.join(self.home, "Videos")
        self.runtime = os.path.join(self.root, "runtime")
        for folder in (self.config, self.videos, os.path.join(self.home, ".cache"),
                       os.path.join(self.home, ".local", "share")):
            os.makedirs(folder, mode=0o700, exist_ok=True)
        os.makedirs(self.runtime, mode=0o700)
        os.makedirs(ARTIFACTS, exist_ok=True)
        self.app = None
        self.app_window = None
        self.leftovers = []
        self._helpers = []
        self._drag_source = None
        self._drops = 0
        self._bus_daemon = None
        self._logs = []
        self.preferences_path = os.path.join(self.config, "kestrova", "preferences.json")
        self._home_root = None
        self._start_bus()

    def use_home_under(self, parent):
        """Moves the app's home below parent, for what refuses to keep files under a folder
        other users may write (screen recording's takes), as /tmp is."""
        self._home_root = tempfile.mkdtemp(prefix="kestrova-home-", dir=parent)
        self.home = os.path.join(self._home_root, "home")
        self.config = os.path.join(self.home, ".config")
        self.videos = os.path.join(self.home, "Videos")
        for folder in (self.config, self.videos, os.path.join(self.home, ".cache"),
                       os.path.join(self.home, ".local", "share")):
            os.makedirs(folder, mode=0o700, exist_ok=True)
        self.preferences_path = os.path.join(self.config, "kestrova", "preferences.json")
        self.environment.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config,
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
        })

    # --- the session bus and its mock services -------------------------------------------------

    def _start_bus(self):
        # What the bus starts (the accessibility bus launcher) keeps its sockets in our folders.
        environment = dict(os.environ, HOME=self.home, XDG_RUNTIME_DIR=self.runtime)
        environment.pop("DBUS_SESSION_BUS_ADDRESS", None)
        environment.pop("AT_SPI_BUS_ADDRESS", None)
        self._bus_daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True, bufsize=0, env=environment,
            preexec_fn=_die_with_this_test)
        self.bus_address = read_line(self._bus_daemon, "dbus-daemon")
        import dbus
        self.bus = dbus.bus.BusConnection(self.bus_address)
        # The accessibility bus: the launcher is started by activation on our own bus, and
        # both the app and this process are pointed at it, never at another session's.
        a11y = self.bus.get_object("org.a11y.Bus", "/org/a11y/bus")
        # As a desktop does when the user turns on a screen reader.
        a11y.Set("org.a11y.Status", "IsEnabled", dbus.Boolean(True, variant_level=1),
                 dbus_interface="org.freedesktop.DBus.Properties", timeout=WAIT)
        self.a11y_address = str(a11y.GetAddress(dbus_interface="org.a11y.Bus", timeout=WAIT))
        self.environment = dict(os.environ)
        self.environment.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config,
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_RUNTIME_DIR": self.runtime,
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "QT_QPA_PLATFORM": "xcb",
            "LC_ALL": "C.UTF-8",
            "LANG": "C.UTF-8",
        })
        for key in ("AT_SPI_BUS_ADDRESS", "SESSION_MANAGER", "XDG_CURRENT_DESKTOP", "QT_SCALE_FACTOR",
                    "QT_SCREEN_SCALE_FACTORS"):
            self.environment.pop(key, None)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        os.environ["AT_SPI_BUS_ADDRESS"] = self.a11y_address

    def start_keyring(self, secrets):
        """A gnome-keyring-daemon on the session's bus with an unlocked login keyring holding
        `secrets`: a list of (attributes, text)."""
        import dbus
        keyrings = os.path.join(self.home, ".local", "share", "keyrings")
        os.makedirs(keyrings, mode=0o700, exist_ok=True)
        with open(os.path.join(keyrings, "login.keyring"), "w") as file:
            file.write("[keyring]\ndisplay-name=Login\nctime=0\nmtime=0\nlock-on-idle=false\nlock-after=false\n")
        with open(os.path.join(keyrings, "default"), "w") as file:
            file.write("login")
        log = open(os.path.join(self.root, "keyring.log"), "w")
        self._logs.append(log)
        daemon = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--components=secrets"],
                                  env=self.environment, stdout=log, stderr=subprocess.STDOUT,
                                  preexec_fn=_die_with_this_test)
        self._helpers.append(daemon)
        wait_until("the keyring on the bus", lambda: self.bus.name_has_owner("org.freedesktop.secrets"))
        service = self.bus.get_object("org.freedesktop.secrets", "/org/freedesktop/secrets")
        _, session = service.OpenSession("plain", dbus.String("", variant_level=1),
                                         dbus_interface="org.freedesktop.Secret.Service", timeout=WAIT)
        # The plain login keyring starts locked and opens without a prompt.
        login = dbus.ObjectPath("/org/freedesktop/secrets/collection/login")
        unlocked, prompt = service.Unlock([login], dbus_interface="org.freedesktop.Secret.Service", timeout=WAIT)
        assert list(unlocked) == [login] and str(prompt) == "/", "the login keyring stayed locked"
        collection = self.bus.get_object("org.freedesktop.secrets", "/org/freedesktop/secrets/aliases/default")
        for attributes, text in secrets:
            properties = {
                "org.freedesktop.Secret.Item.Label": dbus.String("test item", variant_level=1),
                "org.freedesktop.Secret.Item.Attributes": dbus.Dictionary(attributes, signature="ss", variant_level=1),
            }
            secret = dbus.Struct((session, dbus.ByteArray(b""), dbus.ByteArray(text.encode()), "text/plain"),
                                 signature="oayays")
            _, prompt = collection.CreateItem(properties, secret, True,
                                              dbus_interface="org.freedesktop.Secret.Collection", timeout=WAIT)
            assert str(prompt) == "/", "the keyring asked for a prompt"

    def write_preferences(self, entries):
        """Plants stored preferences before the app starts: key -> (type, value)."""
        os.makedirs(os.path.dirname(self.preferences_path), exist_ok=True)
        with open(self.preferences_path, "w") as file:
            json.dump({key: {"t": kind, "v": value} for key, (kind, value) in entries.items()}, file)

    def _start_mock(self, *args, name):
        log = open(os.path.join(self.root, "mock-%s.log" % name), "w")
        self._logs.append(log)
        mock = subprocess.Popen([sys.executable, "-m", "dbusmock", *args], env=self.environment,
                                stdout=log, stderr=subprocess.STDOUT,
                                preexec_fn=_die_with_this_test)
        self._helpers.append(mock)
        wait_until("%s on the bus" % name, lambda: self.bus.name_has_owner(name) or mock.poll() is not None)
        if mock.poll() is not None:
            raise AssertionError("dbusmock for %s ended: see %s" % (name, log.name))
        return mock

    def start_logind(self):
        """A private bus standing in for the system bus, with python-dbusmock's logind owning
        org.freedesktop.login1 on it; the app is pointed at it."""
        import dbus
        config = os.path.join(self.root, "system-bus.conf")
        with open(_PRIVATE_BUS_CONFIG) as template, open(config, "w") as file:
            file.write(template.read().replace("@SOCKET@", os.path.join(self.root, "system-bus")))
        daemon = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                                   "--print-address=1"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  bufsize=0, preexec_fn=_die_with_this_test)
        self._helpers.append(daemon)
        address = read_line(daemon, "the stand-in system bus")
        self.environment["DBUS_SYSTEM_BUS_ADDRESS"] = address
        self.system_bus = dbus.bus.BusConnection(address)
        log = open(os.path.join(self.root, "mock-logind.log"), "w")
        self._logs.append(log)
        mock = subprocess.Popen([sys.executable, "-m", "dbusmock", "--system", "--template", "logind"],
                                env=self.environment, stdout=log, stderr=subprocess.STDOUT,
                                preexec_fn=_die_with_this_test)
        self._helpers.append(mock)
        wait_until("logind on the stand-in system bus", lambda: self.system_bus.name_has_owner(
            "org.freedesktop.login1") or mock.poll() is not None)
        if mock.poll() is not None:
            raise AssertionError("dbusmock for logind ended: see " + log.name)

    def _logind(self):
        return self.system_bus.get_object("org.freedesktop.login1", "/org/freedesktop/login1")

    def sleep_inhibitors(self):
        """(who, why) of each delay lock on sleep the mock logind holds."""
        locks = self._logind().ListInhibitors(dbus_interface="org.freedesktop.login1.Manager", timeout=WAIT)
        return [(str(who), str(why)) for what, who, why, mode, _, _ in locks
                if "sleep" in str(what).split(":") and str(mode) == "delay"]

    def announce_sleep(self):
        import dbus
        self._logind().EmitSignal("org.freedesktop.login1.Manager", "PrepareForSleep", "b", [dbus.Boolean(True)],
                                  dbus_interface="org.freedesktop.DBus.Mock", timeout=WAIT)

    def start_sound_server(self):
        """A PulseAudio server of this session's own, a null sink "speakers" playing a 440 Hz
        tone, found by the app through PULSE_SERVER. It stays off the session bus."""
        root = os.path.join(self.root, "pulse")
        for folder in ("home", "run"):
            os.makedirs(os.path.join(root, folder), mode=0o700)
        socket = os.path.join(root, "native")
        own = {"HOME": os.path.join(root, "home"), "XDG_RUNTIME_DIR": os.path.join(root, "run"),
               "DBUS_SESSION_BUS_ADDRESS": "disabled:", "PATH": "/usr/bin:/bin"}
        log = open(os.path.join(self.root, "pulseaudio.log"), "w")
        self._logs.append(log)
        server = subprocess.Popen(
            ["/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=true",
             "--log-target=stderr", "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket,
             "-L", "module-null-sink sink_name=speakers rate=48000"],
            env=own, stdout=log, stderr=subprocess.STDOUT, preexec_fn=_die_with_this_test)
        self._helpers.append(server)
        client = dict(own, PULSE_SERVER="unix:" + socket)
        wait_until("the sound server", lambda: server.poll() is not None or subprocess.run(
            ["pactl", "info"], env=client, capture_output=True, timeout=30).returncode == 0)
        if server.poll() is not None:
            raise AssertionError("pulseaudio ended: see " + log.name)
        self.environment["PULSE_SERVER"] = "unix:" + socket
        player = subprocess.Popen(["ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=48000", "-f", "pulse", "-device", "speakers",
                                   "tone"], env=client, stdout=subprocess.DEVNULL, stderr=log,
                                  preexec_fn=_die_with_this_test)
        self._helpers.append(player)
        wait_until("the tone playing", lambda: player.poll() is not None or subprocess.run(
            ["pactl", "list", "short", "sink-inputs"], env=client, capture_output=True, text=True,
            timeout=30).stdout.strip() != "")
        if player.poll() is not None:
            raise AssertionError("the tone player ended: see " + log.name)

    def share_a_wayland_screen(self):
        """Makes this a Wayland session as Debian 12's GNOME is one, inside
        tests/support/wayland_host/with_wayland_host.sh: XDG_SESSION_TYPE=wayland and the host's
        WAYLAND_DISPLAY, with the X server standing in for Xwayland (the app's Qt runs on X11
        there too). The host's portal cannot share its pixman-drawn screen, so a PipeWire video
        source of two known colours stands for the screen and a stand-in ScreenCast portal on
        this session's bus shares it. Returns the (left, right) colours as RRGGBB."""
        left, right = os.environ["KESTROVA_WAYLAND_LEFT_COLOUR"], os.environ["KESTROVA_WAYLAND_RIGHT_COLOUR"]
        log = open(os.path.join(self.root, "screen-share.log"), "w")
        self._logs.append(log)
        # Both reach the host's PipeWire through its runtime folder.
        source = subprocess.Popen([os.environ["KESTROVA_TEST_PIPEWIRE_SOURCE"], left, right], stdout=subprocess.PIPE,
                                  stderr=log, bufsize=0, preexec_fn=_die_with_this_test)
        self._helpers.append(source)
        node = read_line(source, "the PipeWire source")
        assert node.startswith("node "), node
        portal = subprocess.Popen(["/usr/bin/python3", os.environ["KESTROVA_FAKE_SCREEN_CAST_PORTAL"], node.split()[1],
                                   os.path.join(self.root, "selections.log")],
                                  env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus_address),
                                  stdout=subprocess.PIPE, stderr=log, bufsize=0, preexec_fn=_die_with_this_test)
        self._helpers.append(portal)
        assert read_line(portal, "the stand-in portal") == "ready"
        self.environment.update({"XDG_SESSION_TYPE": "wayland", "WAYLAND_DISPLAY": os.environ["WAYLAND_DISPLAY"]})
        # The take is the picture alone, as on a session without a sound server.
        self.environment.pop("PULSE_SERVER", None)
        return left, right

    def start_file_chooser(self, answer):
        """The desktop's file chooser as a stand-in portal on this session's bus, answering every
        request as `answer` says (see the script). Returns what it was asked: a function giving
        one dict per request, oldest first."""
        folder = os.path.join(self.root, "chooser")
        os.makedirs(folder)
        with open(os.path.join(folder, "answer.json"), "w") as file:
            json.dump(answer, file)
        log = open(os.path.join(self.root, "file-chooser.log"), "w")
        self._logs.append(log)
        portal = subprocess.Popen(["/usr/bin/python3", _FAKE_DESKTOP_PORTAL, "--chooser", folder],
                                  env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus_address),
                                  stdout=subprocess.PIPE, stderr=log, bufsize=0, preexec_fn=_die_with_this_test)
        self._helpers.append(portal)
        assert read_line(portal, "the stand-in portal") == "ready"

        def requests():
            try:
                with open(os.path.join(folder, "requests.log")) as file:
                    return [json.loads(line) for line in file if line.strip()]
            except OSError:
                return []
        return requests

    def screen_selections(self):
        """What the app asked the stand-in portal's SelectSources, one dict per request."""
        try:
            with open(os.path.join(self.root, "selections.log")) as file:
                return [json.loads(line) for line in file if line.strip()]
        except OSError:
            return []

    def start_notification_server(self):
        self._start_mock("--template", "notification_daemon", name="org.freedesktop.Notifications")

    def start_file_manager(self):
        service = "org.freedesktop.FileManager1"
        self._start_mock(service, "/org/freedesktop/FileManager1", service, name=service)
        mock = self._mock(service, "/org/freedesktop/FileManager1")
        for method in ("ShowItems", "ShowFolders"):
            mock.AddMethod("", method, "ass", "", "")

    def _mock(self, service, path):
        import dbus
        return dbus.Interface(self.bus.get_object(service, path), "org.freedesktop.DBus.Mock")

    def method_calls(self, service, path, method):
        """The arguments of each call the mock received, oldest first."""
        calls = self._mock(service, path).GetMethodCalls(method)
        return [[_plain(a) for a in args] for _, args in calls]

    def notifications(self):
        """(title, body) of every notification the mock server was asked to show."""
        calls = self.method_calls("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "Notify")
        return [(args[3], args[4]) for args in calls]

    def shown_items(self):
        calls = self.method_calls("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "ShowItems")
        return [args[0] for args in calls]

    # --- the app -------------------------------------------------------------------------------

    def start_app(self, *files):
        log = open(os.path.join(ARTIFACTS, self.name + ".app.log"), "w")
        self._logs.append(log)
        self.app = subprocess.Popen([os.path.join(PREFIX, "bin", "kestrova-app"), *files], env=self.environment,
                                    cwd=self.home, stdout=log, stderr=subprocess.STDOUT,
                                    preexec_fn=_die_with_this_test)
        self.app_window = self.window_of(self.app.pid, "^Kestrova$")
        self.focus(self.app_window)
        from accessibility import Accessibility
        self.ui = Accessibility(self.app.pid)
        return self.app

    def window_of(self, pid, title):
        """The id of a mapped window of process pid whose title matches, once it is there."""
        def search():
            if self.app is not None and self.app.pid == pid and self.app.poll() is not None:
                raise AssertionError("kestrova-app ended with %s before its window appeared" % self.app.returncode)
            # Asked again until the deadline: a --sync search would wait past it, and gives up
            # when a window vanishes while it looks.
            result = xdotool("search", "--all", "--onlyvisible", "--pid", pid, "--name", title)
            ids = result.stdout.split()
            return ids[-1] if result.returncode == 0 and ids else None
        return wait_until("a window %s of %d" % (title, pid), search)

    def windows_of_app(self, title):
        result = xdotool("search", "--all", "--onlyvisible", "--pid", self.app.pid, "--name", title)
        return result.stdout.split() if result.returncode == 0 else []

    def focus(self, window):
        wait_until("focus on window %s" % window,
                   lambda: xdotool("windowfocus", "--sync", window).returncode == 0
                   and self.focused_window() == str(window))

    def move(self, window, x, y):
        result = xdotool("windowmove", "--sync", window, x, y)
        assert result.returncode == 0, result.stderr

    @staticmethod
    def focused_window():
        result = xdotool("getwindowfocus")
        return result.stdout.strip() if result.returncode == 0 else None

    def key(self, *keys):
        """Real key presses (XTest) into the focused window."""
        result = xdotool("key", "--clearmodifiers", *keys)
        assert result.returncode == 0, result.stderr

    def click_at(self, x, y, button=1):
        result = xdotool("mousemove", "--sync", int(x), int(y), "click", button)
        assert result.returncode == 0, result.stderr

    def click(self, node):
        """A real click in the middle of an accessible control."""
        x, y, width, height = self.ui.extents(node)
        assert width > 0 and height > 0, "control %r has no area on screen" % self.ui.name(node)
        self.click_at(x + width // 2, y + height // 2)

    def screenshot(self, window, label):
        path = os.path.join(ARTIFACTS, "%s-%s.png" % (self.name, label))
        result = subprocess.run([DESKTOP_HELPER, "grab", str(window), path], env=self.environment,
                                capture_output=True, text=True, timeout=60)
        assert result.returncode == 0, result.stderr
        return path

    def other_window(self, title="kestrova-test-other", held=False):
        """A plain window of another program, for the app to lose the focus to. A held window
        outlives its process until the session ends (a child keeps its display connection)."""
        helper = subprocess.Popen([DESKTOP_HELPER, "held-window" if held else "window", title], env=self.environment,
                                  stdin=subprocess.PIPE if held else None, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, bufsize=0, preexec_fn=_die_with_this_test)
        self._helpers.append(helper)
        assert read_line(helper, "the other window") == "ready"
        return self.window_of(helper.pid, "^%s$" % title)

    def drop(self, files, target):
        """A real XDND drag of files from another program onto the accessible control target."""
        # The source of an earlier drop has served its data by now (the test saw its effect).
        if self._drag_source is not None:
            end_processes([self._drag_source.pid])
        log = open(os.path.join(self.root, "drag-source.log"), "a")
        self._logs.append(log)
        helper = subprocess.Popen([DESKTOP_HELPER, "drag", "1700", "100", *files], env=self.environment,
                                  stdout=subprocess.PIPE, stderr=log, bufsize=0,
                                  preexec_fn=_die_with_this_test)
        self._helpers.append(helper)
        assert read_line(helper, "the drag source") == "ready"
        self.window_of(helper.pid, "^kestrova-test-drag-source$")
        # xdotool's --sync waits for the pointer to move: each drop presses at a new spot.
        self._drops += 1
        assert xdotool("mousemove", "--sync", 1720 + self._drops % 40, 140, "mousedown", 1).returncode == 0
        assert read_line(helper, "the drag source") == "pressed"
        # Moves until the app answers that it takes the drag, then lets go over it. The target
        # is looked up at each step: a notice appearing above it moves it down.
        step = [0]

        def accepted():
            step[0] += 1
            x, y, width, height = self.ui.extents(target)
            xdotool("mousemove", "--sync", x + width // 2 + step[0] % 7, y + height // 2 + step[0] % 5)
            return _ready_line(helper) == "accepted"
        wait_until("the app to accept the drag", accepted, interval=0.1)
        assert xdotool("mouseup", 1).returncode == 0
        outcome = "accepted"
        while outcome == "accepted":
            outcome = read_line(helper, "the drag source")
        assert outcome == "dropped copy", outcome
        self._drag_source = helper

    def preferences(self):
        try:
            with open(self.preferences_path) as file:
                return json.load(file)
        except (OSError, ValueError):
            return {}

    # --- teardown --------------------------------------------------------------------------------

    def end(self):
        """Ends the app with SIGTERM and everything else this session started; the app's status."""
        status = None
        try:
            if self.app is not None and self.app.poll() is None and self.app_window:
                # How the window looked at the end, for whoever reads a failure.
                try:
                    self.screenshot(self.app_window, "last")
                except (AssertionError, subprocess.SubprocessError):
                    pass
            if self.app is not None:
                children = descendants(self.app.pid)
                if self.app.poll() is None:
                    self.app.send_signal(signal.SIGTERM)
                try:
                    status = self.app.wait(timeout=WAIT)
                except subprocess.TimeoutExpired:
                    self.app.kill()
                    self.app.wait()
                    status = "still running after SIGTERM"
                # Its own children (ffmpeg …) must go with it.
                try:
                    wait_until("the app's children to end", lambda: not any(alive(p) for p in children), 10)
                except Timeout:
                    pass
                self.leftovers = [p for p in children if alive(p)]
                end_processes(self.leftovers)
        finally:
            helpers = [h.pid for h in self._helpers if h.poll() is None]
            end_processes(helpers)
            for helper in self._helpers:
                helper.wait()
                # A held window's child ends when its input closes.
                if helper.stdin is not None:
                    helper.stdin.close()
            if self._bus_daemon is not None:
                # The accessibility bus launcher and what it started are ours too.
                bus_children = descendants(self._bus_daemon.pid)
                self._bus_daemon.terminate()
                self._bus_daemon.wait(timeout=WAIT)
                end_processes([p for p in bus_children if alive(p)])
            for log in self._logs:
                log.close()
            shutil.rmtree(self.root, ignore_errors=True)
            if self._home_root:
                shutil.rmtree(self._home_root, ignore_errors=True)
        return status


def _ready_line(process):
    import selectors
    selector = selectors.DefaultSelector()
    selector.register(process.stdout, selectors.EVENT_READ)
    try:
        if not selector.select(0):
            return None
        return process.stdout.readline().decode().strip()
    finally:
        selector.close()


def _plain(value):
    import dbus
    if isinstance(value, (dbus.Array, list)):
        return [_plain(v) for v in value]
    if isinstance(value, dbus.Dictionary):
        return {str(k): _plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Int32, dbus.UInt32, dbus.Int64, dbus.UInt64, dbus.Int16, dbus.UInt16, dbus.Byte)):
        return int(value)
    return value
