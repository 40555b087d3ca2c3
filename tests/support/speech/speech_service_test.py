#!/usr/bin/env python3
"""The checking stand-in against chunks cut from the generated speech clip: a chunk cut where the
plan says is answered; one cut a second off, one of the wrong codec and a corrupted body get a 400
that says why."""

import base64
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


class CheckingServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        cls.clip = os.path.join(cls.work.name, "clip.mp4")
        cache = ["--cache", os.environ["KESTROVA_MEDIA_CACHE"]] if os.environ.get("KESTROVA_MEDIA_CACHE") else []
        subprocess.run([sys.executable, os.path.join(HERE, "make_speech_clip.py"), cls.clip] + cache, check=True)

    def chunk(self, start, codec="flac", rate="16000"):
        path = os.path.join(self.work.name, "chunk-%s-%s.%s" % (start, codec, "flac" if codec == "flac" else "m4a"))
        subprocess.run(["ffmpeg", "-y", "-v", "error", "-ss", str(start), "-t", "30", "-i", self.clip, "-vn", "-ac", "1",
                        "-ar", rate, "-c:a", codec, path], check=True)
        with open(path, "rb") as file:
            return file.read()

    def serve(self, replies, bodies):
        state = tempfile.mkdtemp(dir=self.work.name)
        scenario = os.path.join(state, "scenario.json")
        with open(scenario, "w") as file:
            json.dump({"routes": {"POST /api/v1/audio/transcriptions": replies}}, file)
        server = subprocess.Popen([sys.executable, os.path.join(HERE, "speech_service.py"), "--state", state,
                                   "--scenario", scenario], stdout=subprocess.PIPE, text=True)
        self.addCleanup(server.wait)
        self.addCleanup(server.kill)
        self.addCleanup(server.stdout.close)
        port = int(server.stdout.readline().strip().split("=")[1])
        statuses = []
        for body in bodies:
            result = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--cacert",
                                     os.path.join(state, "ca.pem"), "--connect-to", "openrouter.test:443:127.0.0.1:%d" % port,
                                     "-H", "Content-Type: application/json", "--data-binary", "@-",
                                     "https://openrouter.test/api/v1/audio/transcriptions"],
                                    input=body, capture_output=True, text=True)
            statuses.append(int(result.stdout))
        with open(os.path.join(state, "requests.jsonl")) as log:
            return statuses, [json.loads(line) for line in log]

    @staticmethod
    def body(data, fmt="flac"):
        return json.dumps({"model": "m", "input_audio": {"data": base64.b64encode(data).decode(), "format": fmt}})

    def test_ChunksAreAnsweredOnlyWhenCutAndEncodedAsPlanned(self):
        expect = {"chunkStart": 28, "chunkSeconds": 30, "codec": "flac", "sampleRate": 16000, "channels": 1,
                  "duration": 30}
        ok = {"body": "{\"text\": \"ok\"}", "media": expect}
        good = self.chunk(28)
        corrupted = bytearray(good)
        corrupted[len(corrupted) // 3:len(corrupted) // 3 + 4000] = b"\0" * 4000
        cases = [
            ("as planned", self.body(good), 200, None),
            ("a second early", self.body(self.chunk(27)), 400, "chunk from 28.0 s"),
            ("another codec", self.body(self.chunk(28, "aac"), "m4a"), 400, "codec is aac"),
            ("another rate", self.body(self.chunk(28, "flac", "22050")), 400, "sampleRate is 22050"),
            ("corrupted", self.body(bytes(corrupted)), 400, ""),
            ("not base64", json.dumps({"input_audio": {"data": "@@@", "format": "flac"}}), 400, "does not decode"),
        ]
        statuses, log = self.serve([ok] * len(cases), [c[1] for c in cases])
        for (name, _, status, reason), got, entry in zip(cases, statuses, log):
            with self.subTest(name):
                self.assertEqual(got, status, entry)
                if reason is None:
                    self.assertIsNone(entry["check"])
                else:
                    self.assertIn(reason, entry["check"] or "")


if __name__ == "__main__":
    unittest.main()
