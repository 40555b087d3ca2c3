"""The installed kestrova-app, used as a user uses it: files dropped from another program,
controls clicked and keys pressed on the real window, effects seen on disk, on the bus, in the
preferences file and in pictures of the windows (build/artifacts/installed_app/)."""

import base64
import json
import os
import re
import shutil
import signal
import subprocess
import time
import unittest
import urllib.parse

from desktop_session import (ARTIFACTS as ARTIFACTS_DIR, PREFIX, WAIT, Desktop, Timeout, alive, descendants,
                             generate_clip, wait_until, xdotool)
from safe_folders import safe_base  # noqa: E402 (tests/support, put on the path by desktop_session)

# What screen readers list as a window of the app (a pane reads as a "filler").
WINDOW_ROLES = ("frame", "window", "dialog")
SETTINGS_TABS = ["General", "Presets", "Quick Actions", "Recording", "Transcription", "About"]


class InstalledApp(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("DISPLAY"):
            self.skipTest("no X server (test.sh runs the tests inside Xvfb)")
        self.desktop = Desktop(self.id().rsplit(".", 1)[-1].removeprefix("test_"))
        self.addCleanup(self._end)

    def _end(self):
        status = self.desktop.end()
        if status is not None:
            self.assertEqual(status, 0, "kestrova-app did not end cleanly on SIGTERM")
            self.assertEqual(self.desktop.leftovers, [], "kestrova-app left processes behind")

    # --- small steps a user takes ----------------------------------------------------------------

    def queue_rows(self):
        ui = self.desktop.ui
        queue = ui.find("the queue", role="list", name="Queue", showing=False)
        return [queue.getChildAtIndex(i) for i in range(queue.childCount)]

    def row_named(self, text):
        return wait_until("a queue row for " + text,
                          lambda: next((r for r in self.queue_rows() if text in self.desktop.ui.name(r)), None))

    def drop_zone(self):
        return self.desktop.ui.find("the drop zone", role="frame", name="Drop videos or folders here")

    def open_settings(self):
        d = self.desktop
        d.focus(d.app_window)
        d.key("ctrl+comma")
        window = d.window_of(d.app.pid, "^Settings$")
        # There is no window manager: Settings opens over the main window unless moved aside.
        settings = d.ui.window("Settings")
        d.move(window, 1100, 0)
        wait_until("Settings moved aside", lambda: d.ui.extents(settings)[0] >= 1100)
        return window, settings

    def focus_place(self):
        """Where the keyboard stands: the focused control, and in the queue the row button that the
        list's description names."""
        d = self.desktop
        node = d.ui.focused_control()
        if node is None:
            return None
        try:
            description = node.description
        except Exception:
            description = None
        return (d.ui.role(node), d.ui.name(node), d.ui.extents(node), description)

    def press_and_follow(self, key, before):
        """Presses key and waits for the focus to move on from before; where it went. The app takes
        key presses in its own time: read too early, the focus would seem to stand where an earlier
        press left it, and the presses still on their way would move it on behind the test's back."""
        d = self.desktop
        d.key(key)

        def moved():
            here = self.focus_place()
            return here if here and here != before else None

        return wait_until("the focus to move on from %r" % (before[1:],), moved)

    def move_focus_to_queue(self, key):
        """Presses key until the queue has the focus, each press followed; where it stands then."""
        now = wait_until("a focused control", self.focus_place)
        while now[:2] != ("list", "Queue"):
            now = self.press_and_follow(key, now)
        return now

    def chips(self):
        return [c for c in self.desktop.ui.find_all(role="check box", root=self.desktop.ui.window("Kestrova"))]

    def chip_cut_off(self):
        """What keeps a chip from being seen whole (cut by its row or outside the window), or None."""
        ui = self.desktop.ui
        wx, wy, ww, wh = ui.extents(ui.window("Kestrova"))
        chips = self.chips()
        if len(chips) < 9:
            return "only %d chips" % len(chips)
        for chip in chips:
            x, y, w, h = ui.extents(chip)
            name = ui.name(chip)[:24]
            if not (wx <= x and x + w <= wx + ww):
                return "outside the window: %s at %s" % (name, (x, y, w, h))
            # Each enclosing pane up to the window shows the whole chip.
            outer = chip.parent
            while outer is not None and ui.role(outer) != "frame":
                px, py, pw, ph = ui.extents(outer)
                if pw > 0 and ph > 0 and not (px <= x and py <= y and x + w <= px + pw and y + h <= py + ph):
                    return "cut off: %s at %s in %s %s" % (name, (x, y, w, h), ui.role(outer), (px, py, pw, ph))
                outer = outer.parent
        return None

    def assert_chips_shown_whole(self):
        problem = [None]

        def whole():
            problem[0] = self.chip_cut_off()
            return problem[0] is None
        try:
            wait_until("every chip shown whole", whole, seconds=10)
        except AssertionError:
            self.fail(problem[0])

    def new_files(self, folder, before):
        return sorted(set(os.listdir(folder)) - set(before))

    def store_unusable_key(self):
        """The app's key item in the private session's keyring (its in-memory collection), holding
        bytes that are not text."""
        import dbus
        bus = self.desktop.bus
        service = bus.get_object("org.freedesktop.secrets", "/org/freedesktop/secrets")
        _, session = service.OpenSession("plain", dbus.String("", variant_level=1),
                                         dbus_interface="org.freedesktop.Secret.Service", timeout=30)
        collection = bus.get_object("org.freedesktop.secrets", "/org/freedesktop/secrets/collection/session")
        properties = {
            "org.freedesktop.Secret.Item.Label": dbus.String("Kestrova test key", variant_level=1),
            "org.freedesktop.Secret.Item.Attributes": dbus.Dictionary(
                {"xdg:schema": "com.kestrova.app.GenericPassword", "service": "com.kestrova.app.openrouter",
                 "account": "apiKey"}, signature="ss", variant_level=1),
        }
        secret = dbus.Struct((session, dbus.ByteArray(b""), dbus.ByteArray(b"\xff\xfe"), "text/plain"))
        collection.CreateItem(properties, secret, True, dbus_interface="org.freedesktop.Secret.Collection",
                              timeout=30)
        # The keyring daemon was started by the bus; it ends with the session's other helpers.

    # --- cases -------------------------------------------------------------------------------------

    def settled_extents(self, element):
        """The element's extents once two reads apart agree: the queue lays a row out again
        after its name changes, and clicks aimed before that land beside what they meant."""
        def settled():
            first = self.desktop.ui.extents(element)
            time.sleep(0.3)
            return first if self.desktop.ui.extents(element) == first else None
        return wait_until("the row laid out", settled)

    def test_ConvertedClipIsAnnouncedAndShownInTheFileManager(self):
        d = self.desktop
        d.start_notification_server()
        d.start_file_manager()
        clip = generate_clip(os.path.join(d.videos, "holiday clip.mp4"), seconds=3, size="320x240")
        before = os.listdir(d.videos)
        d.start_app()
        d.drop([clip], self.drop_zone())
        self.row_named("holiday clip")

        chip = d.ui.find("the H.264 chip", role="check box", starts="H.264 compatible")
        d.click(chip)
        convert = wait_until("Convert to be offered",
                             lambda: next((b for b in d.ui.find_all(role="push button", starts="Convert ")
                                           if d.ui.enabled(b)), None))
        self.assertIn("H.264", d.ui.name(convert))
        # The user is elsewhere when it finishes: the finish is announced on the desktop. A click
        # would make the app active again (Qt asks for the focus on a press), and the clip
        # converts faster than any switch back, so Convert is pressed as a screen reader does,
        # from the other window.
        other = d.other_window()
        d.focus(other)
        d.ui.press(convert)

        published = wait_until("the converted file next to the source",
                               lambda: [f for f in self.new_files(d.videos, before)
                                        if os.path.getsize(os.path.join(d.videos, f)) > 0
                                        and not f.startswith(".")])
        self.assertEqual(len(published), 1, published)
        output = os.path.join(d.videos, published[0])
        self.assertTrue(output.endswith(".mp4"), output)
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                                output], capture_output=True, text=True, timeout=60)
        self.assertIn("h264", probe.stdout.split())

        self.assertEqual(d.focused_window(), str(other), "the other window kept the focus")
        d.screenshot(d.app_window, "done")
        # "Show in File Manager" on the done row: the button sits left of the row's trailing
        # "Remove from list" symbol (18 px and an 8 px gap) on the row's first line.
        row = wait_until("the done row",
                         lambda: next((r for r in self.queue_rows()
                                       if "holiday clip" in d.ui.name(r) and d.ui.showing(r)), None))
        x, y, width, height = d.ui.extents(row)
        d.click_at(x + width - 8 - 18 - 8 - 12, y + 8 + 9)
        items = wait_until("ShowItems on the file manager", d.shown_items)
        self.assertEqual(len(items), 1, items)
        self.assertEqual(len(items[0]), 1, items)
        uri = items[0][0]
        self.assertTrue(uri.startswith("file:///"), uri)
        self.assertNotIn(" ", uri, "a URI carries its spaces encoded")
        self.assertEqual(urllib.parse.unquote(uri[len("file://"):]), output)

        notes = wait_until("the desktop notification",
                           lambda: [n for n in d.notifications() if n[0] == "Conversion finished"])
        self.assertEqual(notes, [("Conversion finished", published[0])])

    def test_TranscriptRunsThroughTheRealPipeline(self):
        # Inside with_service_host.sh: the service's own host name is a checking stand-in on this
        # machine, trusted through the namespace's only CA. A spoken clip, a usable key in the
        # session's real keyring and the settings' model and approvals; the row reaches
        # "Transcribed" with the transcript beside the clip, after exactly one checked upload.
        if not os.environ.get("KESTROVA_SERVICE_HOST"):
            self.skipTest("runs inside tests/support/service_host/with_service_host.sh (root)")
        d = self.desktop
        key = "sk-or-v1-installed-e2e"
        d.start_keyring([({"xdg:schema": "com.kestrova.app.GenericPassword", "service": "com.kestrova.app.openrouter",
                           "account": "apiKey"}, key)])
        speech = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support", "speech")
        clip = os.path.join(d.videos, "talk.mp4")
        subprocess.run(["/usr/bin/python3", os.path.join(speech, "make_speech_clip.py"), clip, "--cache",
                        os.path.join(os.environ["KESTROVA_TEST_BUILD_DIR"], "tests", "media-cache")],
                       check=True, timeout=120)
        service_state = os.path.join(d.root, "service")
        os.makedirs(service_state)
        expectation = {"codec": "aac", "sampleRate": 16000, "channels": 1, "chunkStart": 0, "chunkSeconds": 75,
                       "duration": 75}
        answer = {"text": "Good morning everyone. Thank you.", "usage": {"seconds": 75}}
        with open(os.path.join(service_state, "scenario.json"), "w") as file:
            json.dump({"routes": {"POST /api/v1/audio/transcriptions": [
                {"body": json.dumps(answer), "media": expectation}]}}, file)
        service = subprocess.Popen(["/usr/bin/python3", os.path.join(speech, "speech_service.py"), "--state", service_state,
                                    "--scenario", os.path.join(service_state, "scenario.json"), "--port", "443",
                                    "--host", os.environ["KESTROVA_SERVICE_HOST"],
                                    "--certificates", os.environ["KESTROVA_SERVICE_CERTIFICATES"]],
                                   stdout=subprocess.PIPE, text=True)
        self.addCleanup(service.wait)
        self.addCleanup(service.kill)
        self.addCleanup(service.stdout.close)
        self.assertEqual(service.stdout.readline().strip(), "READY port=443")
        before = os.listdir(d.videos)
        self.transcribe_with_stored_model(clip)

        wait_until("the row to say it is transcribed",
                   lambda: any("talk" in d.ui.name(r) and "Transcribed" in d.ui.name(r) for r in self.queue_rows()),
                   seconds=180)
        d.screenshot(d.app_window, "transcript-done")
        self.assertEqual(self.new_files(d.videos, before), ["talk.transcript.txt"])
        with open(os.path.join(d.videos, "talk.transcript.txt")) as file:
            self.assertEqual(file.read(), "Good morning everyone. Thank you.")
        with open(os.path.join(service_state, "requests.jsonl")) as log:
            received = [json.loads(line) for line in log]
        self.assertEqual(len(received), 1)
        self.assertIsNone(received[0]["check"], received[0])
        self.assertEqual(received[0]["authorization"], "Bearer " + key)
        work = os.path.join(d.home, ".cache", "kestrova", "work")
        self.assertEqual(os.listdir(work) if os.path.isdir(work) else [], [])

    def test_AKilledTranscriptionsLeftoversGoAtTheNextLaunch(self):
        # The app is killed outright while its upload waits for the stand-in's answer: the run's
        # work folder with its private copy and the speech stays behind, owner-only and marked by
        # its owner record, and a temporary transcript lies in the noted destination as a writer
        # killed before its claim leaves it. The next launch removes both at once, and nothing
        # reached through a link of our name.
        if not os.environ.get("KESTROVA_SERVICE_HOST"):
            self.skipTest("runs inside tests/support/service_host/with_service_host.sh (root)")
        d = self.desktop
        d.start_keyring([({"xdg:schema": "com.kestrova.app.GenericPassword", "service": "com.kestrova.app.openrouter",
                           "account": "apiKey"}, "sk-or-v1-installed-e2e")])
        clip = generate_clip(os.path.join(d.videos, "talk.mp4"), seconds=3)
        service_state = os.path.join(d.root, "service")
        os.makedirs(service_state)
        answer = {"text": "Never delivered.", "usage": {"seconds": 3}}
        with open(os.path.join(service_state, "scenario.json"), "w") as file:
            json.dump({"routes": {"POST /api/v1/audio/transcriptions": [{"body": json.dumps(answer), "delay": 600}]}},
                      file)
        speech = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support", "speech")
        service = subprocess.Popen(["/usr/bin/python3", os.path.join(speech, "speech_service.py"), "--state", service_state,
                                    "--scenario", os.path.join(service_state, "scenario.json"), "--port", "443",
                                    "--host", os.environ["KESTROVA_SERVICE_HOST"],
                                    "--certificates", os.environ["KESTROVA_SERVICE_CERTIFICATES"]],
                                   stdout=subprocess.PIPE, text=True)
        self.addCleanup(service.wait)
        self.addCleanup(service.kill)
        self.addCleanup(service.stdout.close)
        self.assertEqual(service.stdout.readline().strip(), "READY port=443")
        self.transcribe_with_stored_model(clip)

        requests = os.path.join(service_state, "requests.jsonl")
        wait_until("the upload to reach the service",
                   lambda: os.path.exists(requests) and os.path.getsize(requests) > 0, seconds=180)
        work = os.path.join(d.home, ".cache", "kestrova", "work")
        folders = os.listdir(work)
        self.assertEqual(len(folders), 1, folders)
        self.assertTrue(folders[0].startswith("kestrova-work-"), folders)
        folder = os.path.join(work, folders[0])
        self.assertEqual(sorted(os.listdir(folder)), [".owner", "talk-speech.m4a", "talk.mp4"])
        for name in os.listdir(folder):
            mode = os.lstat(os.path.join(folder, name)).st_mode & 0o777
            self.assertEqual(mode & 0o077, 0, "%s is %o" % (name, mode))

        d.app.send_signal(signal.SIGKILL)
        d.app.wait(timeout=30)
        self.assertTrue(os.path.isdir(folder))
        # What a writer killed between its temporary transcript and the claim leaves, beside a link
        # of our name to someone else's file.
        leftover = os.path.join(d.videos, ".kestrova-transcript-7CFF661B")
        with open(leftover, "w") as file:
            file.write("Never delivered.")
        os.chmod(leftover, 0o600)
        elsewhere = os.path.join(d.root, "someone-elses.txt")
        with open(elsewhere, "w") as file:
            file.write("not ours")
        os.symlink(elsewhere, os.path.join(d.videos, ".kestrova-transcript-00C0FFEE"))

        d.start_app()
        wait_until("the killed run's work folder to go", lambda: os.listdir(work) == [], seconds=60)
        wait_until("the temporary transcript to go", lambda: not os.path.exists(leftover), seconds=60)
        self.assertTrue(os.path.islink(os.path.join(d.videos, ".kestrova-transcript-00C0FFEE")))
        with open(elsewhere) as file:
            self.assertEqual(file.read(), "not ours")

    def store_model_and_approvals(self):
        """A model in the stored catalog and both upload approvals, as the settings leave them."""
        d = self.desktop
        catalog = {"fetchedAt": time.time() - 978307200,
                   "entries": [{"id": "openai/whisper-large-v3", "inputModalities": ["audio"],
                                "outputModalities": ["transcription"], "pricing": {"prompt": "0.0001"}}]}
        roster = [{"id": "openai/whisper-large-v3", "enabled": True, "origin": "userAdded"}]
        stored = {
            "openRouterModelCatalog": {"t": "data", "v": base64.b64encode(json.dumps(catalog).encode()).decode()},
            "transcription.roster.v1": {"t": "data", "v": base64.b64encode(json.dumps(roster).encode()).decode()},
            "transcription.activeModelID": {"t": "string", "v": "openai/whisper-large-v3"},
            "transcriptionUploadConsentVersion": {"t": "int", "v": 2},
            "transcriptionVideoUploadConsentVersion": {"t": "int", "v": 2},
        }
        os.makedirs(os.path.dirname(d.preferences_path), mode=0o700, exist_ok=True)
        with open(d.preferences_path, "w") as file:
            json.dump(stored, file)

    def transcribe_with_stored_model(self, clip):
        """Stores a model in the catalog with both upload approvals, as the settings leave them,
        starts the app with the clip, picks Transcript and presses "Transcribe 1 file"."""
        d = self.desktop
        self.store_model_and_approvals()
        d.start_app(clip)
        self.row_named("talk")

        chip = wait_until("the Transcript chip enabled",
                          lambda: next((c for c in d.ui.find_all(role="check box", starts="Transcribe speech to text")
                                        if d.ui.enabled(c)), None))
        d.click(chip)
        transcribe = wait_until("Transcribe to be offered",
                                lambda: next((b for b in d.ui.find_all(role="push button", starts="Transcribe ")
                                              if d.ui.enabled(b)), None))
        self.assertEqual(d.ui.name(transcribe), "Transcribe 1 file")
        d.ui.press(transcribe)

    def test_AFirstTranscriptNeedsNoRestart(self):
        # Inside with_service_host.sh. A new user: no preferences, an empty keyring, a spoken clip.
        # In one launch the pre-flight leads through model, key and approval: each click says what
        # is missing and opens Settings, where it is given, and the next click sees it at once.
        if not os.environ.get("KESTROVA_SERVICE_HOST"):
            self.skipTest("runs inside tests/support/service_host/with_service_host.sh (root)")
        d = self.desktop
        d.start_keyring([])
        speech = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support", "speech")
        clip = os.path.join(d.videos, "talk.mp4")
        subprocess.run(["/usr/bin/python3", os.path.join(speech, "make_speech_clip.py"), clip, "--cache",
                        os.path.join(os.environ["KESTROVA_TEST_BUILD_DIR"], "tests", "media-cache")],
                       check=True, timeout=120)
        service_state = os.path.join(d.root, "service")
        os.makedirs(service_state)
        model = {"id": "microsoft/mai-transcribe-2", "name": "MAI-Transcribe 2",
                 "architecture": {"input_modalities": ["audio"], "output_modalities": ["transcription"]},
                 "pricing": {"audio": "0.000006"}}
        endpoints = {"data": {"id": model["id"], "architecture": model["architecture"],
                              "endpoints": [{"supported_parameters": ["language"]}]}}

        def chunk(start, seconds, words):
            # This model hears 30 s chunks of FLAC overlapping by 2 s and answers with timed words.
            timed = [{"word": w, "start": a, "end": b, "speaker": 0} for w, a, b in words]
            answer = {"text": " ".join(w for w, _, _ in words), "words": timed, "usage": {"seconds": seconds}}
            return {"body": json.dumps(answer), "media": {"codec": "flac", "sampleRate": 16000, "channels": 1,
                                                          "chunkStart": start, "chunkSeconds": seconds,
                                                          "duration": seconds}}
        with open(os.path.join(service_state, "scenario.json"), "w") as file:
            json.dump({"routes": {
                "GET /api/v1/models": [{"body": json.dumps({"data": [model]}), "repeat": True}],
                "GET /api/v1/models/microsoft/mai-transcribe-2/endpoints": [
                    {"body": json.dumps(endpoints), "repeat": True}],
                "POST /api/v1/audio/transcriptions": [
                    chunk(0, 30, [("Good", 2.0, 2.4), ("morning", 2.4, 2.9), ("Lanterns", 28.6, 29.4)]),
                    chunk(28, 30, [("Lanterns", 0.6, 1.4), ("Gulls", 28.6, 29.2)]),
                    chunk(56, 19, [("Gulls", 0.6, 1.2), ("Thank", 14.0, 14.3), ("you", 14.3, 14.6)])],
            }}, file)
        service = subprocess.Popen(["/usr/bin/python3", os.path.join(speech, "speech_service.py"), "--state", service_state,
                                    "--scenario", os.path.join(service_state, "scenario.json"), "--port", "443",
                                    "--host", os.environ["KESTROVA_SERVICE_HOST"],
                                    "--certificates", os.environ["KESTROVA_SERVICE_CERTIFICATES"]],
                                   stdout=subprocess.PIPE, text=True)
        self.addCleanup(service.wait)
        self.addCleanup(service.kill)
        self.addCleanup(service.stdout.close)
        self.assertEqual(service.stdout.readline().strip(), "READY port=443")
        self.assertFalse(os.path.exists(d.preferences_path))
        before = os.listdir(d.videos)
        d.start_app(clip)
        self.row_named("talk")
        main = d.ui.window("Kestrova")

        def notice(text):
            return d.ui.find("the notice " + text[:30], role="label", contains=text, root=main)

        def start():
            button = wait_until("the start button", lambda: next(
                (b for b in d.ui.find_all(role="push button", root=main)
                 if d.ui.enabled(b) and d.ui.name(b).startswith("Transcribe ")), None))
            self.assertEqual(d.ui.name(button), "Transcribe 1 file")
            d.click(button)

        # No model list yet: the chip says so and opens Settings, whose pane fetches the list.
        d.click(d.ui.find("the Transcript chip", role="check box", starts="Transcribe speech to text", root=main))
        notice("Review your transcription model in Settings \u25b8 Transcription.")
        window = d.window_of(d.app.pid, "^Settings$")
        d.move(window, 1100, 0)
        settings = d.ui.window("Settings")
        wait_until("Settings moved aside", lambda: d.ui.extents(settings)[0] >= 1100)
        d.ui.find("the fetched model", role="label", name="MAI-Transcribe 2 \u00b7 Microsoft", root=settings,
                  showing=False, seconds=30)

        # The list counts in the open window: the chip now chooses Transcript; the key is next.
        chip = wait_until("the Transcript chip usable", lambda: next(
            (c for c in d.ui.find_all(role="check box", starts="Transcribe speech to text", root=main)
             if "Settings" not in d.ui.name(c)), None))
        d.click(chip)
        wait_until("Transcript chosen", lambda: d.ui.checked(chip))
        start()
        notice("Transcription isn\u2019t set up yet. Add an OpenRouter API key in Settings \u25b8 Transcription.")

        field = d.ui.find("the key field", role="password text", name="API key", root=settings, showing=False)
        d.focus(window)
        d.click(field)
        xdotool("type", "--delay", "5", "sk-or-v1-first-run")
        d.ui.press(d.ui.find("Save Key", role="push button", name="Save Key", root=settings, showing=False))
        d.ui.find("the saved state", role="label", name="Key saved", root=settings, showing=False)

        start()
        notice("Transcription uploads aren\u2019t approved yet.")
        d.ui.press(d.ui.find("the upload notice button", role="push button", name="Review upload notice\u2026",
                             root=settings, showing=False))
        d.ui.press(d.ui.find("the approval", role="push button", name="Upload and Transcribe"))
        d.ui.find("the approval shown", role="label", name="Audio uploads approved", root=settings, showing=False)

        start()

        def requests():
            with open(os.path.join(service_state, "requests.jsonl")) as log:
                return [json.loads(line) for line in log]
        done = wait_until("the row to finish", lambda: next(
            (d.ui.name(r) for r in self.queue_rows()
             if "talk" in d.ui.name(r) and ("Transcribed" in d.ui.name(r) or "Failed" in d.ui.name(r))), None),
            seconds=180)
        d.screenshot(d.app_window, "first-transcript-done")
        self.assertIn("Transcribed", done, requests())
        self.assertEqual(self.new_files(d.videos, before), ["talk.transcript.txt"])
        with open(os.path.join(d.videos, "talk.transcript.txt")) as file:
            self.assertEqual(file.read(), "Good morning Lanterns\n\nGulls\n\nThank you")
        received = requests()
        uploads = [r for r in received if r["method"] == "POST"]
        self.assertEqual(len(uploads), 3, received)
        for upload in uploads:
            self.assertIsNone(upload["check"], upload)
            self.assertEqual(upload["authorization"], "Bearer sk-or-v1-first-run")
        # The preferences took what Settings stored, and never the key.
        stored = wait_until("the approval in the preferences", lambda: (lambda p: p if p.get(
            "transcriptionUploadConsentVersion", {}).get("v") == 2 else None)(d.preferences()))
        self.assertIn("openRouterModelCatalog", stored)
        self.assertNotIn("sk-or-v1-first-run", open(d.preferences_path).read())

    def test_AKeyringThatNeverAnswersFailsTheTranscriptAtOnce(self):
        # The session's Secret Service takes every call and answers none, as a hung keyring does;
        # a model and both approvals are stored. The click goes on to the queue, the run gives up
        # on the keyring, and the row fails with the keyring text within 5 s of the click, while
        # the window answers throughout. (Without any session bus the toolkit's accessibility is
        # off, so that variant is left to the keyring store's own tests.)
        d = self.desktop
        silent = subprocess.Popen(
            ["/usr/bin/python3", "-c",
             "import dbus, dbus.bus, signal, sys\n"
             "bus = dbus.bus.BusConnection(sys.argv[1])\n"
             "assert bus.request_name('org.freedesktop.secrets', dbus.bus.NAME_FLAG_DO_NOT_QUEUE) == 1\n"
             "print('READY', flush=True)\n"
             "signal.pause()\n", d.bus_address],
            stdout=subprocess.PIPE, text=True)
        self.addCleanup(silent.wait)
        self.addCleanup(silent.kill)
        self.addCleanup(silent.stdout.close)
        self.assertEqual(silent.stdout.readline().strip(), "READY")
        clip = generate_clip(os.path.join(d.videos, "talk.mp4"), seconds=2)
        before = os.listdir(d.videos)
        self.store_model_and_approvals()
        d.start_app(clip)
        self.row_named("talk")
        main = d.ui.window("Kestrova")
        chip = wait_until("the Transcript chip enabled",
                          lambda: next((c for c in d.ui.find_all(role="check box", starts="Transcribe speech to text",
                                                                 root=main) if d.ui.enabled(c)), None))
        d.click(chip)
        transcribe = wait_until("Transcribe to be offered",
                                lambda: next((b for b in d.ui.find_all(role="push button", starts="Transcribe ",
                                                                       root=main) if d.ui.enabled(b)), None))
        # Each probe is one call the app's GUI thread answers: its time is how long that thread was away.
        window = d.ui.window("Kestrova")
        slowest = 0.0
        d.click(transcribe)
        clicked = time.monotonic()
        failed = False
        while time.monotonic() - clicked < 5.0 and not failed:
            probe = time.monotonic()
            d.ui.extents(window)
            slowest = max(slowest, time.monotonic() - probe)
            failed = any("talk" in d.ui.name(r) and "Failed" in d.ui.name(r) for r in self.queue_rows())
        self.assertTrue(failed, "the row had not failed 5 s after the click")
        # A while longer: nothing left running may hold the window up either.
        until = time.monotonic() + 2.0
        while time.monotonic() < until:
            probe = time.monotonic()
            d.ui.extents(window)
            slowest = max(slowest, time.monotonic() - probe)
        # A keyring call on the GUI thread would hold it for the store's whole 4 s wait; half a
        # second leaves room for a machine busy with other work.
        self.assertLess(slowest, 0.5, "the GUI thread was away %.3f s" % slowest)

        row = next(r for r in self.queue_rows() if "talk" in d.ui.name(r))
        x, y, width, height = self.settled_extents(row)
        d.click_at(x + 45, y + 49)
        d.click_at(x + 140, y + 49)

        def clipboard():
            result = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=d.environment,
                                    capture_output=True, text=True, timeout=10)
            return result.stdout if "keyring" in result.stdout else None
        message = wait_until("the failure text on the clipboard", clipboard)
        d.screenshot(d.app_window, "keyring-never-answers")
        self.assertIn("The keyring couldn\u2019t be read, so the saved API key is unavailable right now.", message)
        self.assertEqual(self.new_files(d.videos, before), [])

    def test_AnUnreadableKeyringKeyFailsTheTranscriptBeforeUpload(self):
        # A model in the stored catalog and both upload approvals, as the settings leave them, and
        # a key item in the session's real keyring whose bytes are no usable text, so nothing can
        # ever be sent. The run reaches the pipeline, which reads the keyring itself and fails the
        # row before any upload.
        d = self.desktop
        self.store_unusable_key()
        clip = generate_clip(os.path.join(d.videos, "talk.mp4"), seconds=2)
        before = os.listdir(d.videos)
        self.transcribe_with_stored_model(clip)

        wait_until("the row to say it failed",
                   lambda: any("talk" in d.ui.name(r) and "Failed" in d.ui.name(r) for r in self.queue_rows()))
        # The failure text is painted under the row's "Error details" disclosure (left on the row's
        # second text line); its Copy button, right of the disclosure, puts it on the clipboard.
        row = next(r for r in self.queue_rows() if "talk" in d.ui.name(r))
        x, y, width, height = self.settled_extents(row)
        d.click_at(x + 45, y + 49)
        d.click_at(x + 140, y + 49)

        def clipboard():
            result = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=d.environment,
                                    capture_output=True, text=True, timeout=10)
            return result.stdout if "keyring" in result.stdout else None
        message = wait_until("the failure text on the clipboard", clipboard)
        d.screenshot(d.app_window, "transcript")
        self.assertIn("The keyring couldn\u2019t be read, so the saved API key is unavailable right now.", message)
        self.assertEqual(self.new_files(d.videos, before), [])
        work = os.path.join(d.home, ".cache", "kestrova", "work")
        self.assertEqual(os.listdir(work) if os.path.isdir(work) else [], [])

    def test_ChoosingAComputerSavesTheConversionOnItsShare(self):
        share = os.environ.get("KESTROVA_SHARE_FOLDER")
        if not share:
            self.skipTest("runs only beside the stand-in computer (tests/support/share_host/with_share_host.sh)")
        with open(os.environ["KESTROVA_SHARE_PASSWORD_FILE"]) as f:
            password = f.read().strip()
        d = self.desktop
        clip = generate_clip(os.path.join(d.videos, "trip.mp4"), seconds=2, size="320x240")
        d.start_app()
        window, settings = self.open_settings()
        d.click(d.ui.find("the custom folder mode", role="radio button", name="Custom folder…", root=settings))
        # Custom folder… asks for a folder at once; this user wants a computer instead.
        panel = d.window_of(d.app.pid, "^Choose a folder for converted videos$")
        d.focus(panel)
        d.key("Escape")
        wait_until("the folder panel closed", lambda: not d.windows_of_app("^Choose a folder for converted videos$"))
        d.click(d.ui.find("Choose Computer…", role="push button", name="Choose Computer…", root=settings))
        sheet_window = d.window_of(d.app.pid, "^Save to another computer$")
        sheet = d.ui.window("Save to another computer")
        computer = d.ui.find("the test computer in the sheet", role="list item", name="Kestrova Test Share",
                             root=sheet)
        d.screenshot(sheet_window, "computers")
        d.click(computer)

        # The share asks who signs in: the sheet's own form, the password masked.
        field = d.ui.find("the password field", role="password text", root=sheet)
        user = d.ui.find("the user name field", role="text", name="User name:", root=sheet)
        d.click(user)
        d.key("ctrl+a")
        xdotool("type", "--delay", "10", os.environ["KESTROVA_SHARE_USER"])
        d.click(field)
        xdotool("type", "--delay", "10", password)
        d.screenshot(sheet_window, "signing-in")
        d.key("Return")

        def chosen():
            entry = d.preferences().get("outputFolderPath", {})
            return entry.get("v") if "smb-share:server=kestrova-share.local,share=media" in str(entry.get("v")) else None
        # Signing in and mounting go through GVfs and Samba, slow when every core is busy.
        folder = wait_until("the share chosen as the output folder", chosen, seconds=240)
        self.assertTrue(folder.startswith(os.path.join(d.runtime, "gvfs")), folder)
        wait_until("the sheet closed", lambda: not d.windows_of_app("^Save to another computer$"))
        d.screenshot(window, "share-chosen")

        d.focus(d.app_window)
        d.drop([clip], self.drop_zone())
        self.row_named("trip")
        d.click(d.ui.find("the H.264 chip", role="check box", starts="H.264 compatible"))
        convert = wait_until("Convert to be offered",
                             lambda: next((b for b in d.ui.find_all(role="push button", starts="Convert ")
                                           if d.ui.enabled(b)), None))
        d.ui.press(convert)
        published = wait_until("the converted file on the other computer's share",
                               lambda: [f for f in os.listdir(share) if f.endswith(".mp4") and not f.startswith(".")
                                        and os.path.getsize(os.path.join(share, f)) > 0], seconds=120)
        self.assertEqual(published, ["trip-h264_crf33.mp4"])
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                                os.path.join(share, published[0])], capture_output=True, text=True, timeout=60)
        self.assertIn("h264", probe.stdout.split())
        self.assertEqual(sorted(os.listdir(share)), ["trip-h264_crf33.mp4"], "something was left on the share")
        d.screenshot(d.app_window, "saved-on-share")

    def test_FastCutOpensTheReviewAndExportPublishesTheCut(self):
        d = self.desktop
        clip = generate_clip(os.path.join(d.videos, "trip.mp4"), seconds=3, size="320x240")
        before = os.listdir(d.videos)
        d.start_app()
        d.drop([clip], self.drop_zone())
        self.row_named("trip")
        d.click(d.ui.find("the Fast cut chip", role="check box", starts="Fast cut"))
        d.click(wait_until("Convert to offer the review",
                           lambda: next((b for b in d.ui.find_all(role="push button", starts="Review Fast cut")
                                         if d.ui.enabled(b)), None)))
        export = wait_until("the review sheet's Export for the planned file",
                            lambda: next((b for b in d.ui.find_all(role="push button", name="Fast cut 1 ready file")
                                          if d.ui.enabled(b)), None), seconds=60)
        self.assertEqual(self.new_files(d.videos, before), [], "nothing is cut before the review is approved")
        d.screenshot(d.app_window, "fast_cut_review")
        d.click(export)
        published = wait_until("the cut next to the source",
                               lambda: [f for f in self.new_files(d.videos, before)
                                        if os.path.getsize(os.path.join(d.videos, f)) > 0
                                        and not f.startswith(".")], seconds=60)
        self.assertEqual(len(published), 1, published)
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                                os.path.join(d.videos, published[0])], capture_output=True, text=True, timeout=60)
        self.assertEqual(sorted(probe.stdout.split()), ["aac", "h264"])

    def test_TrimEditorAppliesTypedRangeAndTheConversionKeepsIt(self):
        d = self.desktop
        clip = generate_clip(os.path.join(d.videos, "interview.mp4"), seconds=6, size="160x120")
        before = os.listdir(d.videos)
        d.start_app()
        d.drop([clip], self.drop_zone())
        self.row_named("interview")

        # File trim… from the keyboard, the file typed into the panel: it is queued, so the editor
        # edits its row.
        d.focus(d.app_window)
        d.key("ctrl+shift+t")
        panel = d.window_of(d.app.pid, "^File trim$")
        d.focus(panel)
        wait_until("the file name typed", lambda: xdotool("type", "--delay", "5", clip).returncode == 0)
        d.key("Return")
        d.ui.find("the trim editor's Apply", role="push button", name="Apply", seconds=30)

        # Visual editing starts by itself on the picture; the switch leaves it for the fields.
        switch = wait_until("visual editing", lambda: next(
            (b for b in d.ui.find_all(role="push button", name="Switch to detailed editing\u2026")
             if d.ui.enabled(b)), None), seconds=30)
        d.screenshot(d.window_of(d.app.pid, "^File trim$"), "trim_editor_visual")
        d.ui.press(switch)
        d.ui.press(d.ui.find("the alert's discard", role="push button", name="Discard handle changes and switch"))
        wait_until("detailed editing", lambda: d.ui.find_all(role="push button", name="Select whole file"))
        batch = d.ui.find("the batch toggle", role="check box", name="Use batch trim")
        if d.ui.checked(batch):
            d.ui.press(batch)
        # The fields may lie below the column's visible part: the keyboard walks to each from the
        # batch toggle, the column scrolling along, and the click lands on it in sight.
        d.focus(d.window_of(d.app.pid, "^File trim$"))
        batch.queryComponent().grabFocus()
        wait_until("the batch toggle focused", lambda: d.ui.focused(batch))
        footer = d.ui.find("Select whole file", role="push button", name="Select whole file")
        for name, text in (("File trim start", "1"), ("File trim end", "4")):
            field = wait_until(name + " enabled", lambda: next(
                (f for f in d.ui.find_all(role="text", name=name) if d.ui.enabled(f)), None))
            d.key("Tab")
            wait_until(name + " focused from the keyboard", lambda: d.ui.focused(field), seconds=10)
            wait_until(name + " in sight", lambda: d.ui.extents(field)[1] + d.ui.extents(field)[3]
                       <= d.ui.extents(footer)[1])
            d.click(field)
            d.key("ctrl+a")
            xdotool("type", "--delay", "5", text)
        wait_until("3 seconds selected", lambda: d.ui.find_all(role="label", starts="3 seconds selected"))
        d.screenshot(d.window_of(d.app.pid, "^File trim$"), "trim_editor_detailed")
        apply = d.ui.find("Apply", role="push button", name="Apply")
        d.ui.press(apply)
        wait_until("the editor closed", lambda: not d.windows_of_app("^File trim$"))
        row = self.row_named("interview")
        self.assertIn("trim 1", d.ui.name(row))

        d.click(d.ui.find("the H.264 chip", role="check box", starts="H.264 compatible"))
        convert = wait_until("Convert to be offered",
                             lambda: next((b for b in d.ui.find_all(role="push button", starts="Convert ")
                                           if d.ui.enabled(b)), None))
        d.ui.press(convert)
        published = wait_until("the trimmed file next to the source",
                               lambda: [f for f in self.new_files(d.videos, before)
                                        if os.path.getsize(os.path.join(d.videos, f)) > 0
                                        and not f.startswith(".")], seconds=60)
        self.assertEqual(len(published), 1, published)
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                os.path.join(d.videos, published[0])], capture_output=True, text=True, timeout=60)
        self.assertAlmostEqual(float(probe.stdout), 3.0, delta=0.3)

    def test_FailedConversionIsRememberedInPreferences(self):
        d = self.desktop
        # A clip whose header promises pictures its data no longer holds: it probes as a video,
        # and ffmpeg fails on it.
        clip = generate_clip(os.path.join(d.videos, "broken.mp4"), seconds=4, size="320x240")
        with open(clip, "r+b") as file:
            data = bytearray(file.read())
            start = data.index(b"mdat") + 4
            data[start:] = bytes(len(data) - start)
            file.seek(0)
            file.write(data)
        d.start_app()
        d.drop([clip], self.drop_zone())
        self.row_named("broken")
        d.click(d.ui.find("the H.264 chip", role="check box", starts="H.264 compatible"))
        d.click(wait_until("Convert to be offered",
                           lambda: next((b for b in d.ui.find_all(role="push button", starts="Convert ")
                                         if d.ui.enabled(b)), None)))
        wait_until("the row to say it failed", lambda: any("Failed" in d.ui.name(r) or "failed" in d.ui.name(r)
                                                            for r in self.queue_rows()))
        entry = wait_until("recentEngineErrors in preferences.json", lambda: d.preferences().get("recentEngineErrors"))
        self.assertEqual(entry.get("t"), "array", entry)
        self.assertTrue(entry.get("v"), entry)
        self.assertIn("broken", str(entry["v"][-1]))
        d.screenshot(d.app_window, "failed")

    def test_EverySettingsTabOpens(self):
        d = self.desktop
        d.start_app()
        window, settings = self.open_settings()
        tab_list = d.ui.find("the Settings tabs", role="page tab list", root=settings)
        tabs = [t for t in (tab_list.getChildAtIndex(i) for i in range(tab_list.childCount))
                if d.ui.role(t) == "page tab"]
        names = [d.ui.name(t) for t in tabs]
        # The panes this build has, in their fixed order; Quick Actions is one of them.
        self.assertEqual(names, [t for t in SETTINGS_TABS if t in names])
        for expected in ("General", "Presets", "Quick Actions"):
            self.assertIn(expected, names)
        seen = {}
        for tab in reversed(tabs):
            name = d.ui.name(tab)
            d.click(tab)
            # Qt's tab bar tells the current tab by focus, not by a selected state.
            wait_until(name + " chosen", lambda: d.ui.checked(tab) or d.ui.focused(tab))
            # The pane below the tabs is the chosen one: what shows differs from every other tab's.
            shown = wait_until(name + "'s pane", lambda: frozenset(
                d.ui.name(n) for n in d.ui.find_all(root=settings) if d.ui.name(n)) - set(SETTINGS_TABS))
            self.assertNotIn(shown, seen.values(), name + " shows another tab's pane")
            seen[name] = shown
            d.screenshot(window, "tab-" + name.replace(" ", "-"))
        self.assertEqual(sorted(seen), sorted(names))

    def test_RecordingTabCopiesTheRecordingInstructions(self):
        d = self.desktop
        d.start_app()
        window, settings = self.open_settings()
        tab_list = d.ui.find("the Settings tabs", role="page tab list", root=settings)
        tab = next(t for t in (tab_list.getChildAtIndex(i) for i in range(tab_list.childCount))
                   if d.ui.name(t) == "Recording")
        d.click(tab)
        d.ui.find("the Recording pane's header", name="Your recording controls", root=settings)
        # The pane drives the app's recording session: its layout cards are live.
        card = d.ui.find("the Expanded card", name="Expanded toolbar layout", root=settings)
        self.assertTrue(d.ui.enabled(card))
        copy = d.ui.find("Copy recording instructions", role="push button", name="Copy recording instructions",
                         root=settings)
        self.assertTrue(d.ui.enabled(copy))
        # The pane scrolls: the wheel over it brings the button into its visible part.
        pane = d.ui.find("the Recording pane", name="Your recording controls", root=settings)
        x, y, _, _ = d.ui.extents(pane)
        d.click_at(x + 10, y + 10, button=5)
        self.assertEqual(xdotool("click", "--repeat", 9, 5).returncode, 0)
        _, window_y, _, window_height = d.ui.extents(settings)

        def copy_in_sight():
            _, top, _, height = d.ui.extents(copy)
            return top >= window_y and top + height <= window_y + window_height

        wait_until("the copy button in sight", copy_in_sight)
        d.click(copy)

        def clipboard():
            result = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=d.environment,
                                    capture_output=True, text=True, timeout=30)
            return result.stdout if result.returncode == 0 and result.stdout.startswith(
                "Record a screen with Kestrova\n\n1. ") else None
        instructions = wait_until("the instructions on the clipboard", clipboard)
        self.assertIn("(Ctrl+Shift+R)", instructions)
        self.assertIn("\n10. ", instructions)
        d.screenshot(window, "recording-tab")

    # --- screen recording ------------------------------------------------------------------------

    def open_recording_toolbar(self):
        d = self.desktop
        d.focus(d.app_window)
        # The shortcut counts only once the app has taken the focus in, which a busy machine
        # delays after the X server gave it.
        main = d.ui.window("Kestrova")
        wait_until("the main window active", lambda: d.ui.active(main))
        d.key("ctrl+shift+r")
        panel_window = d.window_of(d.app.pid, "^Kestrova Screen Recording$")
        return panel_window, d.ui.window("Kestrova Screen Recording")

    def start_take(self, panel, tile="Choose display to record", choice=None):
        """Chooses a source (the first the chooser offers, or the one whose name holds `choice`)
        and presses Record."""
        d = self.desktop
        record = d.ui.find("Record", role="push button", name="Record", root=panel)
        known = {d.ui.name(n) for n in d.ui.find_all(role="push button")}
        d.ui.press(d.ui.find("the source tile", name=tile, root=panel))
        offered = wait_until("a choice in the source chooser", lambda: next(
            (n for n in d.ui.find_all(role="push button")
             if d.ui.name(n) and d.ui.name(n) not in known | {"Cancel"}
             and (choice is None or choice in d.ui.name(n))), None))
        if choice is not None:
            d.screenshot(d.app_window, "source-chooser")
        d.ui.press(offered)
        wait_until("Record enabled for the source", lambda: d.ui.enabled(record))
        d.ui.press(record)

    def wait_recorded(self, panel_window, panel, seconds):
        d = self.desktop

        def recorded():
            # The label's description carries the time as read aloud: "00:00:02". Found afresh
            # each time, so no cached description is read.
            labels = d.ui.find_all(name="Recorded time", root=panel)
            parts = labels[0].description.strip().split(":") if len(labels) == 1 else []
            return int(parts[-1]) + 60 * int(parts[-2]) if len(parts) >= 2 and all(
                p.isdigit() for p in parts) else -1
        try:
            wait_until("%d seconds recorded" % seconds, lambda: recorded() >= seconds, 60)
        except Exception:
            d.screenshot(panel_window, "toolbar-not-recording")
            raise

    def record(self, panel_window, panel, seconds, **source):
        """Starts a take of the source (see start_take) and waits until it has run `seconds`."""
        self.start_take(panel, **source)
        self.wait_recorded(panel_window, panel, seconds)

    def stop_and_publish(self, panel):
        """Presses Stop; the one published recording."""
        d = self.desktop
        d.ui.press(d.ui.find("Stop", role="push button", name="Stop recording", root=panel))
        return self.wait_recordings(1)[0]

    def recordings(self):
        folder = os.path.join(self.desktop.videos, "Kestrova Recordings")
        if not os.path.isdir(folder):
            return []
        return sorted(os.path.join(folder, n) for n in os.listdir(folder)
                      if n.endswith(".mp4") and not n.startswith("."))

    def wait_recordings(self, count):
        return wait_until("%d published in Kestrova Recordings" % count,
                          lambda: (lambda found: found if len(found) == count else None)(self.recordings()), 120)

    def recording_error(self, panel):
        labels = self.desktop.ui.find_all(name="Recording error", root=panel, showing=False)
        return labels[0].description if len(labels) == 1 else ""

    def wait_recording_error(self, panel, expected):
        """Waits for the panel to give `expected` as the take's reason; a timeout names what it gave."""
        shown = []
        try:
            wait_until("the reason shown", lambda: shown.append(self.recording_error(panel)) or shown[-1] == expected)
        except Timeout:
            raise Timeout("gave up waiting for the reason %r; the panel gave %r" % (expected, shown[-1])) from None

    @staticmethod
    def stream_seconds(path):
        """Seconds of each stream kind in a media file: {"video": 3.0, "audio": 3.0}."""
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,duration",
                                "-of", "json", path], capture_output=True, text=True, timeout=60)
        assert probe.returncode == 0, probe.stderr
        return {s["codec_type"]: float(s.get("duration", 0)) for s in json.loads(probe.stdout)["streams"]}

    def use_recording_home(self):
        # Takes are kept only below folders no other user may write; /tmp is one, and a checkout
        # may lie below it.
        self.desktop.use_home_under(safe_base())

    def test_RecordScreenSavesATakeOfTheDisplay(self):
        d = self.desktop
        self.use_recording_home()
        # This session has no sound server; system audio and the microphone start off, so the
        # take is the picture alone.
        d.environment.pop("PULSE_SERVER", None)
        d.start_app()
        panel_window, panel = self.open_recording_toolbar()
        record = d.ui.find("Record", role="push button", name="Record", root=panel)
        self.assertFalse(d.ui.enabled(record), "Record is offered before a source is chosen")
        # Before Record, both audio controls say why they are off limits.
        why = "Sound cannot be recorded: no sound server (PipeWire or PulseAudio) is running."

        def says_why(name, **criteria):
            # Found afresh each time, so no cached description is read.
            found = d.ui.find_all(name=name, root=panel, **criteria)
            return len(found) == 1 and found[0].description.endswith(why) and not d.ui.enabled(found[0])
        wait_until("the switch to say why", lambda: says_why("System audio", role="check box"))
        wait_until("the menu to say why", lambda: says_why("Microphone"))
        d.screenshot(panel_window, "toolbar-without-sound-server")
        self.record(panel_window, panel, 2)
        d.screenshot(panel_window, "toolbar-recording")
        recording = self.stop_and_publish(panel)
        self.assertGreaterEqual(self.stream_seconds(recording)["video"], 1.5)
        d.screenshot(panel_window, "toolbar-saved")

    @staticmethod
    def colour_at(path, seconds, x_share, y_share):
        """(r, g, b) of the frame `seconds` into a video at a point given as shares of its size."""
        probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                "stream=width,height", "-of", "json", path], capture_output=True, text=True, timeout=60)
        stream = json.loads(probe.stdout)["streams"][0]
        x = int(stream["width"] * x_share) // 2 * 2
        y = int(stream["height"] * y_share) // 2 * 2
        frame = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-ss", str(seconds), "-i", "file:" + path,
                                "-frames:v", "1", "-vf", "crop=2:2:%d:%d" % (x, y), "-f", "rawvideo", "-pix_fmt",
                                "rgb24", "-"], capture_output=True, timeout=60)
        assert frame.returncode == 0 and len(frame.stdout) >= 3, frame.stderr
        return tuple(frame.stdout[:3])

    def assertColour(self, got, hex_colour):
        want = tuple(int(hex_colour[i:i + 2], 16) for i in (0, 2, 4))
        self.assertTrue(all(abs(a - b) <= 12 for a, b in zip(got, want)), "%s is not %s" % (got, want))

    def test_RecordScreenOnAWaylandSessionRecordsTheSharedScreen(self):
        if os.environ.get("KESTROVA_WAYLAND_HOST") != "1":
            self.skipTest("runs inside tests/support/wayland_host/with_wayland_host.sh")
        d = self.desktop
        self.use_recording_home()
        left, right = d.share_a_wayland_screen()
        d.start_app()
        # The portal layer is linked in: the app loads PipeWire's library.
        with open("/proc/%d/maps" % d.app.pid) as maps:
            self.assertIn("libpipewire-0.3", maps.read())
        # Record Screen… in the main window's toolbar.
        d.ui.press(d.ui.find("Record Screen\u2026", name="Record Screen\u2026", root=d.ui.window("Kestrova")))
        panel_window = d.window_of(d.app.pid, "^Kestrova Screen Recording$")
        panel = d.ui.window("Kestrova Screen Recording")

        # The chooser offers what the desktop shared and says how this desktop records.
        record = d.ui.find("Record", role="push button", name="Record", root=panel)
        known = {d.ui.name(n) for n in d.ui.find_all(role="push button")}
        d.ui.press(d.ui.find("the source tile", name="Choose display to record", root=panel))
        d.ui.find("the portal's description",
                  name="Records the display you share in the desktop's dialog. "
                       "Kestrova's capture controls are recorded too.")
        shared = wait_until("the shared display in the chooser", lambda: next(
            (n for n in d.ui.find_all(role="push button") if d.ui.name(n) and d.ui.name(n) not in known | {"Cancel"}),
            None))
        d.screenshot(d.app_window, "wayland-source-chooser")
        d.ui.press(shared)
        wait_until("Record enabled for the shared display", lambda: d.ui.enabled(record))
        d.ui.press(record)
        self.wait_recorded(panel_window, panel, 1)
        recording = self.stop_and_publish(panel)
        self.assertGreaterEqual(self.stream_seconds(recording)["video"], 0.8)
        # The stand-in's two halves, each where it lies on the shared screen.
        self.assertColour(self.colour_at(recording, 0.5, 0.25, 0.5), left)
        self.assertColour(self.colour_at(recording, 0.5, 0.75, 0.5), right)
        # Asked once, for a monitor, with a grant to keep for the next launch.
        selections = d.screen_selections()
        self.assertEqual(len(selections), 1, selections)
        self.assertEqual(selections[0].get("types"), 1)
        self.assertEqual(selections[0].get("persist_mode"), 2)

    def offered_pause(self, panel):
        """The toolbar's Pause button once it can be pressed."""
        ui = self.desktop.ui
        return wait_until("Pause offered", lambda: next(
            (b for b in ui.find_all(role="push button", name="Pause recording", root=panel) if ui.enabled(b)), None))

    def keep_to_cores(self, count):
        """Confines this test and what it starts from now on (the app, its encoders, CPU hogs)
        to `count` of the cores it may use, so a load made on them reaches only those: ctest
        counts them as the case's (its PROCESSORS)."""
        cores = sorted(os.sched_getaffinity(0))
        os.sched_setaffinity(0, cores[-count:])

    def busy_cores(self, seconds):
        """Keeps every core this test may use busy with CPU-bound work, as a build does, for at
        most `seconds` (stress-ng stops itself then); stopped at the end of the test."""
        count = len(os.sched_getaffinity(0))
        hogs = subprocess.Popen(["stress-ng", "--cpu", str(count), "--cpu-method", "matrixprod",
                                 "--timeout", "%ds" % seconds, "--quiet"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def stop():
            hogs.terminate()
            try:
                hogs.wait(timeout=30)
            except subprocess.TimeoutExpired:
                hogs.kill()
                hogs.wait()
        self.addCleanup(stop)
        wait_until("%d CPU hogs running" % count, lambda: len(descendants(hogs.pid)) >= count)

    def test_ATakeOnABusyComputerIsSaved(self):
        d = self.desktop
        self.use_recording_home()
        # A computer of four cores, each kept busy below: each of the app's threads gets less of
        # a core than with a hog on every core of a larger machine, and the suite runs on beside.
        self.keep_to_cores(4)
        d.start_app()
        panel_window, panel = self.open_recording_toolbar()
        self.busy_cores(240)
        self.record(panel_window, panel, 10)
        self.assertEqual(self.recording_error(panel), "")
        recording = self.stop_and_publish(panel)
        d.screenshot(panel_window, "toolbar-saved-on-a-busy-computer")
        self.assertEqual(self.recording_error(panel), "")
        self.assertGreaterEqual(self.stream_seconds(recording)["video"], 9.5)

    def test_ARecordingWithSystemAudioIsHandedToTheQueueAndConverted(self):
        d = self.desktop
        self.use_recording_home()
        d.start_sound_server()
        d.start_app()
        panel_window, panel = self.open_recording_toolbar()
        system = d.ui.find("the system audio switch", name="System audio", role="check box", root=panel)
        if not d.ui.checked(system):
            d.ui.press(system)
        wait_until("system audio on", lambda: d.ui.checked(system))
        self.record(panel_window, panel, 3)
        recording = self.stop_and_publish(panel)
        d.screenshot(panel_window, "toolbar-saved-with-audio")
        taken = self.stream_seconds(recording)
        self.assertEqual(set(taken), {"video", "audio"})
        # At least the three seconds waited for; how much more depends on how fast the app stops.
        for kind, length in taken.items():
            self.assertGreaterEqual(length, 2.5, "the take's %s lasts %.2f s" % (kind, length))

        # Handed to the queue: the recording waits there with H.264 selected for it.
        d.ui.press(d.ui.find("the hand-off", role="push button", name="Convert\u2026", root=panel))
        convert = wait_until("Convert to be offered",
                             lambda: next((b for b in d.ui.find_all(role="push button", starts="Convert ")
                                           if d.ui.enabled(b)), None))
        self.assertIn("H.264", d.ui.name(convert))
        d.screenshot(d.app_window, "recording-handed-to-the-queue")
        d.ui.press(convert)
        # Saved in the recording's folder, beside it.
        converted = [p for p in self.wait_recordings(2) if p != recording][0]
        seconds = self.stream_seconds(converted)
        self.assertEqual(set(seconds), {"video", "audio"})
        # The whole take, no more: each stream as long as the take's own, within what re-encoding
        # moves a track's end (a couple of sound frames; a few pictures, which seen 0.03–0.08 s).
        for kind, length in seconds.items():
            self.assertAlmostEqual(length, taken[kind], delta={"audio": 0.05, "video": 0.2}[kind],
                                   msg="%s lasts %.2f s, the take's %.2f s" % (kind, length, taken[kind]))

    def test_AKilledAppsPausedTakeIsRecoveredOnTheNextLaunch(self):
        d = self.desktop
        self.use_recording_home()
        d.start_app()
        panel_window, panel = self.open_recording_toolbar()
        self.record(panel_window, panel, 1)
        d.ui.press(self.offered_pause(panel))
        resume = d.ui.find("Resume", role="push button", name="Resume recording", root=panel)
        wait_until("Resume offered", lambda: d.ui.enabled(resume))
        d.ui.press(resume)
        self.wait_recorded(panel_window, panel, 2)
        # Pause comes back once the resumed part records, which on a busy machine may be after
        # the clock shows the seconds of both parts.
        d.ui.press(self.offered_pause(panel))
        resume = d.ui.find("Resume", role="push button", name="Resume recording", root=panel)
        wait_until("paused again", lambda: d.ui.enabled(resume))

        # Killed outright: its encoders still finish the parts they were given.
        encoders = descendants(d.app.pid)
        d.app.kill()
        d.app.wait(timeout=30)
        wait_until("the encoders to finish", lambda: not any(alive(p) for p in encoders), 60)
        self.assertEqual(self.recordings(), [])

        d.start_app()
        panel_window, panel = self.open_recording_toolbar()
        unfinished = d.ui.find("the unfinished takes", starts="Unfinished recordings (1)", root=panel)
        d.screenshot(panel_window, "toolbar-unfinished-take")
        # The menu's one take, chosen from the keyboard once the click has opened it.
        d.click(unfinished)
        # Its menu is a popup outside the tree a walk reaches; the button stays down while it is open.
        wait_until("the menu open", lambda: d.ui.pressed(unfinished))
        d.key("Down")
        d.key("Return")
        summary = d.ui.find("the recovery summary", name="Recovery summary", root=panel, showing=False)
        try:
            wait_until("the recovery summary", lambda: summary.description == "Recovered recording from 2 saved parts.")
        except Timeout:
            d.screenshot(panel_window, "toolbar-not-recovered")
            # The kept parts, to see why they did not join.
            kept = os.path.join(ARTIFACTS_DIR, d.name + "-parts")
            for folder, _, names in os.walk(d.home):
                for name in names:
                    if re.fullmatch(r"segment-\d{5}\.mp4|take\.json", name):
                        os.makedirs(kept, exist_ok=True)
                        shutil.copyfile(os.path.join(folder, name), os.path.join(kept, name))
            raise Timeout("gave up waiting for the recovery summary: it read %r, the take's reason %r"
                          % (summary.description, self.recording_error(panel))) from None
        recording = self.wait_recordings(1)[0]
        self.assertGreaterEqual(self.stream_seconds(recording)["video"], 1.5)
        d.screenshot(panel_window, "toolbar-recovered")

    def test_CopyDiagnosticsDuringAPausedTakeDefersTheAccessorySearch(self):
        d = self.desktop
        self.use_recording_home()
        d.start_app()
        panel_window, panel = self.open_recording_toolbar()
        # Paused as soon as it records: only the paused take matters here.
        self.start_take(panel)
        d.ui.press(self.offered_pause(panel))
        resume = d.ui.find("Resume", role="push button", name="Resume recording", root=panel)
        wait_until("paused", lambda: d.ui.enabled(resume))

        window, settings = self.open_settings()
        tab_list = d.ui.find("the Settings tabs", role="page tab list", root=settings)
        about = next(t for t in (tab_list.getChildAtIndex(i) for i in range(tab_list.childCount))
                     if d.ui.name(t) == "About")
        # Pressed as a screen reader does: the Settings window stands partly off this screen.
        d.ui.press(about)
        d.ui.press(d.ui.find("Copy Diagnostics", role="push button", name="Copy Diagnostics", root=settings,
                             showing=False))

        def clipboard():
            result = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=d.environment,
                                    capture_output=True, text=True, timeout=30)
            return result.stdout if result.returncode == 0 and result.stdout.startswith("Kestrova Diagnostics\n") else None
        report = wait_until("the report on the clipboard", clipboard)
        with open(os.path.join(ARTIFACTS_DIR, d.name + ".report.txt"), "w") as file:
            file.write(report)
        # The paused take's buses are left alone: the search waits for the take to end.
        self.assertIn("Recording displays\n----\n", report)
        self.assertIn("\nThunderbolt/USB4 discovery deferred or not requested. Copy again after recording finishes.\n",
                      report)
        self.assertNotIn("Attached Thunderbolt/USB4 accessories at report time\n", report)
        d.screenshot(window, "about-diagnostics-during-a-paused-take")

        # Once the take is saved, a new copy searches.
        d.ui.press(d.ui.find("Stop", role="push button", name="Stop recording", root=panel))
        self.wait_recordings(1)
        d.ui.press(d.ui.find("Copy Diagnostics again", role="push button", name="Copied to Clipboard", root=settings,
                             showing=False))
        wait_until("a report with the search's section", lambda: "Attached Thunderbolt/USB4 accessories at report "
                   "time\n----\n" in (clipboard() or ""))

    def test_SleepStopsAndSavesTheTake(self):
        d = self.desktop
        self.use_recording_home()
        d.start_logind()
        d.start_app()
        panel_window, panel = self.open_recording_toolbar()
        self.start_take(panel)
        # A running take delays sleep until it is saved.
        wait_until("the take's delay lock on sleep", lambda: d.sleep_inhibitors())
        self.wait_recorded(panel_window, panel, 1)
        d.announce_sleep()
        recording = self.wait_recordings(1)[0]
        self.assertGreaterEqual(self.stream_seconds(recording)["video"], 0.5)
        self.wait_recording_error(panel, "The computer is going to sleep.")
        wait_until("the delay lock let go", lambda: not d.sleep_inhibitors())

    def test_TheRecordedAppQuittingStopsAndSavesTheTake(self):
        d = self.desktop
        self.use_recording_home()
        d.start_app()
        # Kept on this smaller screen, where the chooser offers it. Its window stays after the
        # kill: were it to close at once, its closing and the app's end would race to name the
        # reason, and either is true.
        d.move(d.other_window("kestrova-recorded-app", held=True), 40, 40)
        recorded_app = d._helpers[-1]
        panel_window, panel = self.open_recording_toolbar()
        self.record(panel_window, panel, 1, tile="Choose window to record", choice="kestrova-recorded-app")
        recorded_app.kill()
        self.wait_recordings(1)
        self.wait_recording_error(panel, "The selected app quit.")

    def test_QuittingDuringATakeSavesItFirst(self):
        d = self.desktop
        self.use_recording_home()
        d.start_app()
        panel_window, panel = self.open_recording_toolbar()
        self.record(panel_window, panel, 1)
        d.focus(d.app_window)
        d.key("ctrl+q")
        d.ui.press(d.ui.find("the quit answer", role="push button", name="Stop, Save and Quit", root=panel))
        self.assertEqual(d.app.wait(timeout=90), 0)
        self.wait_recordings(1)

        # SIGTERM asks nobody, and the take is still saved first.
        d.start_app()
        panel_window, panel = self.open_recording_toolbar()
        self.record(panel_window, panel, 1)
        d.app.send_signal(signal.SIGTERM)
        self.assertEqual(d.app.wait(timeout=90), 0)
        self.wait_recordings(2)

    def test_ACrashIsKeptAndShownInTheAboutPane(self):
        d = self.desktop
        # The user has agreed to keep crash reports.
        os.makedirs(os.path.dirname(d.preferences_path), mode=0o700, exist_ok=True)
        with open(d.preferences_path, "w") as file:
            json.dump({"diagnosticsConsent": {"t": "bool", "v": True}}, file)
        crashed = d.start_app()
        reports = os.path.join(d.home, ".local", "share", "kestrova", "Diagnostics")
        # The launch has registered the handler once its private folder exists.
        wait_until("the pending folder", lambda: os.path.isdir(os.path.join(reports, ".pending")))
        with open("/proc/%d/maps" % crashed.pid) as maps:
            sanitized = "libasan" in maps.read()
        os.kill(crashed.pid, signal.SIGSEGV)
        # Our handler records the crash and hands the signal on; in a build with AddressSanitizer
        # its handler is the one behind ours, and it ends the process with its own status.
        self.assertEqual(crashed.wait(timeout=30), 1 if sanitized else -signal.SIGSEGV)
        pending = os.listdir(os.path.join(reports, ".pending"))
        self.assertEqual(len([n for n in pending if n.endswith("-crash.json")]), 1, pending)
        # A busy machine may also stall the launch past the hang watch's threshold; that run's
        # hang records go into the same report.
        self.assertEqual([n for n in pending if not re.search(r"-crash\.json$|-hang-\d+\.json$", n)], [], pending)

        # The next start delivers it, and Help ▸ About Kestrova shows it.
        d.start_app()
        stored = wait_until("a stored report", lambda: [n for n in os.listdir(reports) if n.endswith(".json")])
        self.assertRegex(stored[0], r"^diagnostic-\d{8}-\d{6}-crash(-hang)?-[0-9A-F]{8}\.json$")
        d.focus(d.app_window)
        d.key("alt+h")
        d.click(d.ui.find("About Kestrova", role="menu item", name="About Kestrova"))
        window = d.window_of(d.app.pid, "^Settings$")
        settings = d.ui.window("Settings")
        d.move(window, 1100, 0)
        wait_until("Settings moved aside", lambda: d.ui.extents(settings)[0] >= 1100)
        d.ui.find("the count of stored reports", name="1 report stored locally.", root=settings)
        consent = d.ui.find("the consent switch", role="check box", starts="Collect crash reports", root=settings)
        self.assertTrue(d.ui.checked(consent))
        d.ui.find("the licence picker", role="combo box", root=settings)
        d.screenshot(window, "about")

    def test_InstallPutsTheCommandOnANewLoginShellsPath(self):
        d = self.desktop
        d.start_app()
        d.focus(d.app_window)
        d.key("alt+h")
        d.click(d.ui.find("About Kestrova", role="menu item", name="About Kestrova"))
        window = d.window_of(d.app.pid, "^Settings$")
        settings = d.ui.window("Settings")
        d.move(window, 1100, 0)
        wait_until("Settings moved aside", lambda: d.ui.extents(settings)[0] >= 1100)
        d.ui.find("the tool's state", starts="Puts the kestrova command on your PATH", root=settings)
        d.ui.find("the all-users button", role="push button", name="Install for all users\u2026", root=settings)
        d.screenshot(window, "cli-not-installed")
        d.click(d.ui.find("the Install button", role="push button", name="Install", root=settings))
        d.ui.find("the confirmation", name="Installed", root=settings)
        d.ui.find("the installed state", name="Installed at ~/.local/bin/kestrova.", root=settings)
        d.screenshot(window, "cli-installed")

        link = os.path.join(d.home, ".local", "bin", "kestrova")
        self.assertEqual(os.readlink(link), os.path.realpath(os.path.join(PREFIX, "libexec", "kestrova", "kestrova")))
        # A new login shell of this account, with nothing of this process's PATH, finds and runs it.
        shell = subprocess.run(["/bin/bash", "-lc", "command -v kestrova && kestrova presets"],
                               env={"HOME": d.home, "XDG_CONFIG_HOME": d.config, "PATH": "/usr/bin:/bin"},
                               capture_output=True, text=True, timeout=60)
        self.assertEqual(shell.returncode, 0, shell.stderr)
        lines = shell.stdout.splitlines()
        self.assertEqual(lines[0], link)
        self.assertIn("\t", lines[1])

    def test_InterfaceScaleChangesLiveBothWays(self):
        d = self.desktop
        d.start_app()
        main = d.app_window
        zone = self.drop_zone()
        _, _, _, base_height = d.ui.extents(d.ui.find("a chip", role="check box", starts="H.264 compatible"))
        d.screenshot(main, "scale-1.0-before")
        self.assert_chips_shown_whole()
        _, settings = self.open_settings()
        d.click(d.ui.find_all(role="page tab", name="General", root=settings)[0])
        heights = {}
        # Huge is chosen as a screen reader does, through its accessible action; the others by mouse.
        for label, factor, choose in (("Large (150%)", 1.5, d.click), ("Huge (200%)", 2.0, d.ui.press),
                                      ("Default", 1.0, d.click)):
            choose(d.ui.find(label, role="radio button", name=label, root=settings))
            wait_until("uiScale %s stored" % factor,
                       lambda: d.preferences().get("uiScale", {}).get("v") == factor)
            chip = d.ui.find("a chip", role="check box", starts="H.264 compatible")
            expected = round(base_height * factor)
            # The window follows at once: the chip's text grows with the factor.
            heights[factor] = wait_until("the chip at %s" % factor, lambda: (
                lambda h: h if abs(h - expected) <= max(4, expected // 5) else None)(d.ui.extents(chip)[3]))
            d.screenshot(main, "scale-%s" % factor)
            self.assert_chips_shown_whole()
        self.assertLess(heights[1.5], heights[2.0])
        self.assertEqual(heights[1.0], base_height, "back at Default the window is as it started")
        self.assertTrue(d.ui.showing(zone))

    def test_LargeDropAsksFirstAndAddsAll(self):
        d = self.desktop
        clip = generate_clip(os.path.join(d.videos, "clip 000.mp4"))
        files = [clip]
        for n in range(1, 502):
            files.append(os.path.join(d.videos, "clip %03d.mp4" % n))
            shutil.copyfile(clip, files[-1])
        d.start_app()
        d.drop([clip], self.drop_zone())
        self.row_named("clip 000")
        d.drop(files, self.drop_zone())
        # More than 500 new videos: the app asks first, counting the one it already holds apart.
        confirm = d.ui.find("the confirm button", role="push button", name="Add 501 Videos")
        d.ui.find("the question", contains="501 videos found (1 duplicate skipped). Add all to the queue?")
        d.ui.find("Cancel", role="push button", name="Cancel")
        self.assertEqual(len(self.queue_rows()), 1, "nothing is added before the answer")
        d.click(confirm)
        wait_until("502 rows: the staged one and the 501 added", lambda: len(self.queue_rows()) == 502)
        self.assertFalse(d.ui.find_all(role="push button", name="Add 501 Videos"), "the question is gone")
        d.screenshot(d.app_window, "502-rows")

    def test_CustomPresetChipJoinsTheOthers(self):
        d = self.desktop
        d.start_app()
        before = [d.ui.name(c) for c in self.chips()]
        self.assertGreaterEqual(len(before), 9)
        window, settings = self.open_settings()
        d.click(d.ui.find_all(role="page tab", name="Presets", root=settings)[0])
        d.click(d.ui.find("Add custom preset", role="push button", name="Add custom preset", root=settings))
        wait_until("the custom preset stored", lambda: d.preferences().get("customPresets"))
        d.screenshot(window, "new-preset")
        after = wait_until("one chip more", lambda: (
            lambda names: names if len(names) == len(before) + 1 else None)([d.ui.name(c) for c in self.chips()]))
        for name in before:
            self.assertIn(name, after)
        self.assertIsNone(self.chip_cut_off())
        d.screenshot(d.app_window, "custom-chip")

    def test_KeyboardReachesEveryControl(self):
        d = self.desktop
        clips = [generate_clip(os.path.join(d.videos, "keys %d.mp4" % n)) for n in (1, 2, 3)]
        d.start_app()
        d.drop(clips, self.drop_zone())
        for n in (1, 2, 3):
            self.row_named("keys %d" % n)
        d.click(d.ui.find("the H.264 chip", role="check box", starts="H.264 compatible"))
        d.focus(d.app_window)
        # Who gains the focus, as a screen reader that speaks focus changes hears it.
        focus_changes = d.ui.listen("object:state-changed:focused")
        self.addCleanup(d.ui.stop_listening)

        # Tab walks every enabled control of the window, once around.
        reached = []
        now = wait_until("a focused control", self.focus_place)
        for _ in range(120):
            now = self.press_and_follow("Tab", now)
            reached.append(now[:2])
        names = {name for _, name in reached}
        for button in d.ui.find_all(role="push button", root=d.ui.find("the toolbar", role="tool bar")):
            if d.ui.enabled(button) and d.ui.name(button):
                self.assertIn(d.ui.name(button), names)
        for chip in self.chips():
            if d.ui.enabled(chip):
                self.assertIn(d.ui.name(chip), names)
        self.assertTrue(any(n.startswith("Convert ") for n in names), names)
        self.assertIn(("list", "Queue"), reached)

        def focus_gained(wanted=lambda role, name: True):
            """Whether a control that wanted(role, name) accepts was heard gaining the focus."""
            d.ui.heard()
            return any(wanted(role, name) for role, name in focus_changes)
        # The app tells a screen reader of the focus as it moves (it learns of the listener in its
        # own time: by now it has).
        wait_until("a focus change heard", focus_gained)
        del focus_changes[:]

        # Inside the list Tab steps through the row's buttons; the list says which one has
        # the focus, and Space presses it (Return belongs to a window's default button).
        queue = d.ui.find("the queue", role="list", name="Queue")
        now = self.move_focus_to_queue("Tab")
        d.key("Home")
        for _ in range(6):
            now = self.press_and_follow("Tab", now)
            if now[:2] != ("list", "Queue") or (now[3] or "").startswith("Remove"):
                break
        self.assertTrue(queue.description.startswith("Remove"), now)
        # The button itself says it has the focus, as any other control does, so a reader that
        # follows the focus names it.
        try:
            wait_until("the row's Remove button to gain the focus",
                       lambda: focus_gained(lambda role, name: (role, name) == ("push button", "Remove")))
        except AssertionError:
            self.fail("a screen reader heard focus changes only of %r" % focus_changes[-6:])
        remove = next(b for b in d.ui.children(self.queue_rows()[0]) if d.ui.name(b) == "Remove")
        self.assertTrue(d.ui.focused(remove), "the Remove button the keyboard stands on reads as not focused")
        d.ui.stop_listening()
        d.key("Return")
        d.key("space")
        wait_until("the first row removed by Space, not Return", lambda: len(self.queue_rows()) == 2)
        # Delete removes the selected row.
        self.move_focus_to_queue("shift+Tab")
        d.key("Home", "Delete")
        wait_until("a row removed by Delete", lambda: len(self.queue_rows()) == 1)

        # Ctrl+O opens the Add Videos panel; Escape closes it.
        d.key("ctrl+o")
        d.window_of(d.app.pid, "^Add Videos$")
        d.key("Escape")
        wait_until("the panel closed", lambda: not d.windows_of_app("^Add Videos$"))

        # Each menu opens from the keyboard with its commands.
        for menu, item in (("alt+f", "Add Videos\u2026"), ("alt+e", "Settings\u2026"), ("alt+h", "About Kestrova")):
            d.focus(d.app_window)
            d.key(menu)
            d.ui.find(item, role="menu item", name=item)
            d.key("Escape")

    # --- as a screen reader uses the app (AT-SPI only: no pointer, no keys) ------------------------

    def wait_read(self, what, probe, seconds=WAIT):
        """What probe finds once it finds it; when it never does, the test fails with what it
        last read (probe returns (found, what it read))."""
        last = [None]

        def found():
            value, last[0] = probe()
            return value
        try:
            return wait_until(what, found, seconds)
        except AssertionError:
            self.fail("%s: a screen reader reads %r" % (what, last[0]))

    def read_value(self, node, what):
        value = self.desktop.ui.value(node)
        self.assertIsNotNone(value, "%s offers no value to a screen reader (actions %r)"
                             % (what, self.desktop.ui.actions(node)))
        return value

    def test_ScreenReadersPressTheQueueRowsButtonsAndMoveTheTrimHandles(self):
        d = self.desktop
        clip = generate_clip(os.path.join(d.videos, "spoken.mp4"), seconds=4, size="160x120")
        d.start_app()
        ui = d.ui
        d.drop([clip], self.drop_zone())
        row = self.row_named("spoken")

        # The row's buttons are children of its list item, each named, each with a Press.
        def row_buttons():
            buttons = ui.children(row)
            read = [(ui.role(b), ui.name(b), ui.actions(b)) for b in buttons]
            names = [name for _, name, _ in read]
            return (buttons if "File trim\u2026" in names and "Remove" in names else None), read
        buttons = self.wait_read("the staged row's File trim\u2026 and Remove as its children", row_buttons)
        for button in buttons:
            self.assertEqual(ui.role(button), "push button", ui.name(button))
            self.assertTrue(ui.name(button), "a row button without a name")
            if ui.enabled(button):
                self.assertIn("Press", ui.actions(button), ui.name(button))
        named = {ui.name(b): b for b in buttons}

        # File trim… opens the editor for the row; its handles are sliders with the handle's time.
        ui.act(named["File trim\u2026"], "Press")
        d.window_of(d.app.pid, "^File trim$")
        start = ui.find("the trim editor's start handle", name="Trim start", seconds=30)
        end = ui.find("the trim editor's end handle", name="Trim end")
        d.screenshot(d.window_of(d.app.pid, "^File trim$"), "trim_handles")
        for handle in (start, end):
            self.assertEqual(ui.role(handle), "slider", "%s reads as %r" % (ui.name(handle), ui.role(handle)))
        low, minimum, maximum, step = self.read_value(start, "Trim start")
        high = self.read_value(end, "Trim end")[0]
        self.assertEqual((low, minimum), (0, 0), "the start handle begins at the file's start")
        self.assertAlmostEqual(high, 4.0, delta=0.2, msg="the end handle begins at the file's end")
        self.assertAlmostEqual(maximum, high, delta=0.05)
        self.assertGreater(step, 0, "a handle moves by a frame")
        self.assertLessEqual(step, 0.1, "a handle moves by a frame")
        # Increase moves the start a frame later, as the right arrow does; Decrease brings it back.
        for action, expected in (("Increase", step), ("Decrease", 0.0)):
            ui.act(start, action)

            def at_expected():
                now = self.read_value(start, "Trim start")[0]
                return abs(now - expected) < 1e-6, now
            self.wait_read("Trim start at %s after %s" % (expected, action), at_expected)
        # The editor's Cancel is the lower one: the preview's own Cancel leaves only its handle changes.
        cancels = wait_until("the editor's and the preview's Cancel", lambda: (
            lambda found: found if len(found) == 2 else None)(ui.find_all(role="push button", name="Cancel")))
        ui.act(max(cancels, key=lambda b: ui.extents(b)[1]), "Press")
        wait_until("the editor closed", lambda: not d.windows_of_app("^File trim$"))

        # Remove, pressed through the reader, takes the row off the queue.
        def remove():
            buttons = ui.children(self.row_named("spoken"))
            return next((b for b in buttons if ui.name(b) == "Remove"), None), [ui.name(b) for b in buttons]
        ui.act(self.wait_read("the row's Remove", remove), "Press")

        def emptied():
            rows = self.queue_rows()
            return not rows, [ui.name(r) for r in rows]
        self.wait_read("the queue empty after Remove", emptied)

    def test_ScreenReadersReadSettingsAndTheRecordingPanel(self):
        d = self.desktop
        d.start_app()
        ui = d.ui
        window, settings = self.open_settings()
        # Each part is told apart: one misread does not hide the others.
        with self.subTest("Settings"):
            # Qt's bridge reads a top-level window as a frame, as the main window reads.
            self.assertIn(ui.role(settings), WINDOW_ROLES, "Settings reads as a %r" % ui.role(settings))

        # Presets: the list is named; a preset's steppers are named and step by one.
        d.click(ui.find_all(role="page tab", name="Presets", root=settings)[0])
        add = ui.find("Add custom preset", role="push button", name="Add custom preset", root=settings)
        with self.subTest("the preset list"):
            self.assertIn("Presets", [ui.name(n) for n in ui.find_all(role="list", root=settings)],
                          "the preset list is read without its name")
        ui.act(add, "Press")
        # The frame-rate stepper shows once the rate is limited.
        for stepper, shown_by in (("CRF (lower = better)", None), ("Frame rate", "Limit frame rate")):
            with self.subTest(stepper):
                if shown_by:
                    ui.act(ui.find(shown_by, role="check box", name=shown_by, root=settings), "Toggle")

                def steppers():
                    boxes = ui.find_all(role="spin button", root=settings)
                    return [b for b in boxes if ui.name(b) == stepper], [ui.name(b) for b in boxes]
                box = self.wait_read("the new preset's %r stepper by its name" % stepper, steppers)
                self.assertEqual(len(box), 1, stepper)
                box = box[0]
                _, low, high, step = self.read_value(box, stepper)
                self.assertLess(low, 33)
                self.assertGreater(high, 34)
                box.queryValue().currentValue = 33

                def set_to_33():
                    now = self.read_value(box, stepper)[0]
                    return now == 33, now
                self.wait_read(stepper + " set to 33", set_to_33)
                ui.act(box, "Increase")

                def moved():
                    now = self.read_value(box, stepper)[0]
                    return (now if now != 33 else None), now
                after = self.wait_read(stepper + " moved by Increase", moved)
                self.assertEqual(after, 34, "Increase moves %s as far as the up arrow does" % stepper)
                self.assertEqual(step, 1, "%s tells a step of %r, its arrows step by 1" % (stepper, step))
        d.screenshot(window, "steppers-increased")

        # Recording: the layout cards are a choice of two, one of them chosen.
        d.click(ui.find_all(role="page tab", name="Recording", root=settings)[0])
        with self.subTest("the layout cards"):
            def cards():
                found = ui.find_all(contains="toolbar layout", root=settings)
                return (found if len(found) == 2 else None), [(ui.role(c), ui.name(c)) for c in found]
            cards = self.wait_read("the two layout cards", cards)
            self.assertEqual([ui.role(c) for c in cards], ["radio button"] * 2,
                             "the layout cards read as %r" % [ui.role(c) for c in cards])
            self.assertEqual(sum(1 for c in cards if ui.checked(c)), 1, "exactly one layout card is checked")

        # The recording panel is one of the app's windows, not a pane.
        _, panel = self.open_recording_toolbar()
        with self.subTest("the recording panel"):
            self.assertIn(ui.role(panel), WINDOW_ROLES, "the recording panel reads as a %r" % ui.role(panel))

    def test_ScreenReadersToggleTheSettingsChoices(self):
        """Toggle, the action a screen reader runs on a radio button, chooses as a click does: the
        choice is stored, and Settings shows it when it opens again."""
        d = self.desktop

        def data(value):
            return ("data", base64.b64encode(json.dumps(value).encode()).decode())
        # A chat model is the active one, so the Transcription pane shows its instructions.
        model = "openai/gpt-4o-audio-preview"
        d.write_preferences({
            "openRouterModelCatalog": data({"fetchedAt": time.time() - 978307200.0 - 60, "entries": [{
                "id": model, "inputModalities": ["text", "audio"], "outputModalities": ["text"],
                "pricing": {"prompt": "0.000002", "completion": "0.000008"}}]}),
            "transcription.roster.v1": data([{"id": model, "enabled": True, "origin": "userAdded"}]),
            "transcription.activeModelID": ("string", model),
        })
        d.start_app()
        ui = d.ui
        for tab, choice, key, value in (("General", "Ask each time", "outputMode", "askEachTime"),
                                        ("Transcription", "Custom instructions", "transcription.promptMode", "custom")):
            with self.subTest(choice):
                def open_at_tab():
                    window, settings = self.open_settings()
                    d.click(ui.find_all(role="page tab", name=tab, root=settings)[0])
                    return window, ui.find(choice, role="radio button", name=choice, root=settings)
                window, radio = open_at_tab()
                self.assertFalse(ui.checked(radio), "%s is chosen before the test chooses it" % choice)
                ui.act(radio, "Toggle")
                wait_until("%s stored as %s" % (key, value),
                           lambda: d.preferences().get(key, {}).get("v") == value)
                d.screenshot(window, "toggled-" + tab)
                d.focus(window)
                d.key("Escape")
                wait_until("Settings closed", lambda: not d.windows_of_app("^Settings$"))
                _, radio = open_at_tab()
                self.assertTrue(ui.checked(radio), "Settings opened again without %s chosen" % choice)
                d.key("Escape")
                wait_until("Settings closed", lambda: not d.windows_of_app("^Settings$"))

    def test_ReportAProblemPutsTheReportOnTheClipboard(self):
        d = self.desktop
        # The desktop's URL opener is a stand-in that notes the page: no browser starts and
        # nothing leaves the machine.
        tools = os.path.join(d.root, "tools")
        os.makedirs(tools)
        opened = os.path.join(d.root, "opened-pages")
        opener = os.path.join(tools, "xdg-open")
        with open(opener, "w") as file:
            file.write("#!/bin/sh\nprintf '%%s\\n' \"$@\" >> '%s'\n" % opened)
        os.chmod(opener, 0o755)
        d.environment["PATH"] = tools + os.pathsep + d.environment.get("PATH", "")
        d.start_app()
        d.focus(d.app_window)
        d.key("alt+h")
        item = d.ui.find("Report a Problem", role="menu item", name="Report a Problem\u2026")
        self.assertTrue(d.ui.enabled(item))
        d.click(item)

        def clipboard():
            result = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=d.environment,
                                    capture_output=True, text=True, timeout=30)
            return result.stdout if result.returncode == 0 and result.stdout.startswith("Kestrova Diagnostics\n") else None
        report = wait_until("the report on the clipboard", clipboard)
        for line in ("App\n---\n", "Helpers (libexec/kestrova)\n----\n", "RUNPATH (developer-tools leakage check)\n",
                     "Migration flags\n", "Recent log (last 2h)\n----\n"):
            self.assertIn(line, report)
        self.assertRegex(report, r"\nffmpeg: ffmpeg version ")
        self.assertRegex(report, r"\nOS: .+ \(kernel .+\)\n")
        # The recording section describes the session's display as RandR reports it.
        self.assertIn("Recording displays\n----\nSnapshot: ", report)
        self.assertIn("Last capture started in this launch: none\n", report)
        self.assertRegex(report, r"\ndisplay=[0-9]+ name=\S+ builtIn=false vendor=\S+ model=\S+ mode=[0-9]+x[0-9]+ "
                                 r"pixels=[0-9]+x[0-9]+ scale=1\.0 reportedHz=\S+ maximumFPS=\S+\n")
        self.assertIn("Attached Thunderbolt/USB4 accessories at report time\n----\n", report)
        with open(os.path.join(ARTIFACTS_DIR, d.name + ".report.txt"), "w") as file:
            file.write(report)
        page = wait_until("the support form opened", lambda: open(opened).read() if os.path.exists(opened) else None)
        parts = urllib.parse.urlsplit(page.strip())
        self.assertEqual((parts.scheme, parts.path), ("https", "/contact/support"))
        self.assertEqual(urllib.parse.parse_qs(parts.query), {"subject": ["Kestrova problem report"]})
        d.screenshot(d.app_window, "report-copied")


    def clipboard_text(self):
        d = self.desktop
        result = subprocess.run(["/usr/bin/xclip", "-o", "-selection", "clipboard"],
                                env=dict(d.environment, PATH="/usr/bin:/bin"), capture_output=True, text=True,
                                timeout=30)
        return result.stdout if result.returncode == 0 else None

    def help_item(self, name):
        d = self.desktop
        d.focus(d.app_window)
        d.key("alt+h")
        item = d.ui.find(name, role="menu item", name=name)
        d.click(item)

    def answer_cannot_open(self, shown, button):
        """The alert saying the desktop could not open `shown`, which it shows; `button` pressed."""
        d = self.desktop
        # The alert's text ends with what it shows on a line of its own; other labels (About's
        # notices) may hold the same address within a sentence.
        def alert_labels():
            return [label for label in d.ui.find_all(role="label", contains=shown)
                    if d.ui.name(label).endswith("\n" + shown)]
        wait_until("the alert showing " + shown, alert_labels)
        d.screenshot(d.app_window, "cannot-open")
        d.ui.press(d.ui.find("the alert's " + button, role="push button", name=button))
        wait_until("the alert gone", lambda: not alert_labels())

    def test_WithoutABrowserOrFileManagerEachOpenSaysSoAndOffersTheAddress(self):
        d = self.desktop
        # Nothing on PATH opens a page or a folder (no xdg-open, no browser) and no file manager
        # owns its name on the bus.
        tools = os.path.join(d.root, "tools")
        os.makedirs(tools)
        d.environment["PATH"] = tools
        for name in ("BROWSER", "DEFAULT_BROWSER"):
            d.environment.pop(name, None)
        self.each_open_says_so_and_offers_the_address()

    def test_WithAnOpenerButNoBrowserOrFileManagerEachOpenSaysSo(self):
        d = self.desktop
        # xdg-open and gio are there, but nothing handles a web page or a folder: both helpers
        # start and fail, as they do on a desktop without a browser or a file manager.
        d.environment["PATH"] = "/usr/bin:/bin"
        for name in ("BROWSER", "DEFAULT_BROWSER"):
            d.environment.pop(name, None)
        for helper in ("xdg-open", "gio"):
            if not shutil.which(helper, path=d.environment["PATH"]):
                self.skipTest(helper + " is not installed")
        for target in ("https://kestrova.app/quickstart", "file://" + urllib.parse.quote(d.videos)):
            for helper in (["xdg-open", target], ["gio", "open", target]):
                result = subprocess.run(helper, env=d.environment, capture_output=True, timeout=60)
                if result.returncode == 0:
                    self.skipTest("%s opens %s on this machine" % (helper[0], target))
        self.each_open_says_so_and_offers_the_address()

    def each_open_says_so_and_offers_the_address(self):
        """Quick Start, Contact Support, the problem report's form and a converted file's Show in
        File Manager each say the desktop could not open them and offer the address or path."""
        d = self.desktop
        clip = generate_clip(os.path.join(d.videos, "beach clip.mp4"), seconds=2, size="320x240")
        before = os.listdir(d.videos)
        d.start_app()

        self.help_item("Kestrova Quick Start")
        self.answer_cannot_open("https://kestrova.app/quickstart", "Copy Address")
        wait_until("the address on the clipboard",
                   lambda: self.clipboard_text() == "https://kestrova.app/quickstart")

        self.help_item("Contact Support\u2026")
        self.answer_cannot_open("https://kestrova.app/contact/support?subject=Kestrova%20support", "OK")

        # Report a Problem says the report was copied, then that the form could not be opened.
        self.help_item("Report a Problem\u2026")
        d.ui.find("the report's confirmation", role="label", name="The problem report is on the clipboard",
                  seconds=120)
        self.assertTrue(self.clipboard_text().startswith("Kestrova Diagnostics\n"))
        d.ui.press(d.ui.find("the confirmation's OK", role="push button", name="OK"))
        self.answer_cannot_open("https://kestrova.app/contact/support?subject=Kestrova%20problem%20report", "OK")

        # A converted file's "Show in File Manager".
        d.drop([clip], self.drop_zone())
        self.row_named("beach clip")
        d.click(d.ui.find("the H.264 chip", role="check box", starts="H.264 compatible"))
        convert = wait_until("Convert to be offered",
                             lambda: next((b for b in d.ui.find_all(role="push button", starts="Convert ")
                                           if d.ui.enabled(b)), None))
        d.ui.press(convert)
        published = wait_until("the converted file", lambda: [f for f in self.new_files(d.videos, before)
                                                              if not f.startswith(".")
                                                              and os.path.getsize(os.path.join(d.videos, f)) > 0])
        output = os.path.join(d.videos, published[0])
        row = wait_until("the done row",
                         lambda: next((r for r in self.queue_rows()
                                       if "beach clip" in d.ui.name(r) and d.ui.showing(r)), None))
        x, y, width, height = d.ui.extents(row)
        d.click_at(x + width - 8 - 18 - 8 - 12, y + 8 + 9)
        self.answer_cannot_open(output, "Copy Path")
        wait_until("the path on the clipboard", lambda: self.clipboard_text() == output)

        # Settings ▸ About's link to the components' source.
        window, settings = self.open_settings()
        tab_list = d.ui.find("the Settings tabs", role="page tab list", root=settings)
        d.ui.press(next(t for t in (tab_list.getChildAtIndex(i) for i in range(tab_list.childCount))
                        if d.ui.name(t) == "About"))
        d.ui.press(d.ui.find("the source link", role="push button",
                             name="Corresponding source (complete GPL source package)", root=settings,
                             showing=False))
        self.answer_cannot_open("https://sources.debian.org/src/ffmpeg/", "Copy Address")
        wait_until("the source address on the clipboard",
                   lambda: self.clipboard_text() == "https://sources.debian.org/src/ffmpeg/")

    def test_TranscriptionSummaryShowsTheStoredModelAndTheKeyringKey(self):
        d = self.desktop
        d.start_keyring([({"xdg:schema": "com.kestrova.app.GenericPassword", "service": "com.kestrova.app.openrouter",
                           "account": "apiKey"}, "sk-or-installed-test")])

        def data(value):
            return ("data", base64.b64encode(json.dumps(value).encode()).decode())
        # A catalog fetched a minute ago, so nothing is asked of the service.
        fetched = time.time() - 978307200.0 - 60
        d.write_preferences({
            "openRouterModelCatalog": data({"fetchedAt": fetched, "entries": [{
                "id": "microsoft/mai-transcribe-2", "inputModalities": ["audio"],
                "outputModalities": ["transcription"], "pricing": {"prompt": "0.36"}}]}),
            "transcription.options.v1": data({"format": "srt", "speakers": True, "vocabulary": "Ada\nGrace"}),
        })
        clip = generate_clip(os.path.join(d.videos, "talk.mp4"), seconds=2)
        d.start_app()
        d.drop([clip], self.drop_zone())
        self.row_named("talk")
        chip = d.ui.find("the Transcript chip", role="check box", starts="Transcribe speech to text")
        self.assertTrue(d.ui.enabled(chip))
        d.click(chip)
        summary = "MAI-Transcribe 2 \u00b7 Microsoft \u00b7 SRT subtitles \u00b7 Speaker labels on \u00b7 2 saved terms"
        d.ui.find("the run summary", role="label", name=summary)
        d.screenshot(d.app_window, "transcription-summary")
        # The run itself comes with the transcription pipeline; the pre-flight checks already run.
        d.click(wait_until("the start button", lambda: next(
            (b for b in d.ui.find_all(role="push button") if d.ui.enabled(b)
             and d.ui.name(b).startswith(("Transcribe ", "Convert 1 video"))), None)))
        # The key was found in the keyring: the next step asks for the upload approval.
        d.ui.find("the approval notice", role="label", starts="Transcription uploads aren\u2019t approved yet.")
        self.assertEqual(d.ui.find_all(role="label", starts="Transcription isn\u2019t set up yet."), [])
        d.screenshot(d.app_window, "transcription-preflight")

    def test_KeySavedInTheTranscriptionPaneLandsInTheKeyring(self):
        d = self.desktop
        d.start_keyring([])
        d.start_app()
        window, settings = self.open_settings()
        # The main window has nothing to show here: Settings comes back fully on screen.
        d.move(window, 0, 0)
        wait_until("Settings on screen", lambda: d.ui.extents(settings)[0] < 100)
        tab_list = d.ui.find("the Settings tabs", role="page tab list", root=settings)
        d.click(d.ui.find("the Transcription tab", role="page tab", name="Transcription", root=tab_list))
        # No key yet: the account group leads the pane, open, and says setup is needed.
        d.ui.find("the setup state", role="label", name="Setup needed", root=settings)
        field = d.ui.find("the key field", role="password text", name="API key", root=settings)
        d.click(field)
        xdotool("type", "--delay", "5", "  sk-or-v1-installed  ")
        d.click(d.ui.find("Save Key", role="push button", name="Save Key", root=settings))
        # The pane shows the saved state once the keyring has the key, trimmed.
        d.ui.find("the saved state", role="label", name="Key saved", root=settings, showing=False)
        d.ui.find("the key status", role="label", name="An API key is saved in your keyring.", root=settings,
                  showing=False)

        def stored():
            result = subprocess.run(["secret-tool", "lookup", "service", "com.kestrova.app.openrouter",
                                     "account", "apiKey"], env=d.environment, capture_output=True, text=True)
            return result.stdout if result.returncode == 0 and result.stdout else None
        self.assertEqual(wait_until("the key in the keyring", stored), "sk-or-v1-installed")
        d.screenshot(window, "transcription-key-saved")

    def test_AddVideosOpensTheDesktopsFileChooser(self):
        d = self.desktop
        clip = generate_clip(os.path.join(d.videos, "picked from the desktop.mp4"))
        requests = d.start_file_chooser({"response": 0, "uris": ["file://" + urllib.parse.quote(clip)]})
        d.start_app()
        # Ctrl+O is File ▸ Add Videos…: the desktop's chooser opens over the window, and what it
        # hands back is added as a drop is.
        d.key("ctrl+o")
        self.row_named("picked from the desktop")
        asked = requests()
        self.assertEqual(len(asked), 1, asked)
        self.assertEqual(asked[0]["method"], "OpenFile")
        self.assertEqual(asked[0]["title"], "Add Videos")
        self.assertEqual(asked[0]["parent_window"], "x11:%x" % int(d.app_window))
        self.assertTrue(asked[0]["options"]["multiple"])
        self.assertEqual(asked[0]["options"]["filters"][0][0], "Videos")
        self.assertEqual(d.windows_of_app("^Add Videos$"), [], "Qt's own panel stayed closed")
        # The window takes input again once the chooser has answered.
        d.key("ctrl+o")
        wait_until("a second request", lambda: len(requests()) == 2)

    def test_QtMultimediaIsLoadedOnlyWhenAPreviewFirstPlays(self):
        d = self.desktop
        clip = generate_clip(os.path.join(d.videos, "first preview.mp4"), seconds=4, size="160x120")

        def mapped():
            with open("/proc/%d/maps" % d.app.pid) as maps:
                return maps.read()
        d.start_app()
        # Started and working with files: no video player yet.
        d.drop([clip], self.drop_zone())
        self.row_named("first preview")
        for library in ("libQt6Multimedia", "kestrova-video-preview.so", "libgstreamer"):
            self.assertNotIn(library, mapped(), "%s is mapped before any preview" % library)

        # The trim editor's preview loads the player module, and it plays the picture.
        d.focus(d.app_window)
        d.key("ctrl+shift+t")
        panel = d.window_of(d.app.pid, "^File trim$")
        d.focus(panel)
        wait_until("the file name typed", lambda: xdotool("type", "--delay", "5", clip).returncode == 0)
        d.key("Return")
        wait_until("visual editing on the ready preview", lambda: next(
            (b for b in d.ui.find_all(role="push button", name="Switch to detailed editing\u2026")
             if d.ui.enabled(b)), None), seconds=30)
        maps = mapped()
        self.assertIn(os.path.join(os.path.realpath(PREFIX), "libexec", "kestrova", "kestrova-video-preview.so"), maps)
        self.assertIn("libQt6Multimedia", maps)

if __name__ == "__main__":
    unittest.main()
