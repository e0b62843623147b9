"""The installed live server streams live television from every card that can stream it:
on a fresh instance with a 1500TV, an M111, an M775 and a 600TV USB (the tuner order and
names as the first configuration run leaves them), mrllive publishes its port
(LiveServerPort), and GETs of channel 1 from three client addresses are each answered
with a program stream that ffprobe reads as MPEG video with sound, one from each card
with a hardware encoder; a fourth address finds no tuner (503: the 600TV USB cannot
stream live and is never taken). The tuners are taken through the installed PelArbiter.

The 1500TV's tuner is a stream device of its own, found through the card's Plug and Play
entry (its ParentIdPrefix), which the install step writes as the card's driver install
does; the test only reads it with the installed pelreg."""
import http.client
import re
import subprocess
import threading

from harness import Instance, check, main, poll

PRODUCT = r"SOFTWARE\VELMORA\pelorin\1.0"
SETTING = PRODUCT + r"\Setting"
PLAN = "Channel1=ＮＨＫ総合\nChannel3=ＮＨＫ教育\n"
CARDS = ["1500TV", "M111", "M775", "600TV USB"]
HWSIM = "".join("[Card%d]\nModel=%s\n%s" % (i, m, PLAN) for i, m in enumerate(CARDS))
STREAM_BYTES = 1024 * 1024


def registry_text(inst, key, name):
    out = inst.run("pelreg", "query", "HKLM", key, name, check_rc=False)
    m = re.search(r"%s\s+REG_(?:EXPAND_)?SZ\s+(.*)" % re.escape(name), out)
    return m.group(1).strip() if m else None


def driver_entry_prefix(inst, paths):
    """The ParentIdPrefix of the 1500TV's Plug and Play entry: the capture device's
    instance key (from its path in the device order), as the install left it."""
    capture = [p for p in paths if p and "ven_1461&dev_0150&subsys_15001048" in p.lower()]
    check(len(capture) == 1, "the 1500TV is not one tuner of the DeviceOrder: %s" % paths)
    # "@device:pnp:\\?\pci#ven_..#4&..&0&0020#{..}\global" -> "pci\ven_..\4&..&0&0020"
    path = capture[0][capture[0].index("\\\\?\\") + 4:]
    instance = path[:path.rindex("#")].replace("#", "\\")
    return registry_text(inst, r"SYSTEM\CurrentControlSet\Enum" + "\\" + instance, "ParentIdPrefix")


class Stream:
    """A GET of channel 1 from one client address; the answer's head is read at once, the
    stream by read_body (in a thread of its own, so that no graph waits on a reader)."""

    def __init__(self, inst, port, address, name):
        self.file = inst.path(name)
        self.connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60, source_address=(address, 0))
        self.connection.request("GET", "/?ch=1&q=1")
        self.answer = self.connection.getresponse()
        self.size = 0

    def read_body(self):
        with open(self.file, "wb") as out:
            while self.size < STREAM_BYTES:
                chunk = self.answer.read(65536)
                if not chunk:
                    break
                out.write(chunk)
                self.size += len(chunk)

    def streams(self):
        """(codec name, codec type) of each stream ffprobe finds in what was read."""
        out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,codec_type",
                              "-of", "csv=p=0", self.file], capture_output=True, text=True).stdout
        return [tuple(line.split(",")[:2]) for line in out.split()]

    def close(self):
        self.connection.close()


def test():
    with Instance("live_server", hwsim=HWSIM) as inst:
        order = [registry_text(inst, PRODUCT + r"\DeviceOrder", str(i)) for i in range(len(CARDS))]
        names = [registry_text(inst, PRODUCT + "\\tuner\\" + p.replace("\\", "/"), "HardwareName")
                 for p in order if p]
        # The configuration run names each tuner after its capture device.
        check(len(names) == len(CARDS) and all(n and n.endswith(" Video Capture") for n in names),
              "the tuners are not named as the configuration run names them: %s" % names)
        print("tuners as configured:", names)
        prefix = driver_entry_prefix(inst, order)
        check(prefix and re.fullmatch(r"5&[0-9a-f]{8}&0", prefix),
              "the install left the 1500TV no Plug and Play entry with its children's prefix (%r)" % prefix)
        inst.start("mrllive")

        number = poll(lambda: inst.dword("HKLM", SETTING, "LiveServerPort"), 60)
        check(number, "mrllive published no port")
        streams = []
        try:
            for i in range(3):
                s = Stream(inst, number, "127.0.0.%d" % (i + 1), "live%d.mpg" % i)
                streams.append(s)
                check(s.answer.status == 200, "client %d: the live server answered %d" % (i + 1, s.answer.status))
            # Every card that streams is taken: the fourth address finds no tuner.
            refused = Stream(inst, number, "127.0.0.4", "refused.mpg")
            check(refused.answer.status == 503, "the fourth client got %d, not 503" % refused.answer.status)
            refused.close()
            readers = [threading.Thread(target=s.read_body) for s in streams]
            for r in readers:
                r.start()
            for r in readers:
                r.join(120)
            for i, s in enumerate(streams):
                check(s.size > 256 * 1024, "stream %d ended after %d bytes" % (i + 1, s.size))
                probe = s.streams()
                check(any(t == "video" and c.startswith("mpeg") for c, t in probe)
                      and any(t == "audio" for c, t in probe),
                      "stream %d is not MPEG video with sound: %s" % (i + 1, probe))
                print("live stream %d of %d bytes: %s" % (i + 1, s.size, probe))
        finally:
            for s in streams:
                s.close()


main(test)
