"""Pelsetup's channel wizard on an installed instance, driven from the keyboard as a person
drives it: its region page lists the prefectures and each prefecture's regions (大阪 is
picked from the list by its name in place of the 東京 it offers first), the scan finds the
stations of the simulated cards, the station page lists the sound device, and Finish
leaves a station table whose stations carry the RUVUR codes of 大阪's channel plan and
a tuner whose sound device is the one listed. Everything is checked in what the
installed program left: the database (peldb) and the registry (pelreg). The pages are
captured as shots/pelsetup_wizard_*.png."""
import re
import time

from harness import Display, Instance, check, main, poll

PRODUCT = r"SOFTWARE\VELMORA\pelorin\1.0"
SETTING = PRODUCT + r"\Setting"
# The simulated cards carry the channels of 大阪's plan, each with its station.
OSAKA = {2: ("ＮＨＫ総合・大阪", 2701), 4: ("毎日放送", 2703), 6: ("朝日放送", 2704), 8: ("関西テレビ", 2705),
         10: ("読売テレビ", 2706), 12: ("ＮＨＫ教育・大阪", 2702), 19: ("テレビ大阪", 2707)}
PLAN = "".join("Channel%d=%s\n" % (c, n.split("・")[0]) for c, (n, _) in sorted(OSAKA.items()))
HWSIM = "".join("[Card%d]\nModel=%s\n%s" % (i, m, PLAN) for i, m in enumerate(["1500TV", "M111"]))


def registry_text(inst, key, name):
    out = inst.run("pelreg", "query", "HKLM", key, name, check_rc=False)
    m = re.search(r"%s\s+REG_(?:EXPAND_)?SZ\s*(.*)" % re.escape(name), out)
    return m.group(1).strip() if m else None


def click(display, x, y):
    r = display.run(["xdotool", "mousemove", str(x), str(y), "click", "1"])
    check(r.returncode == 0, "xdotool click failed: " + r.stderr)
    time.sleep(1)


def press(display, *keys):
    """Keys to the window that has the keyboard (the one clicked last)."""
    r = display.run(["xdotool", "key", "--delay", "100"] + list(keys))
    check(r.returncode == 0, "xdotool key failed: " + r.stderr)


def stations(inst):
    rows = inst.sql("SELECT channel_number, station_name, ruvur_channel_code FROM station_data "
                    "WHERE preset_number > 0 AND media = 1 ORDER BY channel_number")
    return [(int(c), n, int(r)) for c, n, r in rows]


def test():
    with Display() as display, Instance("pelsetup_wizard", display, hwsim=HWSIM) as inst:
        before = stations(inst)
        check(before and not any(code // 100 == 27 for _, _, code in before),
              "the install's first run (東京) left stations of 大阪: %s" % before)
        first = registry_text(inst, PRODUCT + r"\DeviceOrder", "0")
        check(first, "the install left no tuner order")
        # The sound device the first run chose is taken away: the wizard's list gives it again.
        inst.run("pelreg", "set", "HKLM", SETTING, "DirectSoundDevice", "sz", "")

        inst.start("Pelsetup")
        dialog = display.wait_window("チューナ設定$", 60)
        display.screenshot(dialog, "pelsetup_wizard_tuners")
        display.key(dialog, "alt+c")  # チャンネル設定を行う(&C)
        wizard = display.wait_window("チャンネル設定 1/", 60)
        time.sleep(1)
        display.screenshot(wizard, "pelsetup_wizard_region_tokyo")
        # A click on the prefecture list opens it (the window takes the keyboard); its
        # popup is captured, closed, and 大阪 is typed as a person picks it by its name.
        x, y, w, h = display.geometry(wizard)
        click(display, x + w - 180, y + 137)
        display.screenshot(None, "pelsetup_wizard_prefectures")
        press(display, "Escape")
        r = display.run(["xdotool", "type", "--delay", "150", "大阪"])
        check(r.returncode == 0, "xdotool type failed: " + r.stderr)
        time.sleep(1)
        display.screenshot(wizard, "pelsetup_wizard_region_osaka")
        press(display, "alt+a")  # 放送局の自動検出を行う(&A)
        next_button = lambda window: (lambda g: (g[0] + g[2] - 137, g[1] + g[3] - 23))(display.geometry(window))
        click(display, *next_button(wizard))
        wizard = display.wait_window("チャンネル設定 2/", 30)
        # The scan runs on the station page under its progress window, which has the
        # keyboard while it is up; when the scan has ended the wizard has it again, on a
        # display without a window manager too: Alt+N (次へ) turns the page, no click first.
        scanning = lambda: display.windows("オートスキャン実行中")
        poll(scanning, 10)
        check(poll(lambda: not scanning(), 240, step=1), "the scan did not end (its progress window stayed)")
        time.sleep(1)
        display.screenshot(wizard, "pelsetup_wizard_scanned")
        page3 = lambda: display.windows("チャンネル設定 3/")
        # The pointer leaves the wizard (the keys of a display whose focus went back to
        # its root go to the window under the pointer).
        sw, sh = (int(v) for v in display.size.split("x"))
        x, y, w, h = display.geometry(wizard)
        check(x + w < sw - 1 or y + h < sh - 1, "the wizard covers the screen's corner")
        display.run(["xdotool", "mousemove", str(sw - 1), str(sh - 1)])
        press(display, "alt+n")
        check(poll(page3, 10), "after the scan the wizard does not have the keyboard (Alt+N left it on its "
              "station page)")
        wizard = page3()[0]
        display.screenshot(wizard, "pelsetup_wizard_presets")
        # Back to the station page as the scan left it: its list of stations and of sound
        # devices.
        back_button = lambda window: (lambda g: (g[0] + g[2] - 224, g[1] + g[3] - 23))(display.geometry(window))
        click(display, *back_button(wizard))
        wizard = display.wait_window("チャンネル設定 2/", 30)
        time.sleep(1)
        display.screenshot(wizard, "pelsetup_wizard_stations")
        click(display, *next_button(wizard))
        wizard = display.wait_window("チャンネル設定 3/", 30)
        # Presets as offered, the capture preset as offered, then Finish.
        click(display, *next_button(wizard))
        wizard = display.wait_window("チャンネル設定 4/", 30)
        click(display, *next_button(wizard))
        wizard = display.wait_window("チャンネル設定 5/", 30)
        time.sleep(1)
        display.screenshot(wizard, "pelsetup_wizard_finish")
        click(display, *next_button(wizard))  # 完了 stands where 次へ stood
        check(poll(lambda: not display.windows("チャンネル設定"), 60), "the wizard did not close")
        dialog = display.wait_window("チューナ設定$", 30)
        click(display, *next_button(dialog))  # OK
        check(poll(lambda: not display.windows("チューナ設定"), 60), "Pelsetup's dialog did not close")

        after = stations(inst)
        print("stations:", after)
        check([(c, n, code) for c, n, code in after] == [(c,) + OSAKA[c] for c in sorted(OSAKA)],
              "the station table is not 大阪's plan on the cards' channels: %s" % after)
        place = (registry_text(inst, SETTING, "Pref"), registry_text(inst, SETTING, "Region"))
        check(place == ("大阪", "大阪"), "the wizard saved the place %s" % (place,))
        sound = registry_text(inst, SETTING, "DirectSoundDevice")
        check(sound and "DirectSound" in sound, "the wizard saved the sound device %r" % sound)
        print("sound device:", sound)


main(test)
