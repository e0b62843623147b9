"""On a fresh instance the viewer, started as a user starts it, opens its window with a live
picture: QUILLON runs in the background, `pelorin` without a switch asks it to show TV
(RunTV), and the window that comes up shows the simulated 1500TV's colour bars. The
screen capture is kept as shots/viewer_window.png."""
from harness import Display, Instance, check, coloured_share, main, poll


def test():
    with Display() as display, Instance("viewer_window", display) as inst:
        # The install step configured the instance: a tuner order and stations.
        check(inst.sql("SELECT COUNT(*) FROM station_data WHERE preset_number > 0")[0][0] != "0",
              "the install wrote no station table:\n" + inst.install_output)
        inst.start("QUILLON")
        inst.start("pelorin")
        window = display.wait_window("^PELORIN", 90)
        shot = {}

        def live():
            shot["png"] = display.screenshot(window, "viewer_window")
            shot["share"] = coloured_share(shot["png"])
            return shot["share"] > 0.2

        check(poll(live, 30, step=1), "the viewer's window shows no live picture (%.0f%% coloured): %s"
              % (100 * shot.get("share", 0), shot.get("png")))
        print("live picture: %.0f%% coloured, %s" % (100 * shot["share"], shot["png"]))


main(test)
