#!/usr/bin/env python3
"""QuelmLoader end to end: the program in a real X window (Xvfb), driven with xdotool
the way a user drives it, against the device simulator.

Cases:
  tcp    check the firmware file, read the device, write the firmware, restart the
         device, close the window; over Modbus TCP
  rtu    the same over Modbus RTU on the simulator's pseudo-terminal
  close  the window is closed while a slow write runs: the program must stay until
         the write has ended and then exit with 0

Every wait is a poll with a bound on something the user or the device can observe:
the window's pixels, the simulator's request log, the image file it writes.

Exit status: 0 passed, 1 failed, 77 the case cannot run on this machine.
With QL_E2E_SCREENSHOT=<file.png> the tcp case saves the window as it stands after
the successful write.
"""

import argparse
import contextlib
import ctypes
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
POLL_SECONDS = 0.05

# The form keeps its grid at a fixed place, x 10 to 700 in window coordinates with only
# the window's margin beside it. Everything else is found on the screen, since the
# columns follow the width of the texts they show.
GRID_LEFT = 10
GRID_RIGHT = 700

RESTART_KEY = 0xEE76
DATA_WINDOW = 0xEE80
GUARD_WORDS = ["5155", "454c", "4d21", "0000"]

# Binds the simulator's pseudo-terminal over a port that Qt lists, in a mount namespace
# that only the program sees, checks that the port is still listed there and starts the
# program in its place.
BIND_AND_RUN = """
mount --bind "$1" "/dev/$2" || exit 90
"$3" | grep -qxF "$2" || exit 91
exec "$4"
"""
BIND_FAILED = (90, 91)


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def wait_until(what, predicate, timeout):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure(f"no {what} within {timeout:g} s")
        time.sleep(POLL_SECONDS)


class LineReader:
    """Lines from a pipe, each waited for with a bound."""

    def __init__(self, fd):
        self.fd = fd
        self.buffer = b""

    def line(self, timeout, what):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                raise Failure(f"no {what} within {timeout:g} s")
            chunk = os.read(self.fd, 256)
            if not chunk:
                raise Failure(f"no {what}: the pipe closed")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode().strip()


def image_bytes(size):
    """Deterministic bytes without a period inside the image, like the example's."""
    x = 0x51554C4D
    out = bytearray()
    for _ in range(size):
        x = (1664525 * x + 1013904223) & 0xFFFFFFFF
        out.append(x >> 24)
    return bytes(out)


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def launch(cleanup, command, **options):
    """Starts a process that is stopped when the case ends, however it ends."""
    try:
        process = subprocess.Popen(command, **options)
    except OSError as error:
        raise Failure(f"cannot start {command[0]}: {error}")
    cleanup.callback(stop, process)
    return process


def output_file(cleanup, work, name):
    return cleanup.enter_context(open(os.path.join(work, name), "wb"))


def start_x_server(cleanup, work):
    """A virtual screen of its own; Xvfb picks a free display number and reports it."""
    read_end, write_end = os.pipe()
    log = output_file(cleanup, work, "xvfb.log")
    launch(cleanup, ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                     "-dpi", "96", "-nolisten", "tcp", "-noreset"],
           pass_fds=[write_end], stdout=log, stderr=subprocess.STDOUT)
    os.close(write_end)
    try:
        return ":" + LineReader(read_end).line(15, "display from Xvfb")
    finally:
        os.close(read_end)


class Simulator:
    """quelm-devsim with its request log and the image file it writes in the work folder."""

    def __init__(self, cleanup, program, work, options):
        self.log_path = os.path.join(work, "devsim.jsonl")
        self.image_path = os.path.join(work, "received.cbf")
        process = launch(
            cleanup, [program, *options, "--image-file", self.image_path, "--log", self.log_path],
            stdout=subprocess.PIPE, stderr=output_file(cleanup, work, "devsim.err"))
        cleanup.callback(process.stdout.close)
        self.port_name = None
        # It tells where it serves and then "Unit N" once it is ready.
        output = LineReader(process.stdout.fileno())
        while True:
            line = output.line(10, "ready line from quelm-devsim")
            if line.startswith("Port name "):
                self.port_name = line[len("Port name "):]
            if line.startswith("Unit "):
                break
        self.entries = []
        self.offset = 0

    def log(self):
        """The requests logged so far; a line still being written waits for the next call."""
        with open(self.log_path, "rb") as log:
            log.seek(self.offset)
            data = log.read()
        end = data.rfind(b"\n") + 1
        self.offset += end
        self.entries += [json.loads(line) for line in data[:end].splitlines()]
        return self.entries

    def has_event(self, event):
        return any(event in entry.get("events", []) for entry in self.log())

    def answered(self, function):
        return any(e.get("function") == function and e.get("reply") == "normal"
                   for e in self.log())

    def writes_to(self, start):
        return [e for e in self.log() if e.get("function") == 16 and e.get("start") == start]

    def image(self):
        """The image the simulator finished last; none when it wrote none."""
        try:
            with open(self.image_path, "rb") as image:
                return image.read()
        except FileNotFoundError:
            return b""


class Shot:
    """One capture of the window as 8-bit RGB."""

    def __init__(self, ppm):
        fields = ppm.split(maxsplit=3)
        # One whitespace byte ends the header; the pixels may start with any byte.
        if len(fields) < 4 or fields[0] != b"P6" or not fields[3].startswith(b"255") or \
                not fields[3][3:4].isspace():
            raise Failure("the window capture is not an 8-bit PPM")
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = fields[3][4:]
        self.ppm = ppm
        if len(self.pixels) != 3 * self.width * self.height:
            raise Failure("the window capture is cut short")

    def level(self, x, y):
        i = 3 * (y * self.width + x)
        return (self.pixels[i] + self.pixels[i + 1] + self.pixels[i + 2]) // 3

    def count_dark(self, left, top, right, bottom):
        """Pixels of black text in the rectangle, both corners included."""
        return sum(1 for y in range(top, bottom + 1) for x in range(left, right + 1)
                   if self.level(x, y) < 80)

    def green_points(self, bottom):
        points = []
        for y in range(bottom):
            row = self.pixels[3 * y * self.width:3 * (y + 1) * self.width]
            for x in range(self.width):
                r, g, b = row[3 * x:3 * x + 3]
                if g - r > 40 and g - b > 40:
                    points.append((x, y))
        return points


def centroid(points):
    return (sum(p[0] for p in points) // len(points), sum(p[1] for p in points) // len(points))


class Layout:
    """Where the widgets that the user clicks stand in one capture.

    Landmarks that no text width moves: the line across the whole grid above the
    bottom row; Save Firmware at the grid's right edge below it, with Restart device
    just left of it; the green icons of the two refresh buttons, the file side's on
    the left and the device side's on the right.
    """

    def __init__(self, shot):
        self.shot = shot
        bg = shot.level(GRID_LEFT // 2, shot.height // 2)

        def grid_line(y):
            # The tool bar's edge runs across the whole window, margin included.
            return shot.level(GRID_LEFT // 2, y) >= bg - 4 and all(
                shot.level(x, y) < bg - 40 for x in range(GRID_LEFT + 2, GRID_RIGHT - 1, 2))

        def border(x, y):
            return shot.level(x, y) < bg - 15

        lines = [y for y in range(shot.height) if grid_line(y)]
        if not lines:
            raise Failure("no line across the grid")
        self.line_y = lines[-1]

        # Save Firmware: its top and bottom edge a few pixels inside the grid's right edge.
        x = GRID_RIGHT - 5
        y = self.line_y + 2
        while y < shot.height and not border(x, y):
            y += 1
        top = y
        y += 2
        while y < shot.height and not border(x, y):
            y += 1
        if y >= shot.height:
            raise Failure("no Save Firmware button below the line")
        self.save_top, self.save_bottom = top, y
        left = x
        while left > 0 and border(left - 1, top):
            left -= 1
        self.save_left = left
        self.save_center = ((left + GRID_RIGHT) // 2, (top + y) // 2)

        # Restart device: the next button edge on the same top line, a grid spacing away.
        self.restart_center = None
        x = left - 1
        while x > left - 20 and not border(x, top):
            x -= 1
        if border(x, top):
            right = x
            while x > 0 and border(x - 1, top):
                x -= 1
            if right - x >= 30:
                self.restart_center = ((x + right) // 2, (top + y) // 2)

        points = shot.green_points(self.line_y)
        xs = sorted({px for px, _ in points})
        if len(xs) < 2:
            raise Failure("no refresh icons")
        gap, split = max((b - a, b) for a, b in zip(xs, xs[1:]))
        file_icon = [p for p in points if p[0] < split]
        device_icon = [p for p in points if p[0] >= split]
        if gap < 50 or len(file_icon) < 20 or len(device_icon) < 20:
            raise Failure("not two refresh icons apart")
        self.file_update = centroid(file_icon)
        self.device_update = centroid(device_icon)

    def save_enabled(self):
        # Enabled, its caption is black; disabled, grey.
        return self.shot.count_dark(self.save_left + 3, self.save_top + 3, GRID_RIGHT - 3,
                                    self.save_bottom - 3) >= 25

    def file_description_ink(self):
        """Text on the file side below the file choice: the captions, and values once read."""
        x, y = self.file_update
        return self.shot.count_dark(GRID_LEFT, y + 15, x, self.line_y - 2)


def send_close(display, window):
    """What a window manager sends when its close button is pressed: WM_DELETE_WINDOW."""

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        raise Failure(f"cannot open the display {display}")
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(connection, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    x11.XSendEvent(connection, window, 0, 0, ctypes.byref(event))
    x11.XFlush(connection)
    x11.XCloseDisplay(connection)


def write_fonts_conf(work):
    """Every font is DejaVu Sans, so that the window looks alike on every machine."""
    path = os.path.join(work, "fonts.conf")
    with open(path, "w") as conf:
        conf.write(f"""<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir>{work}/fontconfig-cache</cachedir>
  <match target="pattern">
    <edit name="family" mode="assign" binding="strong"><string>DejaVu Sans</string></edit>
  </match>
</fontconfig>
""")
    return path


def leak_options(work):
    """A sanitized build's leak check, less what libdbus keeps of the session bus probe
    that Qt's X11 integration makes: not the program's memory."""
    path = os.path.join(work, "lsan.supp")
    with open(path, "w") as suppressions:
        suppressions.write("leak:libdbus-1.so\n")
    options = [os.environ.get("LSAN_OPTIONS", ""), f"suppressions={path}", "print_suppressions=0"]
    return ":".join(option for option in options if option)


def write_settings(config, settings):
    os.makedirs(os.path.join(config, "QUORVENTA"))
    with open(os.path.join(config, "QUORVENTA", "QuelmLoader.conf"), "w") as store:
        for group, keys in settings.items():
            store.write(f"[{group}]\n")
            store.writelines(f"{key}={value}\n" for key, value in keys.items())
            store.write("\n")


class Program:
    """QuelmLoader with a home, settings store and runtime folder of its own."""

    def __init__(self, cleanup, path, work, display, settings, folder, prefix=()):
        home = os.path.join(work, "home")
        config = os.path.join(home, ".config")
        runtime = os.path.join(work, "runtime")
        write_settings(config, settings)
        os.mkdir(runtime)
        os.chmod(runtime, 0o700)
        self.display = display
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "XDG_CONFIG_HOME": config,
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_RUNTIME_DIR": runtime,
            "DISPLAY": display,
            "LANG": "C.UTF-8",
            "QT_QPA_PLATFORM": "xcb",
            "FONTCONFIG_FILE": write_fonts_conf(work),
        }
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            if name in os.environ:
                self.env[name] = os.environ[name]
        self.env["LSAN_OPTIONS"] = leak_options(work)
        self.stderr_path = os.path.join(work, "program.err")
        self.process = launch(cleanup, [*prefix, path], cwd=folder, env=self.env,
                              stdin=subprocess.DEVNULL,
                              stdout=output_file(cleanup, work, "program.out"),
                              stderr=output_file(cleanup, work, "program.err"))
        self.window = None
        self.last_shot = None

    def tool(self, *command, check=True):
        return subprocess.run(command, env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, check=check)

    def visible_windows(self):
        found = self.tool("xdotool", "search", "--onlyvisible", "--name", "^QuelmLoader$",
                          check=False)
        return [int(w) for w in found.stdout.split()]

    def wait_window(self):
        def shown():
            self.require_running()
            return self.visible_windows()

        self.window = wait_until("QuelmLoader window", shown, 20)[0]

    def layout(self):
        capture = self.tool("import", "-silent", "-window", str(self.window), "-depth", "8",
                            "ppm:-")
        self.last_shot = Shot(capture.stdout)
        return Layout(self.last_shot)

    def seen(self, look=lambda layout: layout):
        """What look finds in a fresh capture; None while the window cannot be read."""
        try:
            return look(self.layout())
        except Failure:
            return None

    def save_png(self, path):
        self.tool("import", "-silent", "-window", str(self.window), "png:" + path)

    def click(self, point):
        self.require_running()
        self.tool("xdotool", "mousemove", "--window", str(self.window), str(point[0]),
                  str(point[1]), "click", "1")

    def close_window(self):
        send_close(self.display, self.window)

    def require_running(self):
        if self.process.poll() is not None:
            raise Failure(f"QuelmLoader ended with {self.process.returncode}")

    def wait_exit(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"QuelmLoader still runs {timeout:g} s after its window closed")

    def stderr_lines(self):
        with open(self.stderr_path, "r", errors="replace") as err:
            return [line.rstrip("\n") for line in err if line.strip()]


class Timer:
    def __init__(self):
        self.start = time.monotonic()
        self.marks = []

    def mark(self, what):
        self.marks.append((what, time.monotonic() - self.start))

    def report(self):
        return ", ".join(f"{what} {seconds:.2f} s" for what, seconds in self.marks)


def check_file_and_device(program, sim, timer):
    """Check the firmware file, read the device and wait until Save Firmware is enabled."""
    program.wait_window()
    layout = wait_until("drawn window", program.seen, 20)
    timer.mark("window shown")
    ink_before = layout.file_description_ink()
    program.click(layout.file_update)
    wait_until("firmware description on the file side",
               lambda: program.seen(lambda l: l.file_description_ink() > ink_before + 150), 10)
    timer.mark("file checked")

    program.click(program.layout().device_update)
    wait_until("description read from the simulator", lambda: sim.answered(17), 10)
    wait_until("enabled Save Firmware", lambda: program.seen(Layout.save_enabled), 10)
    timer.mark("device read")


def write_and_restart(program, sim, expected, screenshot):
    timer = Timer()
    check_file_and_device(program, sim, timer)

    program.click(program.layout().save_center)
    wait_until("finished image at the simulator", lambda: sim.has_event("image-complete"), 20)
    image = sim.image()
    if image != expected:
        raise Failure(f"the simulator received {len(image)} bytes that differ from the "
                      f"{len(expected)} bytes of the image")
    timer.mark("firmware written")

    restart = wait_until("Restart device button",
                         lambda: program.seen(lambda l: l.restart_center), 10)
    if screenshot:
        program.save_png(screenshot)
    program.click(restart)
    wait_until("restart of the simulated device", lambda: sim.has_event("restart"), 10)
    timer.mark("device restarted")
    words = [e.get("data") for e in sim.writes_to(RESTART_KEY)]
    if words != GUARD_WORDS:
        raise Failure(f"the restart register got {words}, not {GUARD_WORDS}")
    program.require_running()

    program.close_window()
    code = program.wait_exit(10)
    timer.mark("program ended")
    if code != 0:
        raise Failure(f"QuelmLoader ended with {code}")
    return timer


def close_during_write(program, sim, expected):
    timer = Timer()
    check_file_and_device(program, sim, timer)

    program.click(program.layout().save_center)
    wait_until("first block at the simulator", lambda: sim.writes_to(DATA_WINDOW), 10)
    timer.mark("write started")
    program.close_window()
    wait_until("closed window", lambda: not program.visible_windows(), 10)
    timer.mark("window closed")
    if sim.has_event("image-complete"):
        raise Failure("the write ended before the window closed: too fast a simulator")
    program.require_running()

    code = program.wait_exit(60)
    timer.mark("program ended")
    if not sim.has_event("image-complete"):
        raise Failure("QuelmLoader ended before the final command of the write")
    if code != 0:
        raise Failure(f"QuelmLoader ended with {code}")
    if sim.image() != expected:
        raise Failure("the image at the simulator differs from the image written")
    return timer


def serial_port(args, sim, settings):
    """Settings and command prefix that let the program reach the simulator's pseudo-terminal."""
    listed = subprocess.run([args.ports], stdout=subprocess.PIPE, check=True,
                            text=True).stdout.split()
    settings["Port"]["TCPEn"] = "false"
    if sim.port_name in listed:
        settings["Port"]["Name"] = sim.port_name
        return ()
    if not listed:
        raise Skip(f"Qt lists no serial port here, and not {sim.port_name}: the program "
                   f"cannot choose the simulator's pseudo-terminal")
    print(f"NOTE: the program's port list ({', '.join(listed)}) does not offer the "
          f"pseudo-terminal {sim.port_name}; it is bound over /dev/{listed[0]} for the "
          f"program alone")
    settings["Port"]["Name"] = listed[0]
    return ("unshare", "--mount", "--propagation", "private", "--", "sh", "-c", BIND_AND_RUN,
            "sh", "/dev/" + sim.port_name, listed[0], args.ports)


def run_case(args, work):
    folder = os.path.join(work, "firmware")
    os.mkdir(folder)
    for name in ("quelm3.dbf", "quelm3.cbf", "mcu_id.ini"):
        shutil.copy(os.path.join(args.examples, name), folder)
    image_path = os.path.join(folder, "quelm3.cbf")
    if args.case == "close":
        # A larger image, so that the write lasts well beyond the closing of the window.
        with open(image_path, "wb") as image:
            image.write(image_bytes(16 * 1024))
    with open(image_path, "rb") as image:
        expected = image.read()

    if not args.address.startswith("127."):
        raise Failure("the simulator must listen on a loopback address")
    # The loopback address goes into the store in every case, so that nothing ever
    # reaches for the form's default address.
    settings = {
        "Firmware": {"Path": os.path.join(folder, "quelm3.dbf")},
        "Port": {"TCPEn": "true", "IPAdr": args.address, "NetAdr": 1, "Rate": 115200},
    }
    if args.case == "rtu":
        options = ["--no-tcp", "--rtu", "--pace-baud", "115200"]
    elif args.case == "close":
        # Every reply 10 ms late: slow, yet well inside the program's TCP time-out.
        options = ["--listen", args.address, "--fault", "delay=10"]
    else:
        options = ["--listen", args.address]

    program = None
    try:
        with contextlib.ExitStack() as cleanup:
            display = start_x_server(cleanup, work)
            sim = Simulator(cleanup, args.devsim, work, options)
            prefix = serial_port(args, sim, settings) if args.case == "rtu" else ()
            program = Program(cleanup, args.program, work, display, settings, folder, prefix)
            try:
                if args.case == "close":
                    timer = close_during_write(program, sim, expected)
                else:
                    screenshot = args.case == "tcp" and os.environ.get("QL_E2E_SCREENSHOT")
                    timer = write_and_restart(program, sim, expected, screenshot)
            except Failure:
                if prefix and program.process.poll() in BIND_FAILED:
                    raise Skip("the pseudo-terminal cannot be bound over a listed port here")
                raise
    except Failure as failure:
        if not program:
            raise
        if program.last_shot:
            with open(os.path.join(work, "last-shot.ppm"), "wb") as shot:
                shot.write(program.last_shot.ppm)
        tail = program.stderr_lines()[-20:]
        if not tail:
            raise
        raise Failure(f"{failure}\nits standard error ends:\n  " + "\n  ".join(tail)) from None

    warnings = program.stderr_lines()
    if warnings:
        raise Failure("QuelmLoader wrote to its standard error:\n  " + "\n  ".join(warnings))
    print(f"{args.case}: passed ({timer.report()})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--case", choices=("tcp", "rtu", "close"), required=True)
    parser.add_argument("--program", required=True, help="the QuelmLoader executable")
    parser.add_argument("--devsim", required=True, help="the quelm-devsim executable")
    parser.add_argument("--ports", required=True, help="prints the serial ports Qt lists")
    parser.add_argument("--examples", required=True, help="the folder of the sample firmware")
    parser.add_argument("--address", default="127.0.0.50", help="loopback address for TCP")
    args = parser.parse_args()
    # The program runs in the folder of the firmware files.
    for name in ("program", "devsim", "ports", "examples"):
        setattr(args, name, os.path.abspath(getattr(args, name)))

    missing = [tool for tool in ("Xvfb", "xdotool", "import") if not shutil.which(tool)]
    if missing:
        print(f"missing {', '.join(missing)}: run make deps", file=sys.stderr)
        return 1
    # A time-out of the test runner still stops every process the case started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))

    work = tempfile.mkdtemp(prefix=f"ql-e2e-{args.case}-")
    try:
        run_case(args, work)
    except Skip as skip:
        print(f"{args.case}: not run: {skip}")
        shutil.rmtree(work, ignore_errors=True)
        return SKIP
    except Failure as failure:
        print(f"{args.case}: FAILED: {failure}\nlogs, settings and last capture kept in {work}",
              file=sys.stderr)
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
