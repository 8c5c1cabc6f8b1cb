"""What a player sees of the window itself, checked on the X display as a person would:
the first frames after start-up, and what a right-click opens.

Needs ImageMagick (import, convert), xwininfo and xdotool.
"""

import os
import subprocess
import threading
import time

# A flash is the toolkit's grey (#f6f5f4) or the engine's white: light and without colour.
# The page's art has no such pixels, and its white texts are a sliver of the window.
FLASH_SHARE = 0.05


def x_tool(display, *args):
    return subprocess.run([*map(str, args)], check=True, capture_output=True, text=True,
                          env=dict(os.environ, DISPLAY=display)).stdout


def viewable_windows(display):
    """Ids and geometry of the root's viewable children on screen (windows and menus)."""
    found = {}
    # The root listing can fail while a window is being created or destroyed under it;
    # a moment later it succeeds.
    for attempt in range(5):
        try:
            tree = x_tool(display, "xwininfo", "-root", "-children")
            break
        except subprocess.CalledProcessError:
            if attempt == 4:
                raise
            time.sleep(0.2)
    for line in tree.splitlines():
        line = line.strip()
        if not line.startswith("0x"):
            continue
        window = line.split()[0]
        try:
            info = x_tool(display, "xwininfo", "-id", window)
        except subprocess.CalledProcessError:
            continue  # gone meanwhile
        fields = dict(part.strip().split(":", 1) for part in info.splitlines() if ":" in part)
        if fields.get("Map State", "").strip() != "IsViewable":
            continue
        geometry = [int(fields[key]) for key in ("Absolute upper-left X", "Absolute upper-left Y",
                                                  "Width", "Height")]
        x, y, width, height = geometry
        if x + width > 0 and y + height > 0:  # GTK keeps helper windows off-screen
            found[window] = geometry
    return found


def flash_share(png):
    """Share of light, colourless pixels in a PNG (every 5th pixel sampled)."""
    ppm = subprocess.run(["convert", png, "-depth", "8", "ppm:-"], check=True,
                         capture_output=True).stdout
    _, width, height, _, pixels = ppm.split(maxsplit=4)
    light = total = 0
    for at in range(0, int(width) * int(height) * 3, 15):
        r, g, b = pixels[at], pixels[at + 1], pixels[at + 2]
        total += 1
        if min(r, g, b) >= 160 and max(r, g, b) - min(r, g, b) <= 24:
            light += 1
    return light / total


class FirstFrames(threading.Thread):
    """Screenshots of the launcher's window from the moment it is mapped, for `seconds`.

    Started before the launcher, so that the first frame on screen is among them.
    """

    def __init__(self, display, out_dir, size=(1280, 720), seconds=2.0, give_up=240.0):
        super().__init__(daemon=True)
        self.display, self.out_dir, self.size = display, out_dir, size
        self.seconds, self.give_up = seconds, give_up
        self.shots = []
        self.error = None
        self.before = set(viewable_windows(display))

    def run(self):
        try:
            deadline = time.monotonic() + self.give_up
            window = None
            while window is None and time.monotonic() < deadline:
                for wid, geometry in viewable_windows(self.display).items():
                    if wid not in self.before and tuple(geometry[2:]) == self.size:
                        window = geometry
                time.sleep(0.02)
            if window is None:
                return
            x, y, width, height = window
            end = time.monotonic() + self.seconds
            while time.monotonic() < end:
                path = os.path.join(self.out_dir, f"first-frame-{len(self.shots):02d}.png")
                x_tool(self.display, "import", "-window", "root", "-crop",
                       f"{width}x{height}+{x}+{y}", path)
                self.shots.append(path)
        except Exception as error:  # reported by check()
            self.error = error

    def check(self):
        self.join(timeout=self.give_up + self.seconds + 30)
        if self.error:
            raise self.error
        assert self.shots, f"the launcher's window did not appear within {self.give_up:g} s"
        for path in self.shots:
            share = flash_share(path)
            assert share <= FLASH_SHARE, f"{path}: {share:.0%} of the window is grey or white"
        print(f"first {len(self.shots)} frames of the window show no grey or white")


def right_click(display, x, y):
    x_tool(display, "xdotool", "mousemove", x, y, "click", 3)


def new_windows(display, before):
    return {wid: geometry for wid, geometry in viewable_windows(display).items()
            if wid not in before}


def check_context_menus(display, window_at, art_point, field_point, out_dir):
    """A right-click on the art opens nothing; one in a sign-in field opens a menu."""
    before = set(viewable_windows(display))
    right_click(display, window_at["x"] + art_point[0], window_at["y"] + art_point[1])
    time.sleep(0.7)  # a menu, had one opened, is mapped by now
    opened = new_windows(display, before)
    assert not opened, f"a right-click on the art opened {opened}"

    right_click(display, window_at["x"] + field_point[0], window_at["y"] + field_point[1])
    # On a busy machine the menu is mapped late: waited for, then counted once it is there.
    deadline = time.monotonic() + 15
    while not new_windows(display, before) and time.monotonic() < deadline:
        time.sleep(0.1)
    time.sleep(0.7)
    menus = new_windows(display, before)
    assert len(menus) == 1, f"a right-click in the sign-in field opened {menus}"
    x, y, width, height = next(iter(menus.values()))
    path = os.path.join(out_dir, "field-menu.png")
    x_tool(display, "import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", path)
    x_tool(display, "xdotool", "key", "Escape")
    print("right-click: nothing on the art; in a sign-in field a menu (see", path + ")")
    return height
