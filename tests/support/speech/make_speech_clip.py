#!/usr/bin/env python3
"""Makes the speech clip tests transcribe: each phrase spoken by espeak-ng, its silent ends trimmed
by sox, placed at its planned time on a silent bed, and muxed by ffmpeg with a testsrc2 picture.
Checks its own clip: the speech islands must begin where the phrase file says.

With --cache FOLDER (the build's tests/media-cache) a checked clip is kept there, named by a hash
of this maker, its phrases and the tools it runs, and later calls copy it instead of speaking,
mixing and encoding it again: the clip is the same every time, and several cases each need one.

Usage: make_speech_clip.py OUTPUT.mp4 [--phrases FILE] [--ffmpeg PATH] [--ffprobe PATH] [--cache FOLDER]"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import speech_islands  # noqa: E402
from tool_identity import tool_identity  # noqa: E402


def run(*args):
    subprocess.run(list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def seconds_of(path):
    return float(subprocess.run(["soxi", "-D", path], capture_output=True, text=True, check=True).stdout)


def cache_name(arguments):
    digest = hashlib.sha256()
    here = os.path.dirname(os.path.abspath(__file__))
    for source in (os.path.abspath(__file__), os.path.join(here, "speech_islands.py"), arguments.phrases):
        with open(source, "rb") as file:
            digest.update(file.read())
        digest.update(b"\0")
    for tool in (arguments.ffmpeg, arguments.ffprobe, "espeak-ng", "sox", "soxi"):
        digest.update(tool_identity(tool).encode() + b"\0")
    return "speech-%s.mp4" % digest.hexdigest()[:16]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("--phrases", default=speech_islands.PHRASES_FILE)
    parser.add_argument("--ffmpeg", default="ffmpeg")
    parser.add_argument("--ffprobe", default="ffprobe")
    parser.add_argument("--cache")
    arguments = parser.parse_args()
    if not arguments.cache:
        make(arguments, arguments.output)
        return
    cached = os.path.join(arguments.cache, cache_name(arguments))
    if not os.path.isfile(cached):
        try:
            os.makedirs(arguments.cache, exist_ok=True)
        except OSError:
            pass
        if not os.access(arguments.cache, os.W_OK):
            # A case running as a user who may not add to the cache makes its own.
            make(arguments, arguments.output)
            return
        # Made under a name of its own and renamed into place, so a case running beside this
        # one (perhaps in a process namespace of its own, so not by its pid) never copies half a clip.
        descriptor, partial = tempfile.mkstemp(prefix=".partial-", suffix=".mp4", dir=arguments.cache)
        os.close(descriptor)
        os.chmod(partial, 0o644)  # readable by cases running as other users, as ffmpeg would make it
        try:
            make(arguments, partial)
            os.replace(partial, cached)
        finally:
            if os.path.exists(partial):
                os.remove(partial)
    try:
        shutil.copyfile(cached, arguments.output)
    except OSError:
        make(arguments, arguments.output)


def make(arguments, output):
    plan = speech_islands.load_phrases(arguments.phrases)
    rate = str(plan["sampleRate"])
    total = float(plan["clipSeconds"])

    with tempfile.TemporaryDirectory() as work:
        pieces = []
        cursor = 0.0
        for index, phrase in enumerate(plan["phrases"]):
            spoken = os.path.join(work, "spoken-%d.wav" % index)
            trimmed = os.path.join(work, "trimmed-%d.wav" % index)
            run("espeak-ng", "-s", "150", "-w", spoken, phrase["text"])
            # Both ends' silence goes, so the phrase starts exactly where it is placed.
            run("sox", spoken, "-r", rate, "-c", "1", "-b", "16", trimmed,
                "silence", "1", "0.02", "1%", "reverse", "silence", "1", "0.02", "1%", "reverse")
            gap = phrase["start"] - cursor
            if gap < speech_islands.SILENCE_SECONDS:
                sys.exit("phrase %d starts before the previous one has ended with a pause" % index)
            placed = os.path.join(work, "placed-%d.wav" % index)
            run("sox", trimmed, placed, "pad", "%.3f" % gap, "0")
            pieces.append(placed)
            cursor = phrase["start"] + seconds_of(trimmed)
        if cursor > total - speech_islands.SILENCE_SECONDS:
            sys.exit("the phrases run past the clip's end")
        speech = os.path.join(work, "speech.wav")
        run("sox", *pieces, speech)
        bed = os.path.join(work, "bed.wav")
        run("sox", "-n", "-r", rate, "-c", "1", "-b", "16", bed, "trim", "0", "%.3f" % total)
        audio = os.path.join(work, "audio.wav")
        run("sox", "-m", "-v", "1", bed, "-v", "1", speech, audio, "trim", "0", "%.3f" % total)
        run(arguments.ffmpeg, "-y", "-v", "error", "-i", audio, "-f", "lavfi", "-i",
            "testsrc2=size=160x90:rate=5:duration=%.3f" % total, "-map", "1:v", "-map", "0:a",
            "-c:v", "mpeg4", "-c:a", "aac", "-b:a", "64k", "-shortest", output)

    info = speech_islands.probe(output, arguments.ffprobe)
    found = speech_islands.islands(output, info["duration"], arguments.ffmpeg)
    problem = speech_islands.mismatch(found, speech_islands.expected_offsets(plan, 0.0, total))
    if problem:
        sys.exit("the clip's speech is not where it was planned: " + problem)


if __name__ == "__main__":
    main()
