"""Fixtures of the package's tests: the samples, and cod decode's pictures as the reference."""
import os
import pathlib
import subprocess

import pytest
from PIL import Image

SAMPLES = pathlib.Path(os.environ.get("QUORVANE_SAMPLES", pathlib.Path(__file__).parents[2] / "samples"))
COD = os.environ.get("QUORVANE_COD", "cod")


def sample_paths():
    paths = sorted(SAMPLES.glob("*.cod"))
    assert paths, "no samples in %s" % SAMPLES
    return paths


@pytest.fixture
def cod_decode(tmp_path):
    """cod decode's picture of a file as a Pillow image (extra arguments passed on)."""
    def run(path, *options):
        out = tmp_path / "reference.png"
        subprocess.run([COD, "decode", str(path), "-o", str(out), *options], check=True, capture_output=True)
        with Image.open(out) as picture:
            picture.load()
            # A grey image is written grey, any other as RGB or palette indices.
            return picture.convert("L" if picture.mode == "L" else "RGB")
    return run
