"""Where speech is in a piece of audio, and whether it is where the planned phrases put it.

Shared by the clip generator (which checks its own clip) and the stand-in service (which checks
every payload it receives against the chunk start its scenario plans)."""

import json
import os
import re
import subprocess

PHRASES_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "speech_phrases.json")
# Gaps between words stay well under this; gaps between phrases are longer.
SILENCE_SECONDS = 0.4
SILENCE_LEVEL = "-40dB"
TOLERANCE_SECONDS = 0.3


def load_phrases(path=PHRASES_FILE):
    with open(path) as file:
        return json.load(file)


def probe(path, ffprobe="ffprobe"):
    """codec, sampleRate, channels and duration of the first audio stream; hasVideo."""
    result = subprocess.run([ffprobe, "-v", "error", "-show_entries",
                             "stream=codec_type,codec_name,sample_rate,channels:format=duration", "-of", "json", path],
                            capture_output=True, text=True, check=True)
    info = json.loads(result.stdout)
    audio = next((s for s in info.get("streams", []) if s.get("codec_type") == "audio"), None)
    if audio is None:
        raise ValueError("no audio stream")
    return {
        "codec": audio.get("codec_name"),
        "sampleRate": int(audio.get("sample_rate", 0)),
        "channels": int(audio.get("channels", 0)),
        "duration": float(info.get("format", {}).get("duration", "nan")),
        "hasVideo": any(s.get("codec_type") == "video" for s in info.get("streams", [])),
    }


def islands(path, duration, ffmpeg="ffmpeg"):
    """Start times of the stretches that are not silent, in seconds from the file's start."""
    # Any damaged frame stops the decode: a corrupted body must not pass as a quiet stretch.
    result = subprocess.run([ffmpeg, "-hide_banner", "-nostats", "-xerror", "-err_detect",
                             "crccheck+bitstream+buffer+explode", "-i", path, "-map", "0:a:0", "-af",
                             "silencedetect=noise=%s:d=%s" % (SILENCE_LEVEL, SILENCE_SECONDS), "-f", "null", "-"],
                            capture_output=True, text=True)
    if result.returncode != 0 or re.search(r"(?i)error|invalid|corrupt", result.stderr):
        raise ValueError("the audio does not decode: " + result.stderr.strip()[-300:])
    starts = [float(v) for v in re.findall(r"silence_start: (-?[0-9.]+)", result.stderr)]
    ends = [float(v) for v in re.findall(r"silence_end: (-?[0-9.]+)", result.stderr)]
    found = []
    if not starts or starts[0] > 0.05:
        found.append(0.0)
    for end in ends:
        if end < duration - 0.05:
            found.append(end)
    return found


def expected_offsets(plan, chunk_start, chunk_seconds):
    """Offsets within a chunk where the planned phrases begin."""
    end = chunk_start + chunk_seconds
    return [round(p["start"] - chunk_start, 3) for p in plan["phrases"]
            if chunk_start - 0.05 <= p["start"] < end - SILENCE_SECONDS]


def mismatch(found, expected):
    """None when every planned phrase begins an island and no island is unplanned; else why not."""
    if len(found) != len(expected) or any(abs(f - e) > TOLERANCE_SECONDS for f, e in zip(found, expected)):
        return "speech at %s, planned at %s" % ([round(f, 2) for f in found], expected)
    return None
