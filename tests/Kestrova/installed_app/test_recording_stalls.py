"""Takes through a stall, as a busy desktop makes them: the app's encoder, or the app itself,
stopped for a moment by the system. The take goes on and is saved; where the saved video shows
one picture for more than a second, the saved take says so."""

import glob
import json
import os
import signal
import subprocess
import time
import unittest

from desktop_session import Timeout, descendants, wait_until
from test_installed_app import InstalledApp

STILL_PICTURE_NOTICE = ("The computer could not keep up while recording: parts of this recording show a still "
                        "picture.")


def command_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as comm:
            return comm.read().strip()
    except OSError:
        return ""


class RecordingStalls(InstalledApp):
    def encoder_writing(self):
        """The take's one encoder, once it has begun writing its segment file."""
        d = self.desktop
        recovery = os.path.join(d.home, ".local", "share", "kestrova")

        def found():
            encoders = [p for p in descendants(d.app.pid) if command_name(p) == "ffmpeg"]
            segments = glob.glob(os.path.join(glob.escape(recovery), "*", "*", "segment-*.mp4"))
            begun = any(os.path.getsize(s) > 0 for s in segments if os.path.isfile(s))
            return encoders[0] if len(encoders) == 1 and begun else None
        return wait_until("the encoder writing its segment", found)

    @staticmethod
    def stop_for(pid, seconds):
        """Stops the process for `seconds`, as a scheduler starving it would."""
        os.kill(pid, signal.SIGSTOP)
        try:
            time.sleep(seconds)  # the stall itself, not a wait for anything
        finally:
            os.kill(pid, signal.SIGCONT)

    def recovery_summary(self, panel):
        labels = self.desktop.ui.find_all(name="Recovery summary", root=panel, showing=False)
        return labels[0].description if len(labels) == 1 else None

    @staticmethod
    def longest_gap_between_pictures(path):
        """The longest time from one picture of the file's video to the next, in seconds."""
        probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                "packet=pts_time", "-of", "json", path], capture_output=True, text=True, timeout=60)
        assert probe.returncode == 0, probe.stderr
        times = sorted(float(p["pts_time"]) for p in json.loads(probe.stdout)["packets"])
        return max((b - a for a, b in zip(times, times[1:])), default=0.0)

    def test_AnEncoderStalledForThreeSecondsDoesNotEndTheTake(self):
        d = self.desktop
        self.use_recording_home()
        d.start_app()
        panel_window, panel = self.open_recording_toolbar()
        self.record(panel_window, panel, 2)
        # Longer than the two seconds that ended takes before: a stall costs pictures, not the take.
        self.stop_for(self.encoder_writing(), 3.0)
        try:
            self.wait_recorded(panel_window, panel, 7)
        except Timeout:
            self.fail("the take stopped: %r" % self.recording_error(panel))
        self.assertEqual(self.recording_error(panel), "")
        recording = self.stop_and_publish(panel)
        d.screenshot(panel_window, "toolbar-saved-after-an-encoder-stall")
        self.assertEqual(self.recording_error(panel), "")
        self.assertGreaterEqual(self.stream_seconds(recording)["video"], 6.5)

    def test_AnAppStalledForASecondAndAHalfKeepsItsTakeAndSaysSo(self):
        d = self.desktop
        self.use_recording_home()
        d.start_app()
        panel_window, panel = self.open_recording_toolbar()
        self.record(panel_window, panel, 2)
        self.encoder_writing()
        self.stop_for(d.app.pid, 1.5)
        self.wait_recorded(panel_window, panel, 5)
        self.assertEqual(self.recording_error(panel), "")
        recording = self.stop_and_publish(panel)
        wait_until("the saved take's notice", lambda: self.recovery_summary(panel) == STILL_PICTURE_NOTICE)
        d.screenshot(panel_window, "toolbar-saved-after-the-app-stalled")
        self.assertEqual(self.recording_error(panel), "")
        # What the notice owns up to: the picture before the stall stands until the capture goes on.
        self.assertGreaterEqual(self.longest_gap_between_pictures(recording), 1.3)


def load_tests(loader, tests, pattern):
    # Only this file's cases: the ones it inherits run from their own file.
    return unittest.TestSuite(RecordingStalls(name) for name in vars(RecordingStalls) if name.startswith("test_"))


if __name__ == "__main__":
    unittest.main()
