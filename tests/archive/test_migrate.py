"""cod migrate and quorvane.migrate end to end: a collection of 500 files with damaged ones among them,
converted, verified, stopped and resumed, never overwritten, the same manifest from Python and from a
Dask cluster; and WARC files with their COD responses given conversion records."""
import base64
import hashlib
import io
import json
import os
import pathlib
import shutil
import signal
import subprocess
import time

import pytest
from PIL import Image

import warc_files

COD = os.environ.get("QUORVANE_COD", "cod")
SAMPLES = pathlib.Path(os.environ.get("QUORVANE_SAMPLES", pathlib.Path(__file__).parents[2] / "samples"))
PICTURES = pathlib.Path(os.environ.get("QUORVANE_TEST_PICTURES", pathlib.Path(__file__).parents[1] / "data"))


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def run(*args, cwd=None, check=None):
    done = subprocess.run([COD, *map(str, args)], cwd=cwd, capture_output=True, text=True)
    if check is not None:
        assert done.returncode == check, done.stderr
    return done


def decoded(path):
    """cod decode's picture of a file, as (mode, size, bytes)."""
    out = pathlib.Path(str(path) + ".reference.png")
    run("decode", path, "-o", out, check=0)
    with Image.open(out) as picture:
        picture = picture.convert("L" if picture.mode == "L" else "RGB")
        result = picture.mode, picture.size, picture.tobytes()
    out.unlink()
    return result


def picture_of(png_bytes):
    with Image.open(io.BytesIO(png_bytes)) as picture:
        return picture.mode, picture.size, picture.tobytes()


@pytest.fixture(scope="session")
def collection(tmp_path_factory):
    """in/: 500 COD files in nested folders: small pictures of our encoder in every revision letter, the
    samples, and damaged files (cut, a version the decoder does not take, text); beside them a file that
    is not a COD file and one COD file without an extension. Returns (root, the damaged files' names)."""
    root = tmp_path_factory.mktemp("collection")
    base = root / "bases"
    base.mkdir()
    sources = sorted(PICTURES.glob("*.png"))
    bases = []
    for n in range(20):
        with Image.open(sources[n % len(sources)]) as picture:
            side = 48 + 6 * n
            crop = picture.convert("L" if n % 5 == 4 else "RGB").crop((n * 7, n * 5, n * 7 + side, n * 5 + side - n % 3))
            crop.save(base / ("b%02d.png" % n))
        run("encode", base / ("b%02d.png" % n), "-o", base / ("b%02d.cod" % n), "--quiet", check=0)
        bases.append((base / ("b%02d.cod" % n)).read_bytes())
    tree = root / "in"
    count = 0
    for n, data in enumerate(bases):
        folder = tree / ("set%d" % (n % 3)) / ("part%d" % (n % 2))
        folder.mkdir(parents=True, exist_ok=True)
        for letter in "abcdefghijklmnopqrstuvw":  # 23 revision letters a file
            variant = bytearray(data)
            variant[6] = ord(letter)
            (folder / ("p%02d%s.cod" % (n, letter))).write_bytes(bytes(variant))
            count += 1
    samples = tree / "samples"
    samples.mkdir()
    for path in sorted(SAMPLES.glob("*.cod")):
        shutil.copy(path, samples / path.name.upper().replace(".COD", ".Cod"))
        count += 1
    damaged = tree / "damaged"
    damaged.mkdir()
    names = []
    grey = (SAMPLES / "page-grey-2.4.cod").read_bytes()
    colour = (SAMPLES / "chelsea-odd-2.5.cod").read_bytes()
    cases = {"grey-cut-90.cod": grey[:len(grey) * 9 // 10], "grey-cut-60.cod": grey[:len(grey) * 6 // 10],
             "colour-cut-50.cod": colour[:len(colour) // 2], "colour-cut-header.cod": colour[:30],
             "version-2.9.cod": colour[:5] + b"9" + colour[6:], "text.cod": b"<html>not a picture</html>\n",
             "empty.cod": b""}
    for name, data in cases.items():
        (damaged / name).write_bytes(data)
        names.append("damaged/" + name)
    count += len(cases)
    while count < 499:
        (tree / "set0" / ("extra%03d.cod" % count)).write_bytes(bases[count % 20])
        count += 1
    (tree / "set1" / "noextension").write_bytes(bases[3])
    (tree / "set1" / "notes.txt").write_text("not a picture\n")
    return root, names


def migrate_in(folder, *options, check=None):
    """cod migrate in -d out, run in folder (beside a link to the collection)."""
    return run("migrate", "in", "-d", "out", *options, cwd=folder, check=check)


def workplace(tmp_path, collection, name):
    folder = tmp_path / name
    folder.mkdir()
    (folder / "in").symlink_to(collection[0] / "in")
    return folder


def entries(folder):
    return [json.loads(line) for line in (folder / "out" / "manifest.jsonl").read_text().splitlines()]


def test_a_tree_migrates_with_a_manifest_that_verifies(tmp_path, collection):
    root, damaged = collection
    folder = workplace(tmp_path, collection, "run")
    done = migrate_in(folder, "-j", "2")
    assert done.returncode == 1, "a failed file makes the status 1"
    lines = entries(folder)
    assert len(lines) == 500
    assert [e["source"] for e in lines] == sorted(e["source"] for e in lines)
    assert "in/set1/noextension" in {e["source"] for e in lines}
    assert not any(e["source"].endswith("notes.txt") for e in lines)
    failed = {e["source"][3:] for e in lines if e["status"] == "failed"}
    assert failed <= set(damaged) and "damaged/text.cod" in failed and "damaged/version-2.9.cod" in failed
    for entry in lines:
        source = folder / entry["source"]
        assert entry["size"] == source.stat().st_size
        assert entry["sha256"] == sha256(source.read_bytes())
        if entry["status"] == "failed":
            assert entry["output"] is None and entry["message"]
            assert "cod: %s: %s\n" % (entry["source"], entry["message"]) in done.stderr
            continue
        assert entry["status"] == ("truncated" if entry["source"][3:] in damaged else "converted"), entry
        assert entry["output_sha256"] == sha256((folder / entry["output"]).read_bytes())
        assert entry["revision"] == (entry["source"][-5] if "/p" in entry["source"] else "a")
    summary = done.stdout.strip()
    converted = sum(e["status"] != "failed" for e in lines)
    truncated = sum(e["status"] == "truncated" for e in lines)
    assert summary == ("cod migrate: 500 files: %d converted (%d truncated), 0 already done, %d failed; manifest "
                       "out/manifest.jsonl" % (converted, truncated, len(failed)))
    assert truncated >= 1
    # The outputs are the exact decode: the samples, a truncated file and two of our small ones.
    by_source = {e["source"]: e for e in lines}
    checked = [s for s in by_source if s.startswith("in/samples/")] + ["in/damaged/grey-cut-90.cod",
                                                                          "in/set0/part0/p00a.cod", "in/set1/part0/p04k.cod"]
    for source in checked:
        entry = by_source[source]
        assert picture_of((folder / entry["output"]).read_bytes()) == decoded(folder / source), source
    assert by_source["in/samples/CAMERA-GREY-2.5.Cod"]["colour"] == "grey"
    assert by_source["in/samples/CAMERA-GREY-2.5.Cod"]["output"] == "out/samples/CAMERA-GREY-2.5.png"


def outputs_state(folder):
    return {p: (p.stat().st_ino, p.stat().st_mtime_ns) for p in (folder / "out").rglob("*.png")}


def test_a_stopped_run_resumes_to_the_same_manifest_writing_nothing_twice(tmp_path, collection):
    whole = workplace(tmp_path, collection, "whole")
    migrate_in(whole, "-j", "2", check=1)
    stopped = workplace(tmp_path, collection, "stopped")
    process = subprocess.Popen([COD, "migrate", "in", "-d", "out", "-j", "1"], cwd=stopped,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    manifest = stopped / "out" / "manifest.jsonl"
    deadline = time.time() + 120
    while time.time() < deadline and process.poll() is None:
        if manifest.exists() and manifest.read_bytes().count(b"\n") >= 150:
            break
        time.sleep(0.01)
    process.send_signal(signal.SIGKILL)
    process.wait()
    assert 150 <= manifest.read_bytes().count(b"\n") < 500, "stopped halfway"
    before = outputs_state(stopped)
    again = migrate_in(stopped, "-j", "2", check=1)
    assert (manifest.read_bytes() == (whole / "out" / "manifest.jsonl").read_bytes())
    after = outputs_state(stopped)
    assert all(after[p] == state for p, state in before.items()), "an output written before was written again"
    assert sorted(p.relative_to(stopped) for p in after) == sorted(p.relative_to(whole) for p in outputs_state(whole))
    assert " already done, " in again.stdout and " 0 already done" not in again.stdout
    # A third run does nothing again.
    third = migrate_in(stopped, check=1)
    assert "0 converted (0 truncated), %d already done" % sum(e["status"] != "failed" for e in entries(whole)) \
        in third.stdout
    assert outputs_state(stopped) == after


def test_an_existing_file_is_never_replaced_and_a_dry_run_writes_nothing(tmp_path, collection):
    folder = workplace(tmp_path, collection, "guarded")
    plan = migrate_in(folder, "--dry-run", check=0)
    assert not (folder / "out").exists()
    assert "convert  in/samples/COFFEE-2.4.Cod -> out/samples/COFFEE-2.4.png" in plan.stdout
    assert plan.stdout.endswith("cod migrate: 500 files: 500 to convert, 0 already done\n")
    foreign = folder / "out" / "samples" / "COFFEE-2.4.png"
    foreign.parent.mkdir(parents=True)
    foreign.write_bytes(b"someone else's file")
    done = migrate_in(folder, check=1)
    assert foreign.read_bytes() == b"someone else's file"
    entry = {e["source"]: e for e in entries(folder)}["in/samples/COFFEE-2.4.Cod"]
    assert entry["status"] == "failed" and "exists and differs; it was not replaced" in entry["message"]
    assert entry["message"] in done.stderr
    # A second run over a manifest another run holds is refused.
    with open(folder / "out" / "manifest.jsonl", "a") as held:
        import fcntl
        fcntl.flock(held, fcntl.LOCK_EX)
        busy = migrate_in(folder, check=1)
    assert busy.stderr == "cod: migrate: out/manifest.jsonl: another migration is using this manifest\n"


def test_usage_errors(tmp_path):
    for args, message in [((), "give the output folder with -d OUT"), (("-d", "x"), "no input given"),
                          (("in", "-d", "x", "-j", "0"), "-j takes a number from 1 to 1024"),
                          (("--warc", "a.warc", "-d", "x"), "--warc writes one WARC: give -o OUT, not -d")]:
        done = run("migrate", *args, cwd=tmp_path)
        assert done.returncode == 2 and message in done.stderr, (args, done.stderr)
    assert run("migrate", "--help", check=0).stdout.startswith("usage: cod migrate")


def test_python_and_a_dask_cluster_give_the_same_manifest(tmp_path, collection):
    reference = workplace(tmp_path, collection, "reference")
    migrate_in(reference, check=1)
    expected = (reference / "out" / "manifest.jsonl").read_bytes()
    from quorvane import migrate
    here = workplace(tmp_path, collection, "python")
    os.chdir(here)
    summary = migrate.migrate(["in"], "out", jobs=2)
    assert (here / "out" / "manifest.jsonl").read_bytes() == expected
    assert summary.files == 500 and summary.failed == sum(e["status"] == "failed" for e in entries(reference))
    pytest.importorskip("distributed")
    from dask.distributed import Client, LocalCluster
    cluster_run = workplace(tmp_path, collection, "cluster")
    os.chdir(cluster_run)
    with LocalCluster(n_workers=4, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        summary = migrate.migrate(["in"], "out", client=client)
    assert (cluster_run / "out" / "manifest.jsonl").read_bytes() == expected
    assert summary.converted == sum(e["status"] != "failed" for e in entries(reference))


def b32_sha256(data):
    return "sha256:" + base64.b32encode(hashlib.sha256(data).digest()).decode()


@pytest.mark.parametrize("compress", [True, False])
def test_warc_responses_get_conversion_records(tmp_path, compress):
    page = (b"<HTML><BODY><EMBED SRC=\"pic.cod\" WIDTH=50 HEIGHT=40>"
            b"<IMG SRC=\"photo\"></BODY></HTML>")
    pictures = {"http://example.com/pic.cod": (SAMPLES / "coffee-2.4.cod").read_bytes(),
                "http://example.com/photo": (SAMPLES / "page-grey-2.4.cod").read_bytes()}
    damaged = (SAMPLES / "astronaut-2.5.cod").read_bytes()[:40]
    records, ids = [], {}
    info, _ = warc_files.record("warcinfo", "", b"software: test\r\n", "application/warc-fields")
    records.append(info)
    for uri, body, content_type, chunked in [
            ("http://example.com/", page, "text/html", False),
            ("http://example.com/pic.cod", pictures["http://example.com/pic.cod"], "image/zyn-cod; version=2.5", True),
            ("http://example.com/photo", pictures["http://example.com/photo"], "application/octet-stream", False),
            ("http://example.com/broken.cod", damaged, "image/zyn-cod", False)]:
        request, _ = warc_files.record("request", uri, b"GET / HTTP/1.0\r\n\r\n", "application/http; msgtype=request")
        response, ids[uri] = warc_files.record("response", uri, warc_files.http_response(body, content_type, chunked=chunked),
                                               "application/http; msgtype=response")
        records += [request, response]
    name = "site.warc" + (".gz" if compress else "")
    warc_files.write(tmp_path / name, records, compress)
    out = "converted.warc" + (".gz" if compress else "")
    env = dict(os.environ, SOURCE_DATE_EPOCH="946684800")
    done = subprocess.run([COD, "migrate", "--warc", name, "-o", out], cwd=tmp_path, capture_output=True, text=True,
                          env=env)
    assert done.returncode == 1, done.stderr  # the damaged response
    assert done.stdout.startswith("cod migrate: 3 COD responses: 2 converted (0 truncated), 1 failed;")
    original = warc_files.units(tmp_path / name)
    written = warc_files.units(tmp_path / out)
    # Every original unit, unchanged and in order, with a conversion record after each converted response.
    stored = [unit for unit, _ in written]
    position = 0
    for unit, _ in original:
        position = stored.index(unit, position) + 1
    conversions = [warc_files.parse(plain) for _, plain in written if b"WARC-Type: conversion" in plain]
    assert len(conversions) == 2 and len(written) == len(original) + 2
    for fields, block in conversions:
        uri = fields["warc-target-uri"]
        assert fields["warc-refers-to"] == ids[uri]
        assert fields["content-type"] == "image/png"
        assert fields["warc-payload-digest"] == fields["warc-block-digest"] == b32_sha256(block)
        assert fields["warc-date"] == "2000-01-01T00:00:00Z"
        source = tmp_path / "payload.cod"
        source.write_bytes(pictures[uri])
        assert picture_of(block) == decoded(source)
    lines = [json.loads(line) for line in (tmp_path / (out + ".manifest.jsonl")).read_text().splitlines()]
    assert [(e["target_uri"], e["status"]) for e in lines] == sorted(
        [("http://example.com/pic.cod", "converted"), ("http://example.com/photo", "converted"),
         ("http://example.com/broken.cod", "failed")], key=lambda pair: ids[pair[0]])
    by_uri = {e["target_uri"]: e for e in lines}
    for uri, payload in pictures.items():
        entry = by_uri[uri]
        assert entry["record_id"] == ids[uri] and entry["source"] == name and entry["output"] == out
        assert entry["sha256"] == sha256(payload)
        conversion = [f for f, _ in conversions if f["warc-target-uri"] == uri][0]
        assert entry["conversion_record_id"] == conversion["warc-record-id"]
    # The same run again gives the same bytes; an existing output is not replaced.
    again = subprocess.run([COD, "migrate", "--warc", name, "-o", out], cwd=tmp_path, capture_output=True, text=True)
    assert again.returncode == 1 and "exists; it is not replaced" in again.stderr
    (tmp_path / "second").mkdir()
    subprocess.run([COD, "migrate", "--warc", "../" + name, "-o", out], cwd=tmp_path / "second", env=env,
                   capture_output=True)
    assert (tmp_path / "second" / out).read_bytes() == (tmp_path / out).read_bytes()


def recognition_table():
    """(tag bytes, accepted) of tests/data/recognition.tsv."""
    rows = []
    for line in (PICTURES / "recognition.tsv").read_text().splitlines():
        if not line or line.startswith("#") or line.startswith("tag\t"):
            continue
        tag, verdict = line.split("\t")[:2]
        rows.append((tag.encode("latin-1").decode("unicode_escape").encode("latin-1"), verdict == "accept"))
    return rows


def test_python_finds_cod_files_by_the_recognition_rule():
    from quorvane import migrate
    rows = recognition_table()
    assert len(rows) > 10
    for tag, accepted in rows:
        assert migrate.looks_like_cod(tag) == accepted, tag


def test_info_json_gives_what_a_collection_records(tmp_path):
    sample = (SAMPLES / "chelsea-odd-2.5.cod").read_bytes()
    grey = (SAMPLES / "page-grey-2.4.cod").read_bytes()
    cases = [("whole.cod", sample, dict(version="2.5", revision="a", colour="colour", width=451, height=300,
                                        complete=True)),
             ("letter.cod", sample[:6] + b"q" + sample[7:], dict(revision="q", complete=True)),
             ("byte.cod", sample[:6] + b"\xe9" + sample[7:], dict(revision="0xe9", versionTag="ZYN2.5\\u00e9Z")),
             ("grey.cod", grey, dict(version="2.4", colour="grey", levels=5, complete=True)),
             ("cut-data.cod", grey[:len(grey) * 9 // 10], dict(complete=False,
                                                                 reason="truncated: the coded data ends before the planes do")),
             ("cut-sections.cod", sample[:9000], dict(complete=False, width=451,
                                                      reason="plane section starts outside the file"))]
    for name, data, expected in cases:
        (tmp_path / name).write_bytes(data)
        done = run("info", "--json", tmp_path / name)
        assert done.returncode == 0, (name, done.stderr)
        text = done.stdout
        if "\\u00e9" in expected.get("versionTag", ""):
            assert '"versionTag":"ZYN2.5\\u00e9Z"' in text
            expected = dict(expected)
            del expected["versionTag"]
        fields = json.loads(text)
        for key, value in expected.items():
            assert fields[key] == value, (name, key, fields)
        assert fields["fileSize"] == len(data) and "codedBitsPerPixel" in fields
        assert ("reason" in fields) == (not fields["complete"])
    (tmp_path / "text.cod").write_text("hello\n")
    refused = run("info", "--json", tmp_path / "text.cod")
    assert refused.returncode == 1 and refused.stdout == ""
