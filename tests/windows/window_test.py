#!/usr/bin/python3
"""Windows programs' windows under Wine, read off the screen as a user sees them.

    window_test.py probe      --wine WINE --program PROBE --out DIR
    window_test.py standalone --wine WINE --program WENDLOW --out DIR

Both run under plain Wine on the X display in DISPLAY, in the Wine prefix in
WINEPREFIX. JUCE's Windows windows repaint when their display's vertical blank
wakes them; Wine's DXGI gives none, so they repaint on the ~60 Hz that the
Windows build's JUCE falls back to when the wait for it fails.

probe       a bare JUCE window (window_probe.exe): its juce::Timer ticks, its
            callAsync runs, its peer's vertical blanks keep coming, and the
            timer's and the callAsync's repaints show on screen.
standalone  Wendlow.exe on its first run: within a second of opening the
            status line and the length caption; SYNC switched off by a click;
            RECORD clicked (the muted input records silence); the Options
            menu opened and closed; the close button; the settings file.

Screenshots, OCR texts and logs stay in DIR. Prints one line per check; exits
non-zero on a failure.
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import time

from checks import Checks

HERE = os.path.dirname(os.path.abspath(__file__))

# The editor's colours (opaque RGB) that the checks look for.
BACKGROUND = (0x1C, 0x1A, 0x16)
TEXT_DIM = (0x8C, 0x81, 0x6A)
ACCENT = (0xE8, 0x68, 0x37)
LIME = (0x00, 0xFF, 0x00)

# Rectangles in editor coordinates at its first size, 760 x 500, as
# (x, y, width, height): the status line, the first column's caption, the
# value box at the foot of the first column's knob, and the buttons.
STATUS = (416, 26, 318, 42)
LENGTH_CAPTION = (26, 295, 78, 18)
LENGTH_VALUE = (26, 449, 78, 25)
RECORD_BUTTON = (26, 234, 111, 48)
SYNC_BUTTON = (502, 234, 111, 48)
BUTTON_ROW_GAP = (300, 283, 40, 10)  # between the buttons and the captions: no control there

# The framework's title bar, in window coordinates: the Options button at the
# left, the close button at the right (WIDTH - 16).
OPTIONS_BUTTON = (37, 14)
CLOSE_BUTTON_FROM_RIGHT = 16
TITLE_AND_NOTICE_HEIGHT = 72

MUTED_NOTICE = "Audio input is muted to avoid feedback loop"

OPTIONS_ITEMS = ("Audio/MIDI Settings...", "Save current state...", "Load a saved state...",
                 "Reset to default state")

SCALE = 4       # how much screen text is enlarged for OCR


#------------------------------------------------------------------------------
class Shot:
    """One screenshot of the whole display, its pixels loaded once."""

    def __init__(self, path):
        self.path = path
        subprocess.run(["import", "-window", "root", path], check=True, timeout=30)
        ppm = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True,
                             capture_output=True, timeout=30).stdout
        fields = ppm.split(maxsplit=4)
        self.width, self.height = int(fields[1]), int(fields[2])
        self.data = fields[4]

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.data[i:i + 3])

    def count(self, rect, matches):
        x0, y0, w, h = rect
        return sum(1 for y in range(y0, y0 + h) for x in range(x0, x0 + w) if matches(self.pixel(x, y)))

    def count_near(self, rect, colour, tolerance=12):
        """How many pixels of the rectangle lie within the tolerance of the colour
        in every channel (the edges of anti-aliased glyphs do not)."""
        return self.count(rect, lambda p: all(abs(a - b) <= tolerance for a, b in zip(p, colour)))

    def find(self, rect, colour):
        """The first pixel of exactly that colour, row by row, or None."""
        x0, y0, w, h = rect
        for y in range(y0, y0 + h):
            for x in range(x0, x0 + w):
                if self.pixel(x, y) == colour:
                    return x, y
        return None

    def read(self, rect, name, single_line=True):
        """The text in a rectangle of the screen."""
        text = " ".join(self.ocr(rect, name, ["--psm", "7"] if single_line else []).split())
        print(f"      read {name}: {text!r}")
        return text

    def text_lines(self, rect, name):
        """The lines of text in a rectangle as (top, bottom, text), top to bottom,
        in screen coordinates."""
        lines = {}
        for row in self.ocr(rect, name, ["tsv"]).splitlines()[1:]:
            fields = row.split("\t")
            if len(fields) == 12 and fields[11].strip():
                key = tuple(fields[2:5])           # block, paragraph, line
                top, height = int(fields[7]) // SCALE, int(fields[9]) // SCALE
                old = lines.get(key, (top, top + height, ""))
                lines[key] = (min(old[0], top), max(old[1], top + height), (old[2] + " " + fields[11]).strip())
        return sorted((rect[1] + top, rect[1] + bottom, text) for top, bottom, text in lines.values())

    def ocr(self, rect, name, options):
        """OCR of the rectangle, enlarged: JUCE's small default font reads more
        reliably at four times its size."""
        x, y, w, h = rect
        enlarged = f"{os.path.splitext(self.path)[0]}-{name}.png"
        subprocess.run(["convert", self.path, "-crop", f"{w}x{h}+{x}+{y}", "+repage",
                        "-resize", f"{SCALE * 100}%", "-colorspace", "Gray", enlarged], check=True, timeout=30)
        result = subprocess.run(["tesseract", enlarged, "-", *options], capture_output=True, text=True,
                                timeout=60, env=dict(os.environ, OMP_THREAD_LIMIT="1"))
        os.remove(enlarged)
        return result.stdout


def accent_count(rect):
    """Pixels near the accent colour in one rectangle of the screen: a quick
    look, for polling, without a screenshot file."""
    x, y, w, h = rect
    ppm = subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "-depth", "8", "ppm:-"],
                         check=True, capture_output=True, timeout=30).stdout
    data = ppm.split(maxsplit=4)[4]
    return sum(1 for i in range(0, len(data) - 2, 3)
               if all(abs(a - b) <= 12 for a, b in zip(data[i:i + 3], ACCENT)))


def xdotool(*arguments):
    return subprocess.run(["xdotool", *map(str, arguments)], capture_output=True, text=True,
                          timeout=30).stdout


def click(x, y):
    # Pressed and released apart, as a hand does; no --sync: the pointer may
    # already rest there.
    xdotool("mousemove", x, y, "sleep", "0.2", "mousedown", "1", "sleep", "0.1", "mouseup", "1")


def find_window(name, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = xdotool("search", "--onlyvisible", "--name", f"^{name}$").split()
        if found:
            return found[0]
        time.sleep(0.1)
    return None


def window_geometry(window):
    values = dict(line.split("=", 1) for line in xdotool("getwindowgeometry", "--shell", window).split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def wait_until(condition, seconds, interval=0.1):
    deadline = time.monotonic() + seconds
    while True:
        result = condition()
        if result or time.monotonic() >= deadline:
            return result
        time.sleep(interval)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def start(args, *program_and_arguments, log, env=None):
    with open(log, "w") as out:
        return subprocess.Popen([args.wine, *program_and_arguments], stdout=out,
                                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env)


def stop(process):
    if process.poll() is None:
        process.kill()
        process.wait(timeout=30)


#------------------------------------------------------------------------------
def probe_log(path):
    lines = open(path, errors="replace").read().splitlines() if os.path.exists(path) else []
    words = [line.split()[1:] for line in lines if len(line.split()) > 1]
    last = lambda what: max((int(w[1]) for w in words if w[0] == what and len(w) > 1), default=0)
    vblanks = max((int(w[3]) for w in words if w[0] == "tick" and len(w) > 3), default=0)
    return {"ticks": last("tick"), "paints": last("paint"), "vblanks": vblanks,
            "async": any(w == ["callAsync", "ran"] for w in words)}


def run_probe(args, name, seconds):
    """Runs the probe for some seconds; gives what its log says, how many
    pixels of its window are green a second and a half after it appeared, and
    its exit status."""
    log = os.path.join(args.out, f"{name}.log")
    process = start(args, windows_path(args.program), windows_path(log), str(seconds),
                    log=os.path.join(args.out, f"{name}-output.log"))
    try:
        window = find_window("Window probe", 60)
        green = None
        if window is not None:
            x, y, width, height = window_geometry(window)
            time.sleep(1.5)
            # Two boxes of 160 x 160 turn green: one on the timer's ticks, one on the callAsync.
            green = Shot(os.path.join(args.out, f"{name}.png")).count_near((x, y, width, height), LIME, tolerance=0)
        status = process.wait(timeout=60)
    finally:
        stop(process)
    return probe_log(log), green, status


def probe(args, checks):
    result, green, status = run_probe(args, "probe", 6)
    print(f"      the probe's log: {result}")
    if not checks.expect(green is not None, "the probe shows its window"):
        return
    checks.expect(green >= 2 * 150 * 150, f"both boxes are green on screen ({green} green pixels, probe.png)")
    checks.expect(status == 0, "the probe quits by itself, with status 0")
    checks.expect(result["ticks"] >= 30, f"the 33 ms timer ticked ({result['ticks']} ticks logged)")
    checks.expect(result["async"], "the callAsync ran")
    checks.expect(result["vblanks"] >= 30, f"vertical blanks kept coming ({result['vblanks']} by the last tick logged)")
    checks.expect(result["paints"] >= 30, f"the timer's repaints reached the window ({result['paints']} paints)")


#------------------------------------------------------------------------------
class Editor:
    """Screen positions of the editor inside Wendlow's window."""

    def __init__(self, origin):
        self.x, self.y = origin

    def rect(self, r):
        return self.x + r[0], self.y + r[1], r[2], r[3]

    def point(self, r):
        return self.x + r[0] + r[2] // 2, self.y + r[1] + r[3] // 2


def audio_home(out):
    """A HOME whose ALSA default device is the null device: Wine's audio drivers
    then offer a sound card that plays into nothing and records silence, so
    the program's audio runs on a machine without one."""
    home = os.path.join(out, "home")
    os.makedirs(home, exist_ok=True)
    with open(os.path.join(home, ".asoundrc"), "w") as f:
        f.write("pcm.!default { type null }\nctl.!default { type hw card 0 }\n")
    return home


def menu_open():
    return bool(xdotool("search", "--onlyvisible", "--name", "^menu$").split())


def standalone(args, checks):
    prefix = os.environ["WINEPREFIX"]
    roaming = sorted(glob.glob(os.path.join(prefix, "drive_c/users/*/AppData/Roaming")))
    if not checks.expect(bool(roaming), "the Wine prefix has an AppData folder"):
        return
    settings = os.path.join(roaming[0], "Wendlow", "Wendlow.settings")
    shutil.rmtree(os.path.dirname(settings), ignore_errors=True)

    env = dict(os.environ, HOME=audio_home(args.out))
    process = start(args, windows_path(args.program), log=os.path.join(args.out, "standalone-output.log"), env=env)
    try:
        run_session(args, checks, process)
    finally:
        stop(process)

    if checks.expect(os.path.isfile(settings), "closing the window wrote the settings file"):
        shutil.copy(settings, os.path.join(args.out, "Wendlow.settings"))
        result = subprocess.run([sys.executable, os.path.join(HERE, "check_settings.py"), settings],
                                capture_output=True, text=True, timeout=60)
        print(result.stdout, end="")
        checks.expect(result.returncode == 0, "the settings file holds what a first run leaves")


def run_session(args, checks, process):
    window = find_window("Wendlow", 90)
    if not checks.expect(window is not None, "the program shows its window \"Wendlow\""):
        return
    opened_at = time.monotonic()
    wx, wy, width, height = window_geometry(window)
    print(f"      window at {wx},{wy}, {width} x {height}")

    time.sleep(max(0.0, opened_at + 1.0 - time.monotonic()))
    print(f"      screenshot {time.monotonic() - opened_at:.2f} s after the window appeared")
    shot = Shot(os.path.join(args.out, "opened.png"))
    origin = shot.find((wx, wy, width, height), BACKGROUND)
    if not checks.expect(origin is not None, "the editor is drawn in the window"):
        return
    editor = Editor(origin)

    notice = shot.read((wx, wy, width, TITLE_AND_NOTICE_HEIGHT), "notice", single_line=False)
    checks.expect(MUTED_NOTICE.lower() in notice.lower(), f"the window says \"{MUTED_NOTICE}\"")
    check_status(checks, shot, editor, "EMPTY LOOP", TEXT_DIM, "within a second of opening")
    check_length_column(checks, shot, editor, "MUSICAL LENGTH", "1 bar", "5.0 s", "within a second of opening")
    checks.expect(shot.count_near(editor.rect(SYNC_BUTTON), ACCENT) > 1000, "SYNC is on (drawn in the accent colour)")

    click(*editor.point(SYNC_BUTTON))
    wait_until(lambda: Shot(os.path.join(args.out, "sync-off.png")).count_near(editor.rect(SYNC_BUTTON), ACCENT) < 100, 3)
    time.sleep(0.3)
    shot = Shot(os.path.join(args.out, "sync-off.png"))
    checks.expect(shot.count_near(editor.rect(SYNC_BUTTON), ACCENT) < 100, "a click switches SYNC off")
    check_length_column(checks, shot, editor, "SECONDS", "5.0 s", "1 bar", "after SYNC is switched off")

    # The longest free take, 10 seconds, typed into the SECONDS knob's box,
    # leaves a loaded machine time to see the take running.
    click(*editor.point(LENGTH_VALUE))
    xdotool("key", "--delay", "50", "ctrl+a")
    xdotool("type", "--delay", "50", "10")
    xdotool("key", "Return")
    time.sleep(0.5)

    click(*editor.point(RECORD_BUTTON))
    wait_until(lambda: accent_count(editor.rect(STATUS)) > 20, 5)
    shot = Shot(os.path.join(args.out, "recording.png"))
    check_status(checks, shot, editor, "RECORDING", ACCENT, "after RECORD is clicked")
    # Lit in the accent colour, brighter under the pointer that clicked it.
    lit = shot.count(editor.rect(RECORD_BUTTON), lambda p: p[0] - p[1] >= 80)
    checks.expect(lit > RECORD_BUTTON[2] * RECORD_BUTTON[3] // 2, f"the record button is lit while recording ({lit} pixels)")

    check_options_menu(args, checks, wx, wy, editor)

    xdotool("mousemove", wx + width - CLOSE_BUTTON_FROM_RIGHT, wy + 17, "sleep", "0.2",
            "mousedown", "1", "sleep", "0.1", "mouseup", "1")
    try:
        status = process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        Shot(os.path.join(args.out, "after-close.png"))
        status = None
    checks.expect(status == 0, f"the close button ends the program (status {status})")


def check_status(checks, shot, editor, text, colour, when):
    read = shot.read(editor.rect(STATUS), "status")
    checks.expect(text in read.upper(), f"the status line reads \"{text}\" {when}")
    count = shot.count_near(editor.rect(STATUS), colour)
    checks.expect(count > 20, f"the status line is drawn in #{bytes(colour).hex()} {when} ({count} pixels)")


def check_length_column(checks, shot, editor, caption, shown, hidden, when):
    read = shot.read(editor.rect(LENGTH_CAPTION), "caption")
    checks.expect(caption in read.upper(), f"the length caption reads \"{caption}\" {when}")
    value = shot.read(editor.rect(LENGTH_VALUE), "length-value")
    checks.expect(value.replace(" ", "") == shown.replace(" ", ""), f"only the knob showing \"{shown}\" is there, not \"{hidden}\", {when}")


def open_options_menu(args, wx, wy, name):
    """Opens the Options menu and leaves it open; gives its window's geometry and
    a screenshot of it, or None. The framework opens this menu on the press
    and picks the item under the pointer on a release that comes more than
    250 ms after the menu appeared; under Wine the menu's windows take about
    that long to appear, so even a quick click may pick the first item. The
    release is therefore made over the line between the first two items,
    which picks nothing."""
    xdotool("mousemove", wx + OPTIONS_BUTTON[0], wy + OPTIONS_BUTTON[1], "sleep", "0.2", "mousedown", "1")
    try:
        if not wait_until(menu_open, 5):
            return None
        menu = xdotool("search", "--onlyvisible", "--name", "^menu$").split()[0]
        geometry = window_geometry(menu)
        time.sleep(0.3)
        shot = Shot(os.path.join(args.out, f"{name}.png"))
        lines = shot.text_lines(geometry, "menu-lines")
        print(f"      menu lines: {[text for _, _, text in lines]}")
        if len(lines) < 2:
            return None
        between = (lines[0][1] + lines[1][0]) // 2
        xdotool("mousemove", geometry[0] + geometry[2] // 2, between, "sleep", "0.2")
    finally:
        xdotool("mouseup", "1")
    time.sleep(0.5)
    return (geometry, shot) if menu_open() else None


def check_options_menu(args, checks, wx, wy, editor):
    """Opened by the Options button and closed twice, by Escape and by a click
    elsewhere in the window, as a user closes a menu."""
    for how, name in (("Escape", "options-open"), ("a click outside it", "options-open-again")):
        opened = open_options_menu(args, wx, wy, name)
        if not checks.expect(opened is not None, f"the Options button opens its menu, which stays open ({name}.png)"):
            return
        (mx, my, mwidth, mheight), shot = opened
        items = shot.read((mx, my, mwidth, mheight), "menu", single_line=False)
        checks.expect(all(item in items for item in OPTIONS_ITEMS), f"the menu offers {', '.join(OPTIONS_ITEMS)}")

        started = time.monotonic()
        if how == "Escape":
            xdotool("key", "Escape")
        else:
            click(*editor.point(BUTTON_ROW_GAP))
        closed = wait_until(lambda: not menu_open(), 5)
        checks.expect(closed, f"{how} closes the menu ({time.monotonic() - started:.1f} s)")
        time.sleep(0.3)
        shot = Shot(os.path.join(args.out, name.replace("open", "closed") + ".png"))
        checks.expect("Audio/MIDI" not in shot.read((mx, my, mwidth, mheight), "menu-area", single_line=False),
                      "the window is whole again where the menu was")
        checks.expect(not xdotool("search", "--onlyvisible", "--name", "^Audio/MIDI Settings$").split(),
                      "no item was picked: no settings dialog")


#------------------------------------------------------------------------------
def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=("probe", "standalone"))
    parser.add_argument("--wine", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)

    checks = Checks()
    try:
        {"probe": probe, "standalone": standalone}[args.scenario](args, checks)
    except subprocess.TimeoutExpired as e:
        checks.expect(False, f"finished in time ({e})")

    return checks.exit_status()


if __name__ == "__main__":
    sys.exit(main())
