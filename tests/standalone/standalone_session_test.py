#!/usr/bin/python3
"""The standalone Wendlow as a user meets it, under X.

Each scenario runs scripts/screenshot-standalone.sh (start the program with a
HOME of its own, wait for its window, take a screenshot, close it with the
window's close button, wait for it to quit) and then checks what the user
saw and what the program left in ~/.config/Wendlow.settings.

    standalone_session_test.py SCENARIO --program PATH --script PATH --work DIR

Scenarios:
  first-run  a HOME without settings: the input starts muted and says so, and
             closing the window writes the settings file.
  unmuted    settings from an earlier run in which the user unmuted the input
             and moved the window: no notice, the window where it was left.
  restored-loop
             settings whose saved state holds a loop: closing the window
             writes the loop back, whether or not the program ever started
             its audio (with no sound card it may never do so).
  buffer-size
             the same loop playing on an ALSA device while the user picks
             another buffer size in the audio settings (--script is then
             scripts/standalone-buffer-size.sh): the device starts anew, the
             status line still shows the loop, and closing writes it back.
"""

import argparse
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from verdicts import Checks  # noqa: E402

MUTED_NOTICE = "Audio input is muted to avoid feedback loop"

# The engine's saved-state block opens with its magic 0x574C5732 and its
# version 2, both 32-bit little-endian.
STATE_MAGIC = (0x574C5732).to_bytes(4, "little")
STATE_VERSION = (2).to_bytes(4, "little")

# JUCE's MemoryBlock::toBase64Encoding: "<size>.<characters>", six bits per
# character from this table, least significant bits first.
JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"

SESSION_TIMEOUT = 100  # seconds; the script bounds each of its own waits too


def decode_juce_base64(text):
    size_text, _, encoded = text.partition(".")
    size = int(size_text)
    value = 0
    for i, ch in enumerate(encoded):
        value |= JUCE_BASE64.index(ch) << (6 * i)
    data = value.to_bytes((len(encoded) * 6 + 7) // 8 + 1, "little")
    return data[:size], size


def encode_juce_base64(data):
    """The inverse of decode_juce_base64: three bytes make four characters,
    and the last characters carry the zero bits past the data's end."""
    padded = data + bytes(2)
    chars = []
    for start in range(0, len(data), 3):
        value = int.from_bytes(padded[start:start + 3], "little")
        chars.extend(JUCE_BASE64[(value >> shift) & 63] for shift in (0, 6, 12, 18))
    return f"{len(data)}." + "".join(chars[:(len(data) * 8 + 5) // 6])


def read_settings(path):
    """Each value's text, or for a value held as XML (the audio setup) its
    element."""
    root = ET.parse(path).getroot()
    if root.tag != "PROPERTIES":
        raise ValueError(f"root element is {root.tag}")
    return {v.get("name"): v.get("val") if v.get("val") is not None else next(iter(v), None)
            for v in root.findall("VALUE")}


def write_settings(path, values):
    """Values are texts, or XML elements stored as the value's child."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    root = ET.Element("PROPERTIES")
    for name, val in values.items():
        if isinstance(val, ET.Element):
            ET.SubElement(root, "VALUE", name=name).append(val)
        else:
            ET.SubElement(root, "VALUE", name=name, val=val)
    ET.ElementTree(root).write(path, encoding="UTF-8", xml_declaration=True)


def words_in(out_dir, picture, crop):
    """Text read off a part of a picture (an ImageMagick crop geometry), once
    at each of three sizes: OCR reads JUCE's small fonts more reliably
    enlarged."""
    texts = []
    env = dict(os.environ, OMP_THREAD_LIMIT="1")
    name = os.path.splitext(picture)[0]
    for scale in (300, 400, 200):
        enlarged = os.path.join(out_dir, f"{name}-ocr-{scale}.png")
        subprocess.run(["convert", os.path.join(out_dir, picture), "-crop", crop, "+repage",
                        "-resize", f"{scale}%", enlarged], check=True, timeout=60)
        result = subprocess.run(["tesseract", enlarged, "-"], capture_output=True, text=True, timeout=60, env=env)
        texts.append(" ".join(result.stdout.split()))
    return texts


def words_in_window(out_dir):
    """The title bar and the band below it where the framework shows its
    notice, above the plug-in's own editor."""
    return words_in(out_dir, "window.png", "x72+0+0")


def run_session(args, out_dir, home):
    env = dict(os.environ, WENDLOW_STANDALONE_HOME=home)
    result = subprocess.run(["bash", args.script, args.program, out_dir], env=env,
                            capture_output=True, text=True, timeout=SESSION_TIMEOUT)
    sys.stdout.write(result.stdout)
    sys.stdout.write(result.stderr)
    return result.returncode


def window_position(out_dir):
    with open(os.path.join(out_dir, "window.txt")) as f:
        x, y, width, height = (int(line) for line in f.read().split())
    return x, y, width, height


def check_state_block(checks, settings):
    state = settings.get("filterState", "")
    if not checks.expect(re.fullmatch(r"\d+\.[.A-Za-z0-9+]+", state) is not None,
                         "filterState holds a base64 block"):
        return
    data, size = decode_juce_base64(state)
    checks.expect(len(data) == size and size >= 8, f"filterState decodes to its {size} bytes")
    checks.expect(data[:4] == STATE_MAGIC, "the block opens with the engine's magic")
    checks.expect(data[4:8] == STATE_VERSION, "the block's version is 2")


def first_run(args, checks):
    out_dir = os.path.join(args.work, "first-run")
    home = os.path.join(out_dir, "home")
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(home)

    if not checks.expect(run_session(args, out_dir, home) == 0,
                         "the program shows its window \"Wendlow\" and quits cleanly from its close button"):
        return

    texts = words_in_window(out_dir)
    print("read off the window:", *texts, sep="\n  ")
    checks.expect(any(MUTED_NOTICE.lower() in t.lower() for t in texts),
                  f"the window says \"{MUTED_NOTICE}\"")

    settings_path = os.path.join(home, ".config", "Wendlow.settings")
    if not checks.expect(os.path.isfile(settings_path), "~/.config/Wendlow.settings was written"):
        return

    settings = read_settings(settings_path)
    print("settings keys:", ", ".join(sorted(settings)))
    for key in ("audioSetup", "shouldMuteInput", "filterState", "windowX", "windowY"):
        checks.expect(key in settings, f"the settings hold \"{key}\"")

    checks.expect(settings.get("shouldMuteInput") == "1", "the input stays muted for the next run")
    x, y, _, _ = window_position(out_dir)
    checks.expect((settings.get("windowX"), settings.get("windowY")) == (str(x), str(y)),
                  f"the window's position {x},{y} is kept")
    check_state_block(checks, settings)


def unmuted(args, checks):
    out_dir = os.path.join(args.work, "unmuted")
    home = os.path.join(out_dir, "home")
    shutil.rmtree(out_dir, ignore_errors=True)
    settings_path = os.path.join(home, ".config", "Wendlow.settings")
    # What an earlier run leaves after the user unmuted the input and moved
    # the window to the top left.
    write_settings(settings_path, {"shouldMuteInput": "0", "windowX": "60", "windowY": "80"})

    if not checks.expect(run_session(args, out_dir, home) == 0,
                         "the program shows its window \"Wendlow\" and quits cleanly from its close button"):
        return

    x, y, _, _ = window_position(out_dir)
    checks.expect((x, y) == (60, 80), f"the window opens where it was left (at {x},{y})")

    texts = words_in_window(out_dir)
    print("read off the window:", *texts, sep="\n  ")
    checks.expect(all("muted" not in t.lower() for t in texts), "no notice of a muted input")

    settings = read_settings(settings_path)
    checks.expect(settings.get("shouldMuteInput") == "0", "the input stays unmuted for the next run")
    checks.expect((settings.get("windowX"), settings.get("windowY")) == ("60", "80"), "the position is kept")
    check_state_block(checks, settings)


# The loop put into the settings: a tenth of a second at 48 kHz, a rising ramp
# on the left and a falling one on the right, its playhead a quarter of the way in.
LOOP_RATE = 48000.0
LOOP_LENGTH = 4800
LOOP_POSITION = 0.25


def float32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def loop_channels():
    left = [float32(i / LOOP_LENGTH) for i in range(LOOP_LENGTH)]
    right = [float32(-i / LOOP_LENGTH) for i in range(LOOP_LENGTH)]
    return left, right


def loop_state_block():
    """A version-2 block with no parameter text (the parameters stay at their
    defaults) and the loop above."""
    left, right = loop_channels()
    return (STATE_MAGIC + STATE_VERSION + b"\0"
            + struct.pack("<did", LOOP_RATE, LOOP_LENGTH, LOOP_POSITION)
            + struct.pack(f"<{LOOP_LENGTH}f", *left) + struct.pack(f"<{LOOP_LENGTH}f", *right))


def resampled(source, rate):
    """The loop as the engine takes it at a device rate: linear interpolation,
    every step rounded to float32 as the engine's float arithmetic does."""
    ratio = rate / LOOP_RATE
    n = max(1, int(math.floor(LOOP_LENGTH * ratio + 0.5)))
    out = []
    for i in range(n):
        x = i / ratio
        i0 = int(min(x, LOOP_LENGTH - 1))
        i1 = min(i0 + 1, LOOP_LENGTH - 1)
        t = float32(x - i0)
        s0, s1 = source[i0], source[i1]
        out.append(float32(s0 + float32(float32(s1 - s0) * t)))
    return out


def parse_loop(data):
    """The loop fields after the parameter text, or None when cut short."""
    text_end = data.find(b"\0", 8)
    if text_end < 0 or len(data) < text_end + 1 + 20:
        return None
    rate, length, position = struct.unpack_from("<did", data, text_end + 1)
    samples_at = text_end + 1 + 20
    if length < 0 or len(data) != samples_at + 8 * length:
        return None
    left = list(struct.unpack_from(f"<{length}f", data, samples_at))
    right = list(struct.unpack_from(f"<{length}f", data, samples_at + 4 * length))
    return rate, length, position, left, right


def check_saved_loop(checks, settings):
    """The loop written back on closing: every sample as stored at the loop's
    own rate, or the loop resampled when the device ran at another."""
    check_state_block(checks, settings)
    data, _ = decode_juce_base64(settings.get("filterState", "0."))
    loop = parse_loop(data)
    if not checks.expect(loop is not None, "the block holds loop fields and exactly their samples"):
        return

    rate, length, position, left, right = loop
    print(f"saved loop: {length} samples at {rate} Hz, playhead at {position}")
    if not checks.expect(length > 0, "the loop is still in the saved state"):
        return

    expected_left, expected_right = loop_channels()
    if rate == LOOP_RATE:
        # Never prepared (the loop written back as it came) or prepared at
        # the loop's own rate: either way every sample is the one stored.
        checks.expect(length == LOOP_LENGTH, f"the loop keeps its {LOOP_LENGTH} samples")
        checks.expect(left == expected_left and right == expected_right,
                      "both channels come back bit for bit")
    else:
        expected_left = resampled(expected_left, rate)
        expected_right = resampled(expected_right, rate)
        checks.expect(length == len(expected_left),
                      f"the loop taken at {rate} Hz has {len(expected_left)} samples")
        checks.expect(left == expected_left and right == expected_right,
                      "both channels are the loop linearly resampled to the device's rate")

    # Running audio moves the playhead on; without it the stored one is kept.
    checks.expect(0.0 <= position < 1.0, f"the playhead ({position} of the loop) lies inside the loop")


def restored_loop(args, checks):
    out_dir = os.path.join(args.work, "restored-loop")
    home = os.path.join(out_dir, "home")
    shutil.rmtree(out_dir, ignore_errors=True)
    settings_path = os.path.join(home, ".config", "Wendlow.settings")
    write_settings(settings_path, {"filterState": encode_juce_base64(loop_state_block())})

    if not checks.expect(run_session(args, out_dir, home) == 0,
                         "the program shows its window \"Wendlow\" and quits cleanly from its close button"):
        return

    check_saved_loop(checks, read_settings(settings_path))


# The sound card for the buffer-size scenario: ALSA's null device under a name
# of its own, listed by JUCE's ALSA device type, which takes any buffer size.
# It keeps no time, so the audio thread runs as fast as it can: the loop
# plays and its playhead moves all the same.
ALSA_DEVICE = "Wendlow null device"
ASOUNDRC = f"""pcm.wendlow_null {{
    type null
    hint {{
        show on
        description "{ALSA_DEVICE}"
    }}
}}
"""
BUFFER_BEFORE = 512
BUFFER_AFTER = 256  # what scripts/standalone-buffer-size.sh picks
LOOP_STATUS = f"{LOOP_LENGTH / LOOP_RATE:.2f} SEC LOOP"

# The right half of the editor's header, below JUCE's title bar and its
# muted-input notice: the status line.
STATUS_CROP = "384x60+384+75"
# The dialog's row with the buffer size, where the script picks it.
BUFFER_ROW_CROP = "x40+0+380"


def shows_status(texts):
    """OCR reads the status line's capitals now and then as small letters."""
    return any(LOOP_STATUS in t.upper() for t in texts)


def buffer_size(args, checks):
    out_dir = os.path.join(args.work, "buffer-size")
    home = os.path.join(out_dir, "home")
    shutil.rmtree(out_dir, ignore_errors=True)
    settings_path = os.path.join(home, ".config", "Wendlow.settings")
    setup = ET.Element("DEVICESETUP", deviceType="ALSA",
                       audioOutputDeviceName=ALSA_DEVICE, audioInputDeviceName=ALSA_DEVICE,
                       audioDeviceRate=f"{LOOP_RATE:.1f}", audioDeviceBufferSize=str(BUFFER_BEFORE))
    write_settings(settings_path, {"audioSetup": setup,
                                   "filterState": encode_juce_base64(loop_state_block())})
    with open(os.path.join(home, ".asoundrc"), "w") as f:
        f.write(ASOUNDRC)

    if not checks.expect(run_session(args, out_dir, home) == 0,
                         "the program quits cleanly after its buffer size was changed in the settings dialog"):
        return

    texts = words_in(out_dir, "before.png", STATUS_CROP)
    print("status before:", *texts, sep="\n  ")
    checks.expect(shows_status(texts), f"before the change the status shows \"{LOOP_STATUS}\"")

    texts = words_in(out_dir, "dialog.png", BUFFER_ROW_CROP)
    print("dialog:", *texts, sep="\n  ")
    checks.expect(any(f"{BUFFER_AFTER} samples" in t for t in texts),
                  f"the dialog shows the buffer size \"{BUFFER_AFTER} samples\"")

    texts = words_in(out_dir, "after.png", STATUS_CROP)
    print("status after:", *texts, sep="\n  ")
    checks.expect(shows_status(texts), f"after the change the status still shows \"{LOOP_STATUS}\"")

    settings = read_settings(settings_path)
    setup = settings.get("audioSetup")
    checks.expect(setup is not None and setup.get("deviceType") == "ALSA"
                  and setup.get("audioOutputDeviceName") == ALSA_DEVICE,
                  f"the program played through \"{ALSA_DEVICE}\"")
    checks.expect(setup is not None and setup.get("audioDeviceBufferSize") == str(BUFFER_AFTER),
                  f"the settings keep the new buffer size, {BUFFER_AFTER} samples")
    check_saved_loop(checks, settings)


SCENARIOS = {"first-run": first_run, "unmuted": unmuted, "restored-loop": restored_loop,
             "buffer-size": buffer_size}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("--program", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    for tool in ("xdotool", "import", "convert", "tesseract"):
        if shutil.which(tool) is None:
            print(f"{tool} is missing: run scripts/install-deps.sh")
            return 1

    checks = Checks()
    try:
        SCENARIOS[args.scenario](args, checks)
    except subprocess.TimeoutExpired as e:
        checks.expect(False, f"finished in time ({e})")

    return checks.exit_status()


if __name__ == "__main__":
    sys.exit(main())
