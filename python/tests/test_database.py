"""camwarn.build and camwarn.info against the command line."""

import json
import subprocess

import pytest

import camwarn
from conftest import DATA, PARIS_CAMERAS, needs_osm, run_cli

LIECHTENSTEIN = DATA / "osm" / "liechtenstein-2015-07-27.osm.pbf"


def test_build_writes_the_cli_bytes(paris_db, tmp_path):
    out = tmp_path / "paris.db"
    result = camwarn.build(PARIS_CAMERAS, out, stamp="PARI", seed=1)
    assert out.read_bytes() == open(paris_db, "rb").read()
    assert result["cameras"] == 20 and result["seed"] == 1 and result["warnings"] == []


@pytest.mark.parametrize("options, kwargs", [
    (["--bbox", "2.3,48.85,2.5,48.95"], {"bbox": (2.3, 48.85, 2.5, 48.95)}),
    (["--stamp", "hex:00ff10aa", "--masks", "3"], {"stamp": b"\x00\xff\x10\xaa", "masks": 3}),
    (["--columns", "lon=lon,lat=lat,speed=speed_limit", "--default-kind", "red_light"],
     {"columns": {"lon": "lon", "lat": "lat", "speed": "speed_limit"}, "default_kind": "red_light"}),
    (["--columns", "lon=1,lat=2,kind=3", "--kind-map", "speed=section", "--kind-map", "red_light=mobile"],
     {"columns": "lon=1,lat=2,kind=3", "kind_map": {"speed": "section", "red_light": "mobile"}}),
])
def test_build_options_as_the_cli(cli, tmp_path, options, kwargs):
    run_cli(cli, "build", PARIS_CAMERAS, "-o", tmp_path / "cli.db", "--seed", "7", "-q", *options)
    camwarn.build([PARIS_CAMERAS], tmp_path / "py.db", seed=7, **kwargs)
    assert (tmp_path / "py.db").read_bytes() == (tmp_path / "cli.db").read_bytes()


@needs_osm
def test_build_from_openstreetmap(cli, tmp_path):
    result = camwarn.build(LIECHTENSTEIN, tmp_path / "li.db", seed=1, osm_direction="travel")
    run_cli(cli, "build", LIECHTENSTEIN, "-o", tmp_path / "cli.db", "--seed", "1", "-q", "--osm-direction", "travel")
    assert (tmp_path / "li.db").read_bytes() == (tmp_path / "cli.db").read_bytes()
    assert result["cameras"] == 9 and result["warnings"]  # an enforcement relation without a device


def test_build_errors(tmp_path):
    out = tmp_path / "kept.db"
    out.write_bytes(b"old")
    with pytest.raises(camwarn.InputError, match="missing.csv"):
        camwarn.build(tmp_path / "missing.csv", out)
    with pytest.raises(camwarn.InputError, match="no cameras in the input inside the box"):
        camwarn.build(PARIS_CAMERAS, out, bbox=(0, 0, 1, 1))
    with pytest.raises(ValueError, match="--stamp"):
        camwarn.build(PARIS_CAMERAS, out, stamp="TOOLONG")
    with pytest.raises(ValueError, match="--osm-direction"):
        camwarn.build(PARIS_CAMERAS, out, osm_direction="sideways")
    with pytest.raises(ValueError, match="--masks"):
        camwarn.build(PARIS_CAMERAS, out, masks=256)
    with pytest.raises(ValueError, match="seed -1"):
        camwarn.build(PARIS_CAMERAS, out, seed=-1)
    with pytest.raises(TypeError, match="unknown option"):
        camwarn.build(PARIS_CAMERAS, out, colour="red")
    assert out.read_bytes() == b"old"


def info_cli(cli, db):
    done = subprocess.run([cli, "info", "--json", str(db)], capture_output=True, text=True)
    return json.loads(done.stdout), done.returncode


def test_info_as_the_cli(cli, paris_db, tmp_path):
    expected, code = info_cli(cli, paris_db)
    assert code == 0 and camwarn.info(paris_db) == expected
    flipped = tmp_path / "flipped.db"
    data = bytearray(open(paris_db, "rb").read())
    data[-1] ^= 0x40
    flipped.write_bytes(bytes(data))
    expected, code = info_cli(cli, flipped)
    assert code == 1 and camwarn.info(flipped) == expected
    assert expected["conforming"] is False and expected["problems"]
    with pytest.raises(camwarn.DatabaseError, match="nowhere.db"):
        camwarn.info(tmp_path / "nowhere.db")


def test_info_takes_its_turn_on_the_engine(paris_db):
    # info has the engine verify the file: it must not close an open Engine.
    with camwarn.Engine(paris_db) as engine:
        with pytest.raises(RuntimeError, match="already in use"):
            camwarn.info(paris_db)
        assert engine.verify()
    assert camwarn.info(paris_db)["verify"] is True
