#!/usr/bin/env python3
"""Makes the speech clip tests transcribe: each phrase spoken by espeak-ng, its silent ends trimmed
by sox, placed at its planned time on a silent bed, and muxed by ffmpeg with a testsrc2 picture.
Checks its own clip: the speech islands must begin where the phrase file says.

Usage: make_speech_clip.py OUTPUT.mp4 [--phrases FILE] [--ffmpeg PATH] [--ffprobe PATH]"""

import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import speech_islands  # noqa: E402


def run(*args):
    subprocess.run(list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def seconds_of(path):
    return float(subprocess.run(["soxi", "-D", path], capture_output=True, text=True, check=True).stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("--phrases", default=speech_islands.PHRASES_FILE)
    parser.add_argument("--ffmpeg", default="ffmpeg")
    parser.add_argument("--ffprobe", default="ffprobe")
    arguments = parser.parse_args()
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
            "-c:v", "mpeg4", "-c:a", "aac", "-b:a", "64k", "-shortest", arguments.output)

    info = speech_islands.probe(arguments.output, arguments.ffprobe)
    found = speech_islands.islands(arguments.output, info["duration"], arguments.ffmpeg)
    problem = speech_islands.mismatch(found, speech_islands.expected_offsets(plan, 0.0, total))
    if problem:
        sys.exit("the clip's speech is not where it was planned: " + problem)


if __name__ == "__main__":
    main()
