"""The quorvane package: info, decode, errors, threads and memory, and the Pillow plugin, against
cod decode's pictures of the samples."""
import io
import json
import subprocess
import threading
import warnings

import pytest
from PIL import Image, ImageChops, ImageFile

import quorvane
from conftest import COD, sample_paths

SAMPLES = sample_paths()
IDS = [path.name for path in SAMPLES]


def cod_info(path):
    return json.loads(subprocess.run([COD, "info", "--json", str(path)], check=True, capture_output=True).stdout)


def image_of(width, height, mode, pixels):
    return Image.frombytes(mode, (width, height), pixels)


def assert_same(got, want):
    assert got.size == want.size and got.mode == want.mode
    assert ImageChops.difference(got, want).getbbox() is None


def cut(data, at):
    return data[:at]


def with_field(data, at, value):
    data = bytearray(data)
    data[at:at + 2] = value.to_bytes(2, "little", signed=True)
    return bytes(data)


@pytest.mark.parametrize("path", SAMPLES, ids=IDS)
def test_info_reads_the_header(path):
    data = path.read_bytes()
    got = quorvane.info(data)
    want = cod_info(path)
    assert (got.width, got.height, got.levels, got.version) == (want["width"], want["height"], want["levels"],
                                                                 want["version"])
    assert (got.padded_width, got.padded_height) == (want["paddedWidth"], want["paddedHeight"])
    assert got.mode == ("L" if want["colourType"] == 61 else "RGB")
    assert got.complete and got.reason is None
    # The first bytes are enough for the size; the rest is reported as incomplete.
    head = quorvane.info(memoryview(data)[:64])
    assert (head.width, head.height, head.complete) == (got.width, got.height, False)
    assert head.reason


# decode against cod decode: each option and reduced size (2^levels is each sample's smallest).
DECODES = [
    ({}, []),
    ({"palette": True}, ["--palette"]),
    ({"palette": True, "dither": False}, ["--palette", "--no-dither"]),
    ({"scale": 2}, ["--scale", "1/2"]),
    ({"scale": 8}, ["--scale", "1/8"]),
    ({"scale": 32}, ["--scale", "1/32"]),
    ({"scale": 4, "palette": True}, ["--scale", "1/4", "--palette"]),
]


@pytest.mark.parametrize("options,cod_options", DECODES, ids=[" ".join(c) or "default" for _, c in DECODES])
@pytest.mark.parametrize("path", SAMPLES, ids=IDS)
def test_decode_gives_cod_decodes_pixels(path, options, cod_options, cod_decode):
    width, height, mode, pixels = quorvane.decode(path.read_bytes(), **options)
    header = quorvane.info(path.read_bytes())
    scale = options.get("scale", 1)
    assert (width, height) == (-(-header.width // scale), -(-header.height // scale))
    assert mode == header.mode and len(pixels) == width * height * len(mode)
    assert_same(image_of(width, height, mode, pixels), cod_decode(path, *cod_options))


def damaged_files():
    data = (SAMPLES[0]).read_bytes()
    levels_at = 36 if data[5:6] != b"3" else 30
    return [
        ("empty", b"", quorvane.Status.TRUNCATED),
        ("a PNG", b"\x89PNG\r\n\x1a\n" + bytes(64), quorvane.Status.NOT_COD),
        ("the tag alone", data[:8], quorvane.Status.TRUNCATED),
        ("cut in the header", cut(data, 30), quorvane.Status.TRUNCATED),
        ("version 2.6", b"ZYN2.6aZ" + data[8:], quorvane.Status.UNSUPPORTED_VERSION),
        ("zero width", with_field(data, 16, 0), quorvane.Status.BAD_HEADER),
        ("eleven levels", with_field(data, levels_at, 11), quorvane.Status.BAD_HEADER),
    ]


@pytest.mark.parametrize("name,data,code", damaged_files(), ids=[d[0] for d in damaged_files()])
def test_errors_carry_the_librarys_code_and_message(name, data, code):
    with pytest.raises(quorvane.Error) as raised:
        quorvane.decode(data)
    assert raised.value.code == code
    assert isinstance(raised.value, OSError) and str(raised.value) == raised.value.message != ""
    if code != quorvane.Status.TRUNCATED or len(data) < 20:
        with pytest.raises(quorvane.Error):
            quorvane.info(data)
    if quorvane.pillow_plugin._accept(data[:16]):
        # Pillow takes the file by its tag and reports the library's fault.
        with pytest.raises(quorvane.Error) as raised:
            Image.open(io.BytesIO(data)).load()
        assert raised.value.code == code
    else:
        with pytest.raises(OSError):
            Image.open(io.BytesIO(data)).load()


def test_a_cut_file_decodes_with_a_warning():
    data = SAMPLES[0].read_bytes()
    shortened = data[:len(data) - 64]
    with pytest.warns(quorvane.TruncatedWarning):
        width, height, _, _ = quorvane.decode(shortened)
    assert (width, height) == quorvane.info(data)[:2]
    # Pillow's rule for cut files: an error unless LOAD_TRUNCATED_IMAGES is set.
    with pytest.raises(quorvane.Error) as raised:
        Image.open(io.BytesIO(shortened)).load()
    assert raised.value.code == quorvane.Status.TRUNCATED
    ImageFile.LOAD_TRUNCATED_IMAGES = True
    try:
        Image.open(io.BytesIO(shortened)).load()
    finally:
        ImageFile.LOAD_TRUNCATED_IMAGES = False


@pytest.mark.parametrize("scale", [0, 3, -2, 64, 1.0])
def test_scales_that_are_not_levels_are_refused(scale):
    with pytest.raises(ValueError):
        quorvane.decode(SAMPLES[0].read_bytes(), scale=scale)


@pytest.mark.parametrize("path", SAMPLES, ids=IDS)
def test_pillow_opens_from_the_header_and_loads_cod_decodes_pixels(path, cod_decode, tmp_path):
    header = quorvane.info(path.read_bytes())
    with Image.open(path) as image:
        assert (image.format, image.size, image.mode) == ("COD", (header.width, header.height), header.mode)
        assert image.info["version"] == header.version
        assert image.get_format_mimetype() == "image/zyn-cod"
        image.load()
        want = cod_decode(path)
        assert_same(image, want)
        assert_same(image.convert("RGB"), want.convert("RGB"))
        # Saved as PNG, the same pixels.
        image.save(tmp_path / "saved.png")
    with Image.open(tmp_path / "saved.png") as saved:
        assert_same(saved.convert(want.mode), want)
    # From a file object too, and only the header is read when opening.
    stream = io.BytesIO(path.read_bytes())
    image = Image.open(stream)
    assert stream.tell() <= 4096 and image.size == (header.width, header.height)


# draft(): the requested size -> the reduced size, per sample (512 x 512, 5 levels).
DRAFTS = [((512, 512), (512, 512)), ((256, 256), (256, 256)), ((255, 200), (256, 256)), ((100, 100), (128, 128)),
          ((16, 16), (16, 16)), ((1, 1), (16, 16)), ((600, 600), (512, 512))]


@pytest.mark.parametrize("requested,reduced", DRAFTS, ids=[str(r) for r, _ in DRAFTS])
def test_draft_gives_the_pyramids_reduced_sizes(requested, reduced, cod_decode):
    path = next(p for p in SAMPLES if p.name.startswith("astronaut-2.5"))
    with Image.open(path) as image:
        mode, box = image.draft("RGB", requested)
        assert mode == "RGB" and image.size == reduced
        assert box == (0, 0, 512 * reduced[0] / 512, 512 * reduced[1] / 512)
        image.load()
        want = cod_decode(path, "--scale", "1/%d" % (512 // reduced[0]))
        assert_same(image, want)


def test_draft_of_an_odd_size_and_grey(cod_decode):
    path = next(p for p in SAMPLES if p.name.startswith("chelsea-odd"))
    with Image.open(path) as image:
        mode, box = image.draft("L", (100, 60))
        # 451 x 300 at 1/4: 113 x 75, of which the picture fills 112.75 x 75.
        assert (mode, image.size, box) == ("L", (113, 75), (0, 0, 451 / 4, 300 / 4))
        image.load()
        reference = cod_decode(path, "--scale", "1/4").convert("L")
        # The library's weights (299, 587, 114 per 1000) against Pillow's: at most 1 apart.
        assert ImageChops.difference(image, reference).getextrema()[1] <= 1
    with Image.open(path) as image:
        image.thumbnail((64, 64))
        assert image.size == (64, 43)


def test_pillow_does_not_take_other_files_for_cod(tmp_path):
    png = tmp_path / "picture.cod"
    Image.new("RGB", (5, 3), (1, 2, 3)).save(png, format="PNG")
    with Image.open(png) as image:
        assert image.format == "PNG"


def test_decodes_on_several_threads_give_the_same_pixels():
    files = [path.read_bytes() for path in SAMPLES]
    want = [quorvane.decode(data, palette=n % 2 == 1) for n, data in enumerate(files)]
    want_plain = [quorvane.decode(data)[3] for data in files]
    got, failures = [], []

    def work(worker):
        try:
            for round_ in range(3):
                n = (worker + round_) % len(files)
                got.append((n, quorvane.decode(files[n], palette=n % 2 == 1)))
                with Image.open(io.BytesIO(files[n])) as image:
                    got.append((n, image.tobytes()))
        except Exception as error:  # reported below, on the main thread
            failures.append(error)

    threads = [threading.Thread(target=work, args=(worker,)) for worker in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not failures and len(got) == 48
    for n, result in got:
        assert result == (want_plain[n] if isinstance(result, bytes) else want[n])


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4096


def test_many_decodes_leave_no_memory_behind():
    data = min((path.read_bytes() for path in SAMPLES), key=len)
    for _ in range(20):
        quorvane.decode(data)
        Image.open(io.BytesIO(data)).load()
    before = resident_bytes()
    for _ in range(300):
        quorvane.decode(data, palette=True)
        with warnings.catch_warnings():
            Image.open(io.BytesIO(data)).load()
    # A leak of one picture (or one decoder's planes) per decode would be tens of megabytes here.
    assert resident_bytes() - before < 8 * 1024 * 1024


def test_version_is_the_librarys():
    assert quorvane.__version__ == "%d.%d.%d" % quorvane.library_version()


def test_decode_into_the_callers_buffer_without_a_copy(cod_decode):
    numpy = pytest.importorskip("numpy")
    import tracemalloc
    for path in (p for p in SAMPLES if "chelsea" in p.name or "page" in p.name):
        data = path.read_bytes()
        want = cod_decode(path)
        shape = quorvane.output_shape(data)
        assert shape == ((want.height, want.width, 3) if want.mode == "RGB" else (want.height, want.width))
        array = numpy.zeros(shape, numpy.uint8)
        tracemalloc.start()
        got = quorvane.decode(data, out=array)
        peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
        assert got[:3] == (want.width, want.height, want.mode) and got[3] is array
        assert array.tobytes() == want.tobytes()
        # The picture went straight into the array: Python allocated nothing of its size.
        assert peak < array.nbytes // 4, peak
        # Any writable buffer; a reduced size into a larger one.
        small = quorvane.output_shape(data, scale=4)
        buffer = bytearray(array.nbytes)
        quorvane.decode(data, scale=4, out=buffer)
        assert bytes(buffer[:numpy.prod(small)]) == cod_decode(path, "--scale", "1/4").tobytes()


@pytest.mark.parametrize("out,error", [
    (bytearray(10), ValueError),       # smaller than the picture
    (bytes(10 ** 6), TypeError),       # read-only
    (memoryview(bytearray(2 * 10 ** 6))[::2], ValueError),  # not contiguous
], ids=["too small", "read-only", "strided"])
def test_decode_refuses_an_unfit_buffer(out, error):
    with pytest.raises(error):
        quorvane.decode(SAMPLES[0].read_bytes(), out=out)
