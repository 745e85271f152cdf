"""Fixtures of the Wine tests: `bins` (the Windows build output) and `wine`
(one test's own Wine prefix, wineserver and UI driver). See winebed.py."""

import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

import winebed  # noqa: E402


@pytest.fixture(scope="session")
def bins() -> Path:
    path = Path(os.environ.get("KAVROLT_WIN_BUILD", winebed.REPO / "build" / "win")).resolve()
    for name in ("kavrolt.exe", "uidriver.exe"):
        if not (path / name).is_file():
            pytest.fail(f"{path / name} is missing: build the Windows build first (scripts/build.sh)")
    return path


@pytest.fixture(scope="session")
def winebed_(bins):
    bed = winebed.WineBed(bins)
    yield bed
    bed.close()


@pytest.fixture
def wine(winebed_, request):
    session = winebed_.session(request.node.name)
    yield session
    session.close()


@pytest.fixture
def wine64(winebed_, request):
    """As `wine`, in a 64-bit prefix (a 64-bit Windows, where kavrolt runs under WOW64)."""
    session = winebed_.session(request.node.name, "win64")
    yield session
    session.close()


@pytest.fixture(scope="session")
def sample(tmp_path_factory):
    """The sample image of sample_image.py, made once a session; tests copy it, none changes it."""
    from sample_image import make_sample_image
    return make_sample_image(tmp_path_factory.mktemp("sample"))
