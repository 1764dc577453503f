"""Migration of COD files for keeping: each file to a PNG of its exact decode in an output tree, with a
manifest of what was done, as ``cod migrate`` does it, line for line and byte for byte.

    from quorvane import migrate
    summary = migrate.migrate(["collection/"], "converted/")

The same run spread over a Dask cluster (the workers convert and write the files; the manifest is
written here, as the results come):

    from dask.distributed import Client
    summary = migrate.migrate(["collection/"], "converted/", client=Client("scheduler:8786"))

The manifest (default ``OUT/manifest.jsonl``) holds one JSON object a line for each source: source,
size, sha256, version, revision, width, height, colour, levels, output, output_sha256, status
("converted", "truncated" or "failed") and message. It is appended to as files are done and
written again sorted by source at the end. A second run resumes: a source whose recorded output is
there with its checksum is not converted again. A file that is in the way of an output is never
replaced.
"""
import collections
import ctypes
import errno
import fcntl
import json
import os
import tempfile
import zlib

from . import _native

__all__ = ["Summary", "convert", "encode_png", "find_sources", "looks_like_cod", "migrate", "migrate_one",
           "plan_outputs"]

TRUNCATED_MESSAGE = "truncated: the coded data ends before the planes do"
_IDAT_BYTES = 1 << 20
_STRIP_ROWS = 256

Summary = collections.namedtuple("Summary", "files converted already_done truncated failed planned")


def looks_like_cod(head):
    """The recognition rule: "ZYN2", any byte, a version digit 3 to 5, any byte, "Z"."""
    return (len(head) >= 8 and head[0:4] == b"ZYN2" and 0x33 <= head[5] <= 0x35 and head[7] == 0x5A)


def _revision_text(byte):
    return chr(byte) if 0x20 < byte < 0x7F else "0x%02x" % byte


def _chunk(kind, data):
    body = kind + data
    return len(data).to_bytes(4, "big") + body + (zlib.crc32(body) & 0xFFFFFFFF).to_bytes(4, "big")


def encode_png(width, height, channels, pixels):
    """A PNG of packed rows (channels 1: grey, 3: RGB) written as cod migrate writes it: every row with
    the Paeth filter, one zlib stream at level 6, IDAT chunks of at most 1 MiB."""
    import numpy as np
    rows = np.frombuffer(pixels, dtype=np.uint8).reshape(height, width * channels).astype(np.int16)
    compressor = zlib.compressobj(6)
    parts = []
    for top in range(0, height, _STRIP_ROWS):
        strip = rows[top:top + _STRIP_ROWS]
        above = np.zeros_like(strip)
        above[1:] = strip[:-1]
        if top:
            above[0] = rows[top - 1]
        left = np.zeros_like(strip)
        left[:, channels:] = strip[:, :-channels]
        corner = np.zeros_like(strip)
        corner[:, channels:] = above[:, :-channels]
        estimate = left + above - corner
        pa, pb, pc = np.abs(estimate - left), np.abs(estimate - above), np.abs(estimate - corner)
        predicted = np.where((pa <= pb) & (pa <= pc), left, np.where(pb <= pc, above, corner))
        filtered = ((strip - predicted) & 0xFF).astype(np.uint8)
        lines = np.empty((filtered.shape[0], filtered.shape[1] + 1), dtype=np.uint8)
        lines[:, 0] = 4
        lines[:, 1:] = filtered
        parts.append(compressor.compress(lines.tobytes()))
    parts.append(compressor.flush())
    stream = b"".join(parts)
    header = width.to_bytes(4, "big") + height.to_bytes(4, "big") + bytes([8, 2 if channels == 3 else 0, 0, 0, 0])
    out = [b"\x89PNG\r\n\x1a\n", _chunk(b"IHDR", header)]
    out += [_chunk(b"IDAT", stream[at:at + _IDAT_BYTES]) for at in range(0, len(stream), _IDAT_BYTES)]
    out.append(_chunk(b"IEND", b""))
    return b"".join(out)


def _reason(decoder, status):
    raw = _native.lib.qv_decoder_message(decoder) if decoder else None
    if not raw:
        raw = _native.lib.qv_status_message(status)
    return raw.decode("utf-8", "surrogateescape")


def convert(data):
    """(fields, png, status, message) of a COD file's bytes: fields the header's (version, revision,
    width, height, colour, levels; None where the header is not read), png the bytes of its exact
    decode or None when it failed."""
    lib = _native.lib
    fields = dict(version=None, revision=None, width=None, height=None, colour=None, levels=None)
    info = _native.QvInfo()
    lib.qv_get_info(data, len(data), ctypes.byref(info))
    if info.known:
        fields.update(version="2.%d" % info.version_minor, revision=_revision_text(data[6]), width=info.width,
                      height=info.height, colour="colour" if info.colour else "grey", levels=info.levels)
    decoder = lib.qv_decoder_new()
    if not decoder:
        return fields, None, "failed", "not enough memory to decode the image"
    try:
        width, height = ctypes.c_ulong(), ctypes.c_ulong()
        status = lib.qv_output_size(decoder, data, len(data), ctypes.byref(width), ctypes.byref(height))
        if status != 0:
            return fields, None, "failed", _reason(decoder, status)
        channels = 3 if info.colour else 1
        pixels = bytearray(width.value * height.value * channels)
        buffer = (ctypes.c_ubyte * len(pixels)).from_buffer(pixels)
        status = lib.qv_decode_into(decoder, data, len(data), _native.FORMAT_RGB if channels == 3 else _native.FORMAT_GREY,
                                    buffer, width.value * channels, len(pixels), None)
        del buffer
        if status != 0:
            return fields, None, "failed", _reason(decoder, status)
        truncated = bool(lib.qv_decoder_truncated(decoder))
    finally:
        lib.qv_decoder_free(decoder)
    png = encode_png(width.value, height.value, channels, pixels)
    return fields, png, ("truncated" if truncated else "converted"), (TRUNCATED_MESSAGE if truncated else "")


def _sha256_file(path):
    import hashlib
    digest = hashlib.sha256()
    try:
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 16), b""):
                digest.update(block)
    except OSError:
        return None
    return digest.hexdigest()


def _key(path):
    return os.fsencode(path)


def find_sources(folder):
    """The sources under a folder as cod migrate finds them: files named *.cod in any case and files
    that begin as COD files, in depth (not through links to folders); sorted by their bytes."""
    root = folder.rstrip("/") or "/"
    found = []

    def walk(path):
        for name in sorted(os.listdir(path), key=_key):
            child = path + "/" + name
            try:
                target = os.stat(child)
                link = os.lstat(child)
            except OSError:
                continue
            import stat
            if stat.S_ISDIR(target.st_mode):
                if not stat.S_ISLNK(link.st_mode):
                    walk(child)
            elif stat.S_ISREG(target.st_mode):
                if name.lower().endswith(".cod"):
                    found.append(child)
                else:
                    try:
                        with open(child, "rb") as f:
                            if looks_like_cod(f.read(8)):
                                found.append(child)
                    except OSError:
                        pass
    walk(root)
    return sorted(found, key=_key)


def plan_outputs(inputs, output_folder):
    """[(source, output)] for the inputs (files and folders), as cod migrate names the outputs."""
    pairs = []
    for given in inputs:
        given = given.rstrip("/") or "/"
        if os.path.isdir(given):
            pairs += [(path, path[len(given) + 1:]) for path in find_sources(given)]
        else:
            pairs.append((given, given.rsplit("/", 1)[-1]))
    pairs = sorted(set(pairs), key=lambda pair: (_key(pair[0]), _key(pair[1])))
    prefix = output_folder.rstrip("/") + "/" if output_folder else ""
    taken, jobs = set(), []
    for path, name in pairs:
        output = prefix + (name[:-4] if name.lower().endswith(".cod") else name) + ".png"
        if output in taken:
            output = prefix + name + ".png"
        taken.add(output)
        jobs.append((path, output))
    return jobs


def _entry(source, size=0, sha256="", fields=None, output=None, output_sha256=None, status="failed", message=""):
    fields = fields or {}
    return collections.OrderedDict([
        ("source", source), ("size", size), ("sha256", sha256), ("version", fields.get("version")),
        ("revision", fields.get("revision")), ("width", fields.get("width")), ("height", fields.get("height")),
        ("colour", fields.get("colour")), ("levels", fields.get("levels")), ("output", output),
        ("output_sha256", output_sha256), ("status", status), ("message", message)])


def _write_new(path, data):
    """Writes data to path through a temporary file linked to its name: never over an existing file."""
    folder = os.path.dirname(path)
    if folder:
        os.makedirs(folder, exist_ok=True)
    fd, temporary = tempfile.mkstemp(prefix=".migrate-", dir=folder or ".")
    try:
        mask = os.umask(0)
        os.umask(mask)
        os.fchmod(fd, 0o644 & ~mask)
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.link(temporary, path)
    finally:
        os.unlink(temporary)


def _still_done(earlier, output, size, sha256):
    return (earlier is not None and earlier.get("status") != "failed" and earlier.get("output") == output
            and earlier.get("output_sha256") is not None and earlier.get("size") == size
            and earlier.get("sha256") == sha256 and _sha256_file(output) == earlier["output_sha256"])


def migrate_one(source, output, earlier=None, dry_run=False):
    """(entry, done) for one source: its manifest entry (an ordered dict), its output written unless a
    file is there; done is True when earlier (the entry of a previous run) still holds."""
    import hashlib
    try:
        with open(source, "rb") as f:
            data = f.read()
    except OSError as error:
        return _entry(source, message="cannot be read: " + (error.strerror or str(error))), False
    size, sha256 = len(data), hashlib.sha256(data).hexdigest()
    if _still_done(earlier, output, size, sha256):
        return earlier, True
    if dry_run:
        message = ("the output exists: kept if it is this file's picture, else not replaced"
                   if os.path.lexists(output) else "")
        return _entry(source, size, sha256, output=output, status="planned", message=message), False
    fields, png, status, message = convert(data)
    if png is None:
        return _entry(source, size, sha256, fields, status=status, message=message), False
    png_sha256 = hashlib.sha256(png).hexdigest()
    if os.path.lexists(output):
        if _sha256_file(output) != png_sha256:
            return _entry(source, size, sha256, fields, output, None, "failed",
                          "the output %s exists and differs; it was not replaced" % output), False
    else:
        try:
            _write_new(output, png)
        except FileExistsError:
            return _entry(source, size, sha256, fields, output, None, "failed",
                          "the output %s exists; it was not replaced" % output), False
        except OSError as error:
            return _entry(source, size, sha256, fields, output, None, "failed",
                          "the output %s cannot be written: %s" % (output, error.strerror or error)), False
    return _entry(source, size, sha256, fields, output, png_sha256, status, message), False


def _line(entry):
    return (json.dumps(entry, ensure_ascii=False, separators=(",", ":")) + "\n").encode("utf-8", "surrogateescape")


def _entry_key(entry):
    return _key(entry["source"]) + b"\n" + _key(entry.get("record_id") or "")


class _Manifest:
    """The manifest on disk: locked, read back (a cut last line dropped), appended to, rewritten sorted."""

    def __init__(self, path, read_only):
        self.path, self.entries, self.file = path, {}, None
        if read_only:
            if os.path.exists(path):
                self._load()
            self.earlier = dict(self.entries)
            return
        folder = os.path.dirname(path)
        if folder:
            os.makedirs(folder, exist_ok=True)
        self.file = open(path, "ab")
        try:
            fcntl.flock(self.file.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError as error:
            if error.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
                raise OSError(error.errno, "another migration is using this manifest", path) from None
            raise
        self._load()
        self.earlier = dict(self.entries)
        self.finish()

    def _load(self):
        with open(self.path, "rb") as f:
            for raw in f.read().split(b"\n")[:-1]:
                try:
                    entry = json.loads(raw.decode("utf-8", "surrogateescape"),
                                       object_pairs_hook=collections.OrderedDict)
                except ValueError:
                    continue
                if isinstance(entry, dict) and {"source", "size", "sha256", "status"} <= entry.keys():
                    self.entries[_entry_key(entry)] = entry

    def earlier_entry(self, source):
        return self.earlier.get(_key(source) + b"\n")

    def append(self, entry):
        self.entries[_entry_key(entry)] = entry
        self.file.write(_line(entry))
        self.file.flush()

    def finish(self):
        temporary = self.path + ".new"
        with open(temporary, "wb") as f:
            for key in sorted(self.entries):
                f.write(_line(self.entries[key]))
            f.flush()
            os.fsync(f.fileno())
        os.rename(temporary, self.path)
        renamed = open(self.path, "ab")
        fcntl.flock(renamed.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
        self.file.close()
        self.file = renamed

    def close(self):
        if self.file:
            self.file.close()


def migrate(inputs, output_folder, manifest=None, jobs=None, dry_run=False, client=None, report=None):
    """Converts the inputs (COD files and folders of them) to PNG under output_folder, as
    ``cod migrate IN... -d OUT`` does, with the same manifest. jobs: files at once on this machine
    (default: the processors this process may use); client: a dask.distributed Client whose workers
    do the files instead. report(entry, done) is called for each file as it is done. Returns a
    Summary."""
    output_folder = output_folder.rstrip("/") or "/"
    manifest = manifest or output_folder + "/manifest.jsonl"
    plan = plan_outputs(inputs, output_folder)
    if not dry_run:
        os.makedirs(output_folder, exist_ok=True)
    book = _Manifest(manifest, dry_run)
    counts = collections.Counter()

    def record(entry, done):
        if not dry_run and not done:
            book.append(entry)
        counts["already_done" if done else entry["status"]] += 1
        if report:
            report(entry, done)

    try:
        if client is not None:
            from dask.distributed import as_completed
            futures = client.map(migrate_one, [s for s, _ in plan], [o for _, o in plan],
                                 [book.earlier_entry(s) for s, _ in plan], [dry_run] * len(plan), pure=False)
            for future in as_completed(futures):
                record(*future.result())
        else:
            from concurrent.futures import ThreadPoolExecutor
            workers = jobs or len(os.sched_getaffinity(0))
            with ThreadPoolExecutor(max_workers=max(1, workers)) as pool:
                for result in pool.map(lambda job: migrate_one(job[0], job[1], book.earlier_entry(job[0]), dry_run),
                                       plan):
                    record(*result)
        if not dry_run:
            book.finish()
    finally:
        book.close()
    return Summary(files=len(plan), converted=counts["converted"] + counts["truncated"],
                   already_done=counts["already_done"], truncated=counts["truncated"], failed=counts["failed"],
                   planned=counts["planned"])
