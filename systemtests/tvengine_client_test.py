"""The TV engine library from a separate client on an installed instance: a program that
loads Pelsetup2Lib.so only by class identifier from the instance's registry (the install
registered it) and registers nothing itself creates each of the library's fourteen
classes, previews the instance's first tuner, pauses live TV and plays on behind it while
the recording grows; and opens the settings dialog as a plain widgets program, which the
settings module makes safe for it."""
import os
import subprocess

from harness import BUILD, Instance, check, main

HELPERS = os.path.join(BUILD, "tvengine", "test-helpers")
CLASSES = ["CPelsetup2Factory", "CGetCapSetNumberObj", "CPELORINRegObj", "CStation", "CStationDB", "CMixerDeviceObj",
           "CSelectedMixerDeviceObj", "CMixerControlObj", "CAppEngineObj", "CTVGraphObj", "CPlayGraphObj",
           "CTVFrequencyObj", "CTVAutoTuneObj", "CChManagerObj"]


def client(inst, name, timeout=120):
    r = subprocess.run([os.path.join(HELPERS, name)], env=inst.env, cwd=inst.root, capture_output=True, text=True,
                       timeout=timeout)
    lines = r.stdout.splitlines()
    check(r.returncode == 0 and lines and lines[-1] == "end", "%s ended %d:\n%s\n%s" % (name, r.returncode, r.stdout,
                                                                                         r.stderr[-3000:]))
    return lines


def values(lines, word):
    return [int(l.split()[1]) for l in lines if l.startswith(word + " ")]


# The library's own capture preset 1, which its live pause records with: software MPEG-2
# (the first configuration run gives the 1500TV only its hardware encoder's presets, which
# the library's recording formats do not build).
PRESET = r"SOFTWARE\VELMORA\pelorin\1.0\Setting\Capture\01"
PRESET_VALUES = [("FormatType", "sz", "MPEG2 Video"), ("FrameRate", "sz", "29.97"), ("CaptureSize", "sz", "352x240"),
                 ("AudioBitrate", "sz", "224"), ("AudioFormat", "sz", "48KHz, 16bit, ステレオ"), ("Bitrate", "dword", "2000")]


def test():
    with Instance("tvengine_client") as inst:
        for name, kind, value in PRESET_VALUES:
            inst.run("pelreg", "set", "HKLM", PRESET, name, kind, value)
        # The library's video folder as a folder of this machine (its default "C:\VideoFile"
        # reaches the platform's file writer and source unmapped).
        videos = inst.path("videos", "tvengine")
        os.makedirs(videos, exist_ok=True)
        inst.run("pelreg", "set", "HKLM", r"SOFTWARE\VELMORA\pelorin\1.0\Setting", "VideoFilePath", "sz", videos)
        lines = client(inst, "module_client")
        for name in CLASSES:
            check("class %s 00000000" % name in lines, "%s was not created by its class identifier: %s" % (name, lines))
        for line in ("preview 00000000", "pause 00000000", "paused 2 00000000", "play 00000000", "state 1 00000000",
                     "stop 00000000"):
            check(line in lines, "no '%s': %s" % (line, lines))
        positions, durations = values(lines, "position"), values(lines, "duration")
        check(len(positions) == 4 and positions[1] > positions[0], "the position did not move on: %s" % positions)
        check(all(b > a for a, b in zip(durations, durations[1:])), "the recording did not grow: %s" % durations)
        check(all(p <= d for p, d in zip(positions, durations)), "positions past the file: %s %s" % (positions, durations))

        lines = client(inst, "pref_client", timeout=60)
        check("shown" in lines and "opened 00000000" in lines, "the settings dialog did not open and close: %s" % lines)


if __name__ == "__main__":
    main(test)
