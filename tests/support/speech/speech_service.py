#!/usr/bin/env python3
"""The local stand-in for the transcription service (fake_openrouter_service.py) that also checks
the media it receives: each audio or video payload is decoded, probed and run through
silencedetect, and a reply whose "media" expectation is not met is replaced by a 400 that says why,
so a wrong trim, a wrong codec or a corrupted body fails loudly.

A reply may hold, besides the stand-in's own fields:
  media   {"chunkStart": s, "chunkSeconds": s, "codec": "flac", "sampleRate": 16000,
           "channels": 1, "duration": s, "video": true}
          every field optional; speech islands are checked whenever chunkStart is given.
Every logged request gains "media" (what was found) and "check" (null, or why it failed).

Options beyond the stand-in's: --port (default 0: any), --host (the name the certificate
carries), --phrases (the phrase plan shared with the clip generator)."""

import argparse
import base64
import importlib.util
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import speech_islands  # noqa: E402

ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
_spec = importlib.util.spec_from_file_location(
    "fake_openrouter_service", os.path.join(ROOT, "tests/Kestrova/transcription_core/openrouter/fake_service/fake_openrouter_service.py"))
fake = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(fake)


def media_payload(body):
    """(bytes, format) of the audio or video a request body carries, or None."""
    try:
        document = json.loads(body)
    except ValueError:
        return None
    if "input_audio" in document:
        audio = document["input_audio"]
        return base64.b64decode(audio["data"], validate=True), audio.get("format", "bin")
    for message in document.get("messages", []):
        content = message.get("content")
        if not isinstance(content, list):
            continue
        for part in content:
            if part.get("type") == "input_audio":
                audio = part["input_audio"]
                return base64.b64decode(audio["data"], validate=True), audio.get("format", "bin")
            if part.get("type") == "video_url":
                url = part["video_url"]["url"]
                header, _, data = url.partition(",")
                kind = header.removeprefix("data:").split(";")[0].split("/")[-1] or "bin"
                return base64.b64decode(data, validate=True), kind
    return None


def examine(payload, expectation, plan):
    """(what was found, why the expectation fails or None)."""
    data, kind = payload
    with tempfile.NamedTemporaryFile(suffix="." + kind) as file:
        file.write(data)
        file.flush()
        try:
            found = speech_islands.probe(file.name)
            found["islands"] = speech_islands.islands(file.name, found["duration"])
        except (ValueError, OSError, subprocess.CalledProcessError) as error:
            return {"bytes": len(data)}, "the payload does not decode: %s" % error
    found["bytes"] = len(data)
    for field in ("codec", "sampleRate", "channels"):
        if field in expectation and found[field] != expectation[field]:
            return found, "%s is %s, expected %s" % (field, found[field], expectation[field])
    if "duration" in expectation and abs(found["duration"] - expectation["duration"]) > 0.3:
        return found, "duration is %.3f, expected %s" % (found["duration"], expectation["duration"])
    if "video" in expectation and found["hasVideo"] != expectation["video"]:
        return found, "a picture is %s" % ("missing" if expectation["video"] else "present")
    if "chunkStart" in expectation:
        start = float(expectation["chunkStart"])
        seconds = float(expectation.get("chunkSeconds", found["duration"]))
        problem = speech_islands.mismatch(found["islands"], speech_islands.expected_offsets(plan, start, seconds))
        if problem:
            return found, "chunk from %s s: %s" % (start, problem)
    return found, None


class CheckingHandler(fake.Handler):
    def handle_one(self):
        target = fake.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        reply = self.server.scenario.next_reply(self.command + " " + target.path)
        entry = {
            "method": self.command,
            "path": target.path,
            "authorization": self.headers.get("Authorization"),
            "bodyLength": len(body),
            "media": None,
            "check": None,
        }
        expectation = reply.get("media")
        payload = media_payload(body)
        if payload is not None:
            found, problem = examine(payload, expectation or {}, self.server.plan)
            entry["media"] = found
            entry["check"] = problem
        elif expectation is not None:
            entry["check"] = "no media in the request"
        try:
            entry["bodyJSON"] = {k: v for k, v in json.loads(body).items() if k not in ("input_audio", "messages")}
        except ValueError:
            pass
        self.server.log.write(entry)
        if entry["check"]:
            reply = {"status": 400, "body": json.dumps({"error": {"code": 400, "message": entry["check"]}})}
        self.answer(reply)

    do_GET = handle_one
    do_POST = handle_one


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--state", required=True)
    parser.add_argument("--scenario")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--host", default=fake.HOST_NAME)
    parser.add_argument("--phrases", default=speech_islands.PHRASES_FILE)
    parser.add_argument("--certificates", help="a folder whose CA and server certificate are kept "
                        "(made there when missing), so one CA can be trusted for a whole run")
    parser.add_argument("--certificates-only", action="store_true", help="make them and end")
    arguments = parser.parse_args()

    fake.HOST_NAME = arguments.host
    certificates = arguments.certificates or arguments.state
    if not os.path.exists(os.path.join(certificates, "server.pem")):
        fake.make_certificates(certificates)
    if arguments.certificates_only:
        return
    with open(arguments.scenario) as scenario_file:
        scenario = fake.Scenario(json.load(scenario_file))
    server = fake.Server(("127.0.0.1", arguments.port), CheckingHandler)
    server.tls = fake.ssl.SSLContext(fake.ssl.PROTOCOL_TLS_SERVER)
    server.tls.load_cert_chain(os.path.join(certificates, "server.pem"),
                               os.path.join(certificates, "server.key"))
    server.scenario = scenario
    server.plan = speech_islands.load_phrases(arguments.phrases)
    server.log = fake.Log(os.path.join(arguments.state, "requests.jsonl"))
    print("READY port=%d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
