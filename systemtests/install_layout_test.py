"""What scripts/install lays out, seen from outside: the install folder holds every program,
module, helper library and data file under its shipped name; every file finds the
libraries it links (ldd, the installed QUILLON's libpel_com.so among them); the bin links,
user units and menu entries name programs that exist; PELORIN.ini carries its version and
the programme list's colours; the first configuration run left a tuner order, each card's
recording presets, the 600TV USB's sound device and a station table."""
import configparser
import os
import re
import subprocess

from harness import SOURCE, Instance, check, main

PROGRAMS = ["pelorin", "QUILLON", "Pelsetup", "PelArbiter", "mrlmedia", "mrllive", "MRL Console", "PelorinMover",
            "thumbshot", "regsvr", "pelreg", "peldb", "quillonctl", "guidefetch", "firstsetup"]
LIBRARIES = ["libpel_com.so", "libGuideFetch.so", "libStateBoard.so", "rsvlink.so", "installaid.so", "ClipShelf.so",
             "GuideGrid.so", "Pelsetup2Lib.so", "PELOPTIONS.so", "muxlab.so", "mpegcodec.so", "pelmedia.so",
             "velmp3f.so", "shiftfile.so", "psjoin.so", "AviSink.so", "FrameTally.so", "meterframe.so", "VELVIEW.so",
             "frameshow.so", "AverHelper1000.so", "AverHelper1500.so", "AverHelper1700.so", "AverHelperM111.so",
             "AverHelperM775.so", "AverHelperMini.so"]
DATA = ["HWSET.INI", "FREQUENCY.INI", "PELORIN.ini", "helper/capset_Common.xml", "helper/PrefConfig_1500TV.reg",
        "skins", "osd"]
PRODUCT = r"SOFTWARE\VELMORA\pelorin\1.0"


def rgb(text):
    m = re.fullmatch(r"\s*(\d+),(\d+),(\d+)\s*", text or "")
    return tuple(int(v) for v in m.groups()) if m else None


def test():
    with Instance("install_layout") as inst:
        folder = inst.install
        for name in PROGRAMS + LIBRARIES + DATA:
            check(os.path.exists(os.path.join(folder, name)), "the install folder lacks " + name)
        for wrong in ("librsvlink.so", "libinstallaid.so", "libClipShelf.so", "libGuideGrid.so"):
            check(not os.path.exists(os.path.join(folder, wrong)), wrong + " has the wrong name")

        # Every program and library finds what it links, from the install folder alone.
        for name in PROGRAMS + LIBRARIES:
            out = subprocess.run(["ldd", os.path.join(folder, name)], capture_output=True, text=True).stdout
            check("not found" not in out, "%s: %s" % (name, [l for l in out.splitlines() if "not found" in l]))
        prefix = inst.path("prefix")
        for program in (os.path.join(folder, "QUILLON"), os.path.join(prefix, "bin", "QUILLON")):
            out = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
            line = [l for l in out.splitlines() if "libpel_com.so" in l]
            check(line and os.path.realpath(line[0].split("=>")[1].split("(")[0].strip()) ==
                  os.path.realpath(os.path.join(folder, "libpel_com.so")),
                  "%s does not take libpel_com.so from the install folder: %s" % (program, line))

        for name in ("pelorin", "QUILLON", "Pelsetup", "MRL Console"):
            link = os.path.join(prefix, "bin", name)
            check(os.path.islink(link) and os.access(link, os.X_OK), "bin/%s is no link to the program" % name)
        for unit in ("quillon", "mrlmedia", "mrllive"):
            text = open(os.path.join(prefix, "lib/systemd/user", unit + ".service")).read()
            start = re.search(r"^ExecStart=(\S+)", text, re.M).group(1)
            check(os.access(start, os.X_OK), "%s.service starts %s, which is not there" % (unit, start))
        for entry in ("pelorin", "QUILLON", "Pelsetup", "mrl-console"):
            text = open(os.path.join(prefix, "share/applications", entry + ".desktop")).read()
            program = re.search(r'^Exec="([^"]+)"', text, re.M).group(1)
            check(os.access(program, os.X_OK), "%s.desktop starts %s, which is not there" % (entry, program))

        # Every module of the install folder with a registration entry point is registered:
        # its path is the in-process server of some class in the instance's registry.
        exported = subprocess.run([os.path.join(folder, "pelreg"), "export", "HKLM", r"SOFTWARE\Classes\CLSID", "-",
                                   "--regedit4"], env=inst.env, capture_output=True)
        check(exported.returncode == 0, "the classes cannot be exported: %r" % exported.stderr)
        classes = exported.stdout.decode("cp932", errors="replace")
        servers = {os.path.realpath(p.replace("\\\\", "\\")) for p in
                   re.findall(r'^\[[^\]]*\\InprocServer32\]\s*^@="([^"]*)"', classes, re.M)}
        registering = []
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if not name.endswith(".so") or not os.path.isfile(path):
                continue
            symbols = subprocess.run(["nm", "-D", "--defined-only", path], capture_output=True, text=True).stdout
            if re.search(r"\sT DllRegisterServer$", symbols, re.M):
                registering.append(name)
                check(os.path.realpath(path) in servers, "%s has a registration entry point and is not registered "
                      "(no class names it as its in-process server)" % name)
        check(len(registering) >= 10, "only %s carry a registration entry point" % registering)
        print("registered modules:", " ".join(registering))

        ini = configparser.ConfigParser(interpolation=None, strict=False)
        ini.optionxform = str
        ini.read_string(open(os.path.join(folder, "PELORIN.ini"), encoding="cp932").read())
        check(ini.get("PELORIN", "Version", fallback=""), "PELORIN.ini gives no Version for the About box")
        for back, text in (("TVProgramListBackColor", "TVProgramListTextColor"),
                           ("TVProgramListPaneBackColor", "TVProgramListPaneTextColor")):
            b, t = rgb(ini.get("GUI", back, fallback=None)), rgb(ini.get("GUI", text, fallback=None))
            check(b and t and b != t, "[GUI] %s/%s draw %s on %s" % (text, back, t, b))

        order = inst.run("pelreg", "query", "HKLM", PRODUCT + r"\DeviceOrder")
        check(re.search(r"^num\s+REG_DWORD\s+0x3$", order, re.M), "not the three tuners in order: " + order)
        check("ven_1461&dev_0150" in order.splitlines()[1], "the 1500TV (first card) is not the first tuner: " + order)
        sound = inst.run("pelreg", "query", "HKLM", PRODUCT + r"\Setting", "DirectShowAudioCaptureDevice")
        check("ELSA EX-VISION 600TV USB Audio Capture" in sound, "the 600TV USB's sound device is not set: " + sound)
        for card in ("ELSA EX-VISION 1500TV", "M111", "ELSA EX-VISION 600TV USB"):
            presets = inst.run("pelreg", "list", "HKLM", PRODUCT + "\\Setting\\%s Video Capture\\Capture" % card)
            check(presets.split()[:8] == ["%02d" % i for i in range(8)], "the %s has no presets 00-07: %s" % (card, presets))
        stations = inst.sql("SELECT station_name, channel_number FROM station_data WHERE preset_number > 0")
        check(len(stations) >= 3, "the scan found %d stations: %s" % (len(stations), stations))

        # A second install of the instance keeps its settings, tuner order and stations.
        ini_path = os.path.join(folder, "PELORIN.ini")
        with open(ini_path, "ab") as f:
            f.write("[PLAY]\r\nRecSpanTime=1\r\n".encode("cp932"))
        r = subprocess.run([os.path.join(SOURCE, "scripts", "install"), inst.root], env=inst.env,
                           capture_output=True, text=True)
        check(r.returncode == 0, "the second install failed: " + r.stdout + r.stderr)
        check("RecSpanTime=1" in open(ini_path, encoding="cp932").read(), "the second install lost PELORIN.ini")
        check(inst.run("pelreg", "query", "HKLM", PRODUCT + r"\DeviceOrder") == order, "the tuner order changed")
        check(inst.sql("SELECT station_name, channel_number FROM station_data WHERE preset_number > 0") == stations,
              "the stations changed")
        print("%d stations: %s" % (len(stations), stations))


main(test)
