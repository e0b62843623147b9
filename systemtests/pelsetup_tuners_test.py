"""Pelsetup on an installed instance holds every tuner at PelArbiter while its tuner dialog
is open: another program of the suite (a separate client of the arbiter) is refused each
tuner, a second Pelsetup is refused, and once Pelsetup has gone the tuners are free."""
import os
import subprocess

from harness import BUILD, Display, Instance, check, main, poll

RIVAL = os.path.join(BUILD, "setup", "test-helpers", "arbiter_rival")
RENDERER = r"SOFTWARE\VELMORA\pelorin\1.0\Setting\Renderer"


def overlay(inst):
    out = inst.run("pelreg", "query", "HKCU", RENDERER, "use hardware overlay", check_rc=False)
    return out.strip()


class Rival:
    def __init__(self, inst):
        self.proc = subprocess.Popen([RIVAL, os.path.join(inst.install, "PelArbiter")], env=inst.env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        check(self.proc.stdout.readline().strip() == "ready", "the rival did not reach the arbiter")

    def alloc(self, index, priority=5):
        self.proc.stdin.write("alloc %d %d\n" % (index, priority))
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)


def test():
    with Display() as display, Instance("pelsetup_tuners", display) as inst:
        tuners = int(inst.run("pelreg", "query", "HKLM", r"SOFTWARE\VELMORA\pelorin\1.0\DeviceOrder", "num").split()[-1], 0)
        check(tuners >= 2, "the install left %d tuners in the order" % tuners)
        inst.run("pelreg", "set", "HKCU", RENDERER, "use hardware overlay", "dword", "1")
        pelsetup = inst.start("Pelsetup")
        # The overlay is switched off once the tuners are held, as the dialog opens.
        check(poll(lambda: overlay(inst).endswith("0") or pelsetup.poll() is not None, 60) and pelsetup.poll() is None,
              "Pelsetup did not open its tuner dialog (overlay value %r)" % overlay(inst))
        rival = Rival(inst)
        for i in range(tuners):
            answer = rival.alloc(i)
            check(answer == "hr 8000FFFF", "tuner %d was not Pelsetup's: %s" % (i, answer))
        # A second Pelsetup says that one is running and ends once its box is answered.
        before = set(display.windows("."))
        second = subprocess.Popen([os.path.join(inst.install, "Pelsetup")], env=inst.env, cwd=inst.install,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        boxes = poll(lambda: sorted(set(display.windows("チューナ設定")) - before), 30)
        check(boxes, "the second Pelsetup showed no box")
        box = boxes[-1]
        display.screenshot(box, "pelsetup_second_refused")
        # Its OK button, clicked as a user does (the box has the keyboard focus's button).
        x, y, w, h = display.geometry(box)
        display.run(["xdotool", "mousemove", str(x + w - 40), str(y + h - 20), "click", "1"])
        try:
            rc = second.wait(30)
        except subprocess.TimeoutExpired:
            second.kill()
            rc = None
        check(rc is not None and rc != 0, "a second Pelsetup was not refused (%r)" % rc)
        check(pelsetup.poll() is None, "the first Pelsetup ended")
        pelsetup.terminate()
        pelsetup.wait(20)
        check(poll(lambda: rival.alloc(0) == "hr 00000000", 20), "tuner 0 stayed held after Pelsetup ended")
        rival.close()


if __name__ == "__main__":
    main(test)
