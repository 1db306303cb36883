#!/usr/bin/python3
"""zvplot: draws zvtape run summaries (zvtape /json) as a PNG or SVG picture.

The rate of every interval over the data moved through the run, each phase
and iteration a series of its own, with marks where a phase hit end of medium
or blank check, where the run failed, where TapeAlert flags were seen and
which intervals the drive repositioned in; below it, when the summaries carry
the drive's account of each interval, its tape metres per GB and compression
ratio. Several summaries share the axes, to compare drives or runs.

build_figure() gives the matplotlib Figure without writing it, for the tests.
"""
import argparse
import json
import math
import os
import pathlib
import re
import sys
import tempfile
from dataclasses import dataclass, field

PROGRAM = "zvplot"

# The summary counts data in MB of 2^20 bytes and rates in KB of 1000 bytes
# per second (as zvtape's report does); the picture keeps both units.
MB_PER_GB = 1024
# Past this the data axis is in GB, so its numbers stay short.
GB_AXIS_FROM_MB = 10 * MB_PER_GB

PHASES = ("write", "read_compare")
PHASE_NAMES = {"write": "write", "read_compare": "read/compare"}
PHASE_MARKERS = {"write": "o", "read_compare": "s"}
ITERATION_STYLES = ("-", "--", "-.", ":")
SEVERITY_COLOURS = {"critical": "#d62728", "warning": "#ff7f0e", "information": "#7f7f7f"}
SEVERITY_ORDER = ("information", "warning", "critical")
# Names for the operation codes a tape test sends, for the failure mark.
OPCODES = {
    0x00: "TEST UNIT READY",
    0x01: "REWIND",
    0x03: "REQUEST SENSE",
    0x05: "READ BLOCK LIMITS",
    0x08: "READ(6)",
    0x0A: "WRITE(6)",
    0x10: "WRITE FILEMARKS",
    0x11: "SPACE",
    0x12: "INQUIRY",
    0x15: "MODE SELECT(6)",
    0x1A: "MODE SENSE(6)",
    0x1B: "LOAD UNLOAD",
    0x34: "READ POSITION",
    0x4C: "LOG SELECT",
    0x4D: "LOG SENSE",
}

DEFAULT_SIZE = (1200, 800)
DPI = 100
PICTURE_TYPES = ("png", "svg")


class InputError(Exception):
    """A problem to tell the user in one line."""


# Reading a summary: only the members the picture uses are checked, each
# with the path to it, so that a wrong file is named precisely.


def _kind(value):
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "a boolean"
    if isinstance(value, (int, float)):
        return repr(value)
    if isinstance(value, str):
        return "a string"
    if isinstance(value, list):
        return "a list"
    return "an object"


class _Node:
    """A value inside the summary and the path that leads to it."""

    def __init__(self, value, path):
        self.value = value
        self.path = path

    def _fail(self, expected):
        raise InputError(f"{self.path or 'the top level'}: expected {expected}, found {_kind(self.value)}")

    def _child(self, key):
        if isinstance(key, int):
            return _Node(self.value[key], f"{self.path}[{key}]")
        return _Node(self.value.get(key), f"{self.path}.{key}" if self.path else key)

    def get(self, key, expected, required=True):
        """Member `key` of this object, checked to be of kind `expected`
        ("object", "list", "string", "boolean", "integer", "number"), or
        None where it is null (or missing and not required)."""
        if not isinstance(self.value, dict):
            self._fail("an object")
        if required and key not in self.value:
            raise InputError(f"{self._child(key).path}: missing")
        child = self._child(key)
        if child.value is None:
            return None
        checks = {
            "object": lambda v: isinstance(v, dict),
            "list": lambda v: isinstance(v, list),
            "string": lambda v: isinstance(v, str),
            "boolean": lambda v: isinstance(v, bool),
            "integer": lambda v: isinstance(v, int) and not isinstance(v, bool) and v >= 0,
            "number": lambda v: isinstance(v, (int, float)) and not isinstance(v, bool) and 0 <= v < math.inf,
        }
        if not checks[expected](child.value):
            names = {"integer": "a whole number of at least 0", "number": "a number of at least 0"}
            child._fail(names.get(expected, ("an " if expected[0] in "aeiou" else "a ") + expected))
        return child if expected in ("object", "list") else child.value

    def need(self, key, expected):
        """Like get(), but null is an error too."""
        value = self.get(key, expected)
        if value is None:
            raise InputError(f"{self._child(key).path}: expected a value, found null")
        return value

    def items(self):
        return [self._child(i) for i in range(len(self.value))]


@dataclass
class Interval:
    number: int
    start: float  # MB moved through the run before the interval
    end: float
    planned: float
    rate: float  # MB/s of 10^6 bytes
    hit_end: bool  # end of medium (write) or blank check (read/compare)
    ratio: float | None = None  # the drive's compression ratio
    metres_per_gb: float | None = None  # tape metres per GB moved
    has_account: bool = False


@dataclass
class Phase:
    iteration: int
    name: str  # "write" or "read_compare"
    start: float
    end: float
    intervals: list
    hit_end: bool  # the phase ended at end of medium / blank check
    repositioning: list  # interval numbers


@dataclass
class Mark:
    kind: str  # end_of_medium, blank_check, failed, miscompare, interrupted, tapealert
    start: float
    end: float  # equal to start for a point; a span where only the interval is known
    text: str
    colour: str
    gid: str


@dataclass
class Run:
    path: str
    label: str
    title: str
    tag: str = ""  # "#1", "#2" ... when several runs share the picture
    phases: list = field(default_factory=list)
    marks: list = field(default_factory=list)
    end: float = 0.0


def _time_text(start_time):
    """The start time as "2026-12-13 23:13:00" (the offset left out)."""
    match = re.match(r"^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2}:\d{2})", start_time)
    return f"{match.group(1)} {match.group(2)}" if match else start_time


def _read_phase(node, iteration, name, position):
    end_key = "end_of_medium" if name == "write" else "blank_check"
    phase = Phase(iteration, name, position, position, [], bool(node.need(end_key, "boolean")), [])
    for item in node.need("intervals", "list").items():
        moved = item.need("mb_moved", "number")
        interval = Interval(
            number=item.need("interval", "integer"),
            start=position,
            end=position + moved,
            planned=item.need("mb_planned", "number"),
            rate=item.need("rate_kb_per_sec", "number") / 1000,
            hit_end=item.need(end_key, "boolean"),
        )
        account = item.get("drive_account", "object", required=False)
        if account is not None:
            interval.has_account = True
            interval.ratio = account.get("compression_ratio", "number")
            metres = account.get("metres_of_tape", "integer")
            if metres is not None and moved > 0:
                interval.metres_per_gb = metres / (moved / MB_PER_GB)
        phase.intervals.append(interval)
        position += moved
    phase.end = position
    account = node.get("drive_account", "object", required=False)
    if account is not None:
        for number in account.need("repositioning_intervals", "list").items():
            if not isinstance(number.value, int) or isinstance(number.value, bool):
                number._fail("an interval number")
            phase.repositioning.append(number.value)
    return phase


def _failure_text(outcome, result):
    if result == "miscompare":
        command = outcome.need("command", "integer")
        offset = outcome.need("offset", "integer")
        return f"miscompare: read command {command}, byte {offset}"
    if result == "interrupted":
        return "interrupted"
    command = outcome.get("command", "object", required=False)
    if command is None:
        return "failed"
    parts = []
    cdb = command.get("cdb", "list")
    if cdb is not None and cdb.value and isinstance(cdb.value[0], int):
        opcode = cdb.value[0]
        parts.append(OPCODES.get(opcode, f"opcode {opcode:02X}h"))
    for key in ("sense_key_text", "asc_ascq_text"):
        text = command.get(key, "string", required=False)
        if text:
            parts.append(text)
    return "failed: " + ", ".join(parts) if parts else "failed"


def _where(run, plan, settings, outcome, result):
    """The span of the run where it stopped: the interval named (known only
    as a whole for a failed command), or the exact byte of a miscompare."""
    where = outcome.need("where", "object")
    iteration = where.get("iteration", "integer")
    phase_name = where.get("phase", "string")
    number = where.get("interval", "integer")
    if phase_name is not None and phase_name not in PHASES:
        raise InputError(f"{where.path}.phase: expected \"write\" or \"read_compare\", found \"{phase_name}\"")
    if iteration is None:
        # Outside every iteration: before the first or after the last.
        return run.end, run.end
    if phase_name is None:
        # Between the phases of an iteration: as far as it got.
        at = max((p.end for p in run.phases if p.iteration <= iteration), default=0.0)
        return at, at
    # Everything moved before the named phase, walking the run in order.
    position = 0.0
    for phase in run.phases:
        if (phase.iteration, PHASES.index(phase.name)) >= (iteration, PHASES.index(phase_name)):
            break
        position = phase.end
    phase = next((p for p in run.phases if p.iteration == iteration and p.name == phase_name), None)
    if phase is None:
        return position, position
    if number is None:
        return phase.end, phase.end
    for interval in phase.intervals:
        if interval.number == number:
            start, end = interval.start, interval.end
            break
        if interval.number > number:
            return interval.start, interval.start
    else:
        # The interval it failed in is not listed: it began where the phase
        # got to, and was to move the plan's interval.
        start = phase.end
        planned = plan.get("interval_mb", "number") if plan is not None else None
        end = start + (planned or 0)
    if result == "miscompare" and plan is not None:
        blocks = plan.get("blocks_per_command", "integer")
        block_size = settings.get("logical_block_size", "integer")
        command = outcome.need("command", "integer")
        offset = outcome.need("offset", "integer")
        if blocks and block_size:
            at = start + ((command - 1) * blocks * block_size + offset) / 2**20
            return at, at
    return start, end


def _tapealert_mark(snapshot, when, position, run_number):
    if snapshot is None:
        return None
    flags = snapshot.get("tapealert", "list", required=False)
    if flags is None or not flags.value:
        return None
    texts = []
    worst = "information"
    for item in flags.items():
        flag = item.need("flag", "integer")
        name = item.get("name", "string")
        severity = item.need("severity", "string")
        if severity not in SEVERITY_ORDER:
            raise InputError(f"{item.path}.severity: expected information, warning or critical, found \"{severity}\"")
        worst = max(worst, severity, key=SEVERITY_ORDER.index)
        texts.append(f"{flag} {name}" if name else str(flag))
    return Mark(
        "tapealert",
        position,
        position,
        f"TapeAlert {when}: " + ", ".join(texts),
        SEVERITY_COLOURS[worst],
        f"zv-tapealert-r{run_number}-{when}",
    )


def _no_constant(name):
    raise InputError(f"not JSON: {name} is no JSON number")


def read_summary(path, run_number):
    """The run of one summary file, laid out along the data it moved."""
    try:
        with open(path, encoding="utf-8") as file:
            data = json.load(file, parse_constant=_no_constant)
    except OSError as error:
        raise InputError(f"cannot read it: {error.strerror}") from None
    except (UnicodeDecodeError, json.JSONDecodeError) as error:
        raise InputError(f"not JSON: {error}") from None
    except RecursionError:
        raise InputError("not JSON that can be read: nested too deeply") from None
    top = _Node(data, "")
    if not isinstance(data, dict) or data.get("program") != "zvtape":
        raise InputError('not a zvtape run summary (no "program": "zvtape")')

    start_time = top.need("start_time", "string")
    drive = top.get("drive", "object")
    health = top.get("health", "object")
    before = health.need("before", "object") if health is not None else None
    after = health.get("after", "object") if health is not None else None
    serial = None
    for snapshot in (before, after):
        if serial is None and snapshot is not None:
            serial = snapshot.get("serial", "string", required=False)
    identity = ""
    if drive is not None:
        identity = " ".join(
            text for text in (drive.need(k, "string") for k in ("vendor", "product", "revision")) if text
        )
    who = serial or identity or pathlib.Path(path).name
    run = Run(path, f"{who} {_time_text(start_time)}", "")
    run.title = ", ".join(
        t for t in (identity, f"serial {serial}" if serial else "", _time_text(start_time)) if t
    )

    position = 0.0
    for item in top.need("iterations", "list").items():
        number = item.need("iteration", "integer")
        for name in PHASES:
            node = item.get(name, "object", required=False)
            if node is None:
                continue
            phase = _read_phase(node, number, name, position)
            run.phases.append(phase)
            position = phase.end
    run.end = position

    for phase in run.phases:
        kind = "end_of_medium" if phase.name == "write" else "blank_check"
        text = "end of medium" if phase.name == "write" else "blank check"
        flagged = [i for i in phase.intervals if i.hit_end]
        if flagged or phase.hit_end:
            at = flagged[0].end if flagged else phase.end
            gid = f"zv-{kind.replace('_', '-')}-r{run_number}-i{phase.iteration}-{phase.name.replace('_', '-')}"
            run.marks.append(Mark(kind, at, at, text, "#2ca02c", gid))

    outcome = top.need("outcome", "object")
    result = outcome.need("result", "string")
    if result in ("failed", "miscompare", "interrupted"):
        start, end = _where(run, top.get("plan", "object"), top.need("settings", "object"), outcome, result)
        colour = "#7f7f7f" if result == "interrupted" else "#d62728"
        run.marks.append(Mark(result, start, end, _failure_text(outcome, result), colour, f"zv-{result}-r{run_number}"))

    # The flags read before the test were there at its start; those read
    # after it came up somewhere during it, which the summary does not say.
    for snapshot, when, at in ((before, "before", 0.0), (after, "after", run.end)):
        mark = _tapealert_mark(snapshot, when, at, run_number)
        if mark is not None:
            run.marks.append(mark)
    return run


def read_summaries(paths):
    runs = []
    for number, path in enumerate(paths, 1):
        try:
            runs.append(read_summary(path, number))
        except InputError as error:
            raise InputError(f"{path}: {error}") from None
    # Two runs of one drive started in the same second still differ by file.
    labels = [run.label for run in runs]
    names = [pathlib.Path(run.path).name for run in runs]
    for run, name in zip(runs, names):
        if labels.count(run.label) > 1:
            run.label += f" ({name if names.count(name) == 1 else run.path})"
    if len(runs) > 1:
        for number, run in enumerate(runs, 1):
            run.tag = f"#{number}"
    return runs


# Drawing.


def _colours(run_number):
    """Write and read/compare colours: a run's own hue, read lighter."""
    import matplotlib.colors

    base = matplotlib.colors.to_rgb(f"C{(run_number - 1) % 10}")
    light = tuple(c + (1 - c) * 0.45 for c in base)
    return {"write": base, "read_compare": light}


def _series_label(run, phase, what=""):
    label = f"iteration {phase.iteration} {PHASE_NAMES[phase.name]}"
    if run.tag:
        label = f"{run.tag} {run.label}: {label}"
    return f"{label} {what}" if what else label


def _steps(intervals, values, scale):
    """Each interval's value held from its start to its end."""
    xs = [i.start / scale for i in intervals] + [intervals[-1].end / scale]
    return xs, list(values) + [values[-1]]


def _known(values):
    """The values with the unknown ones as gaps, or None when none is known."""
    values = [math.nan if v is None else v for v in values]
    return None if all(math.isnan(v) for v in values) else values


def build_figure(runs, title=None, size=DEFAULT_SIZE):
    """The picture of the runs as a matplotlib Figure (not drawn yet)."""
    from matplotlib.figure import Figure
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch

    phases = [(number, run, phase) for number, run in enumerate(runs, 1) for phase in run.phases if phase.intervals]
    intervals = [i for _, _, phase in phases for i in phase.intervals]
    marks = [(run, mark) for run in runs for mark in run.marks]
    total = max([run.end for run in runs] + [mark.end for _, mark in marks])
    scale, unit, bytes_text = (MB_PER_GB, "GB", "2^30") if total > GB_AXIS_FROM_MB else (1, "MB", "2^20")
    right = total / scale if total > 0 else 1
    with_metres = any(i.metres_per_gb is not None for i in intervals)
    with_ratio = any(i.ratio is not None for i in intervals)

    figure = Figure(figsize=(size[0] / DPI, size[1] / DPI), dpi=DPI, layout="constrained")
    metres_axes = ratio_axes = None
    if with_metres or with_ratio:
        rate_axes, account_axes = figure.subplots(2, 1, sharex=True, height_ratios=(2, 1))
        account_axes.grid(True, alpha=0.3)
        account_axes.set_xlabel(f"data moved through the run ({unit} of {bytes_text} bytes)")
        # Metres on the left, the ratio on the right; either alone on the left.
        if with_metres:
            metres_axes = account_axes
            ratio_axes = account_axes.twinx() if with_ratio else None
        else:
            ratio_axes = account_axes
        for axes, gid, text in ((metres_axes, "zv-metres-axes", METRES), (ratio_axes, "zv-ratio-axes", RATIO)):
            if axes is not None:
                axes.set_gid(gid)
                axes.set_ylabel(text)
    else:
        rate_axes = figure.subplots(1, 1)
        rate_axes.set_xlabel(f"data moved through the run ({unit} of {bytes_text} bytes)")
    rate_axes.set_gid("zv-rate-axes")
    rate_axes.set_ylabel("rate (MB/s of 10^6 bytes)")
    rate_axes.grid(True, alpha=0.3)
    if title is None:
        title = f"zvtape run: {runs[0].title}" if len(runs) == 1 else f"{len(runs)} zvtape runs"
    figure.suptitle(title).set_gid("zv-title")

    for number, run, phase in phases:
        colours = _colours(number)
        style = {
            "color": colours[phase.name],
            "linestyle": ITERATION_STYLES[(phase.iteration - 1) % len(ITERATION_STYLES)],
            "drawstyle": "steps-post",
        }
        key = f"r{number}-i{phase.iteration}-{phase.name.replace('_', '-')}"
        xs, rates = _steps(phase.intervals, [i.rate for i in phase.intervals], scale)
        rate_axes.plot(xs, rates, label=_series_label(run, phase), gid=f"zv-rate-{key}", **style)
        for interval in phase.intervals:
            if interval.number in phase.repositioning:
                rate_axes.axvspan(
                    interval.start / scale,
                    interval.end / scale,
                    color=colours["write"],
                    alpha=0.15,
                    linewidth=0,
                    gid=f"zv-repositioning-{key}-{interval.number}",
                )
        # An interval whose value the drive did not give leaves a gap.
        metres = _known(i.metres_per_gb for i in phase.intervals)
        if metres is not None:
            xs, ys = _steps(phase.intervals, metres, scale)
            metres_axes.plot(xs, ys, label=_series_label(run, phase, METRES), gid=f"zv-metres-{key}", **style)
        ratios = _known(i.ratio for i in phase.intervals)
        if ratios is not None:
            xs, ys = _steps(phase.intervals, ratios, scale)
            ratio_style = dict(style, linestyle=":", linewidth=1)
            ratio_axes.plot(xs, ys, label=_series_label(run, phase, RATIO), gid=f"zv-ratio-{key}", **ratio_style)

    _draw_marks(rate_axes, marks, scale, right)
    if len(runs) == 1:
        handles, labels = rate_axes.get_legend_handles_labels()
    else:
        handles, labels = _key_of_runs(runs)
    for kind in MARK_NAMES:
        shown = [mark for _, mark in marks if mark.kind == kind]
        if not shown:
            continue
        if shown[0].start == shown[0].end:
            handles.append(Line2D([], [], color=shown[0].colour, linestyle="--", linewidth=1))
        else:
            handles.append(Patch(color=shown[0].colour, alpha=0.2, hatch="//", linewidth=0))
        labels.append(MARK_NAMES[kind])
    if any(phase.repositioning for _, _, phase in phases):
        handles.append(Patch(color="#7f7f7f", alpha=0.3, linewidth=0))
        labels.append("repositioning interval")
    if handles:
        rate_axes.legend(
            handles, labels, loc="upper left", bbox_to_anchor=(1.01, 1), fontsize="small", ncols=1 + len(handles) // 30
        )
    rate_axes.set_xlim(0, right * 1.02)
    # Room above the highest rate for the marks' texts.
    highest = max((i.rate for i in intervals), default=0)
    rate_axes.set_ylim(0, highest * 1.35 if highest > 0 else 1)
    account = ((metres_axes, [i.metres_per_gb for i in intervals]), (ratio_axes, [i.ratio for i in intervals]))
    for axes, values in account:
        if axes is not None:
            axes.set_ylim(0, max((v for v in values if v is not None), default=0) * 1.15 or 1)
    if metres_axes is not None and ratio_axes is not None:
        metres_axes.legend(
            [Line2D([], [], color="black"), Line2D([], [], color="black", linestyle=":", linewidth=1)],
            [f"{METRES} (left)", f"{RATIO} (right)"],
            loc="upper left",
            bbox_to_anchor=(1.08, 1),
            fontsize="small",
        )
    if not intervals:
        rate_axes.text(0.5, 0.5, "no interval completed", transform=rate_axes.transAxes, ha="center", va="center")
    return figure


METRES = "tape metres per GB"
RATIO = "compression ratio"


def _key_of_runs(runs):
    """The legend of several runs: a colour for each run, then what the
    shades and line styles mean, rather than every series by name."""
    from matplotlib.lines import Line2D

    handles, labels = [], []
    for number, run in enumerate(runs, 1):
        handles.append(Line2D([], [], color=_colours(number)["write"], linewidth=4))
        labels.append(f"{run.tag} {run.label}")
    grey = _colours(8)
    for phase in PHASES:
        handles.append(Line2D([], [], color=grey[phase]))
        labels.append(PHASE_NAMES[phase])
    last = max((phase.iteration for run in runs for phase in run.phases), default=1)
    if last > 1:
        for first in range(1, min(last, len(ITERATION_STYLES)) + 1):
            numbers = range(first, last + 1, len(ITERATION_STYLES))
            handles.append(Line2D([], [], color=grey["write"], linestyle=ITERATION_STYLES[first - 1]))
            labels.append("iteration " + ", ".join(str(n) for n in numbers))
    return handles, labels


MARK_NAMES = {
    "end_of_medium": "end of medium",
    "blank_check": "blank check",
    "failed": "failed command",
    "miscompare": "miscompare",
    "interrupted": "interrupted",
    "tapealert": "TapeAlert flags",
}


def _draw_marks(axes, marks, scale, right):
    from matplotlib.transforms import offset_copy

    placed = []  # x of every text so far
    for run, mark in sorted(marks, key=lambda item: item[1].start):
        start, end = mark.start / scale, mark.end / scale
        if end > start:
            axes.axvspan(start, end, color=mark.colour, alpha=0.2, hatch="//", linewidth=0, gid=mark.gid)
        else:
            axes.axvline(start, color=mark.colour, linestyle="--", linewidth=1, gid=mark.gid)
        # The text beside the mark, on the side with more room, and beside
        # the texts of other marks at the same place rather than over them.
        beside = sum(1 for x in placed if abs(x - start) < right * 0.03)
        placed.append(start)
        side = 1 if start < right / 2 else -1
        transform = offset_copy(axes.get_xaxis_transform(), fig=axes.figure, x=side * (2 + beside * 9), units="points")
        label = axes.text(
            start,
            0.98,
            f"{run.tag} {mark.text}" if run.tag else mark.text,
            transform=transform,
            rotation=90,
            ha="left" if side > 0 else "right",
            va="top",
            fontsize="x-small",
            color=mark.colour,
            gid=f"{mark.gid}-text",
        )
        # A long text may reach past the axes; it must not shrink them.
        label.set_in_layout(False)


def write_picture(figure, out):
    """Writes the figure to `out` in the type its extension names, through a
    temporary file beside it, so a reader never sees half a picture."""
    kind = pathlib.Path(out).suffix.lower().lstrip(".")
    directory = os.path.dirname(os.path.abspath(out))
    handle, temporary = tempfile.mkstemp(prefix=".zvplot-", suffix=f".{kind}", dir=directory)
    try:
        with os.fdopen(handle, "wb") as file:
            # No date and a fixed id salt: the same summaries give the same SVG.
            metadata = {"Date": None} if kind == "svg" else None
            figure.savefig(file, format=kind, dpi=DPI, metadata=metadata)
        os.chmod(temporary, 0o666 & ~_umask())
        os.replace(temporary, out)
    except BaseException:
        os.unlink(temporary)
        raise


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        raise InputError(f"{message} (zvplot --help)")


def _size(text):
    match = re.fullmatch(r"(\d+)x(\d+)", text)
    if not match or not (100 <= int(match.group(1)) <= 10000 and 100 <= int(match.group(2)) <= 10000):
        raise argparse.ArgumentTypeError(f"{text!r} is not WIDTHxHEIGHT in pixels, each 100 to 10000")
    return int(match.group(1)), int(match.group(2))


def parse_arguments(argv):
    parser = _Parser(
        prog=PROGRAM,
        description="Draw zvtape run summaries (zvtape /json) as a PNG or SVG picture: the rate of every "
        "interval over the data moved, with end of medium, failures, TapeAlert flags and the "
        "drive's own account of each interval.",
    )
    parser.add_argument(
        "-o",
        "--output",
        metavar="OUT",
        help="the picture to write, PNG or SVG by its extension (default: the first summary's name with .png)",
    )
    parser.add_argument("--title", metavar="T", help="the picture's title (default: the drive and start time)")
    parser.add_argument(
        "--size",
        metavar="WxH",
        type=_size,
        default=DEFAULT_SIZE,
        help=f"the picture's size in pixels (default {DEFAULT_SIZE[0]}x{DEFAULT_SIZE[1]}; an SVG is as large)",
    )
    parser.add_argument("summaries", metavar="SUMMARY.json", nargs="+", help="a summary written by zvtape /json")
    arguments = parser.parse_args(argv)
    if arguments.output is not None and pathlib.Path(arguments.output).suffix.lower().lstrip(".") not in PICTURE_TYPES:
        raise InputError(f"{arguments.output}: the picture's name must end in .png or .svg")
    return arguments


def main(argv=None):
    try:
        arguments = parse_arguments(sys.argv[1:] if argv is None else argv)
        runs = read_summaries(arguments.summaries)
        # A summary that could be read has a file name to change.
        out = arguments.output or str(pathlib.Path(arguments.summaries[0]).with_suffix(".png"))
        import matplotlib

        matplotlib.use("Agg")
        matplotlib.rcParams["svg.hashsalt"] = PROGRAM
        figure = build_figure(runs, arguments.title, arguments.size)
        try:
            write_picture(figure, out)
        except OSError as error:
            raise InputError(f"{out}: cannot write it: {error.strerror}") from None
    except InputError as error:
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130
    except ImportError as error:
        print(f"{PROGRAM}: {error.name or 'a module'} is missing (Debian package python3-matplotlib)", file=sys.stderr)
        return 1
    except Exception as error:  # pylint: disable=broad-except
        # A summary that passed the checks above and still trips the
        # drawing: one line, as for any other bad input.
        print(f"{PROGRAM}: cannot draw the summaries: {type(error).__name__}: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
