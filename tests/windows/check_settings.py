#!/usr/bin/python3
"""Checks the settings file that the Windows standalone application wrote when
its window was closed.

    check_settings.py <Wendlow.settings>

Prints one line per check; exits non-zero on a failure.
"""
import struct
import sys
import xml.etree.ElementTree as ET

from checks import check, exit_status

# juce::MemoryBlock::toBase64Encoding writes "<size>." followed by six bits
# per character, least significant bits first, from this alphabet.
JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def decode_juce_base64(text):
    size_text, _, data = text.partition(".")
    size = int(size_text)
    value = 0
    position = 0
    for ch in data:
        index = JUCE_BASE64.find(ch)
        if index >= 0:
            value |= index << position
            position += 6
    return (value & ((1 << (size * 8)) - 1)).to_bytes(size, "little")


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2

    root = ET.parse(sys.argv[1]).getroot()
    check("root element", root.tag, "PROPERTIES")
    values = {v.get("name"): v.get("val") for v in root.findall("VALUE")}
    values.update({v.get("name"): v for v in root.findall("VALUE") if v.get("val") is None})

    for key in ("shouldMuteInput", "filterState", "windowX", "windowY"):
        check(f"key {key} present", key in values, True)
    unknown = sorted(set(values) - {"audioSetup", "shouldMuteInput", "filterState", "lastStateFile", "windowX", "windowY"})
    check("no other keys", unknown, [])

    # The first run starts muted and nobody unmuted it.
    check("input still muted", values.get("shouldMuteInput"), "1")

    state = decode_juce_base64(values.get("filterState", "0."))
    check("filterState holds a state block", len(state) >= 8, True)
    if len(state) >= 8:
        magic, version = struct.unpack_from("<ii", state, 0)
        check("state block magic", magic, 0x574C5732)
        check("state block version", version, 2)
        xml_end = state.find(b"\0", 8)
        check("state block holds the parameters", xml_end > 8, True)
        if xml_end > 8:
            parameters = ET.fromstring(state[8:xml_end])
            check("parameter state type", parameters.tag, "PARAMETERS")

    return exit_status()


if __name__ == "__main__":
    sys.exit(main())
