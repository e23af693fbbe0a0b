"""The command on a gallery in a server's database: what it promises when processes and servers are killed.

VELDAN_SOAK_SECONDS lets the test of many processes at once run longer than its five seconds.
"""

import base64
import json
import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest
from servers import Servers

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../bench/gallery"))
import make_gallery  # noqa: E402

VELDAN = os.environ["VELDAN_COMMAND"]
TAGS = {"bare": b"VD_V5.0", "masked": b"VD_V5.4"}


def veldan(*arguments, expect=0):
    done = subprocess.run([VELDAN, *map(str, arguments)], capture_output=True, text=True, check=False, timeout=300)
    assert done.returncode == expect, done.stdout + done.stderr
    return done.stdout


def write_photos(folder, names, seed):
    """A folder for each person, with a pair of templates in place of a photo."""
    random = np.random.default_rng(seed)
    templates = {kind: make_gallery.templates(random, TAGS[kind], len(names)) for kind in TAGS}
    for i, name in enumerate(names):
        os.makedirs(folder / name)
        for kind, rows in templates.items():
            (folder / name / f"{kind}.tpl").write_bytes(rows[i].tobytes())


def persons(location):
    return {person["name"] for person in json.loads(veldan("gallery", "list", "--gallery", location, "--json"))["persons"]}


@pytest.fixture(scope="module", name="servers")
def fixture_servers():
    with Servers(1, os.environ["VELDAN_EXTENSION"]) as servers:
        yield servers


@pytest.fixture(name="gallery")
def fixture_gallery(servers, request):
    name = request.node.name.lower()
    servers.psql(f"CREATE DATABASE {name}")
    veldan("gallery", "init", servers.url(database=name))
    return servers.url(database=name)


class Enroller(threading.Thread):
    """veldan enroll of a folder, with what it acknowledged so far."""

    def __init__(self, gallery, folder):
        super().__init__()
        self.acknowledged = []
        self.process = subprocess.Popen(["stdbuf", "-oL", VELDAN, "enroll", "--gallery", gallery, folder],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.errors = ""
        self.reader = threading.Thread(target=self.read_errors)
        self.reader.start()
        self.start()

    def read_errors(self):
        self.errors = self.process.stderr.read()

    def run(self):
        for line in self.process.stdout:
            if " enrolled (" in line:
                self.acknowledged.append(line.split(":")[0])
        self.process.wait()
        self.reader.join()


def test_primary_killed_in_the_middle_of_enrolments(servers, gallery, tmp_path):
    names = [f"person {i}" for i in range(1500)]
    write_photos(tmp_path, names, seed=1)
    enroller = Enroller(gallery, tmp_path)
    for _ in range(4):
        before = len(enroller.acknowledged)
        while len(enroller.acknowledged) < before + 50 and enroller.is_alive():
            time.sleep(0.01)
        assert enroller.is_alive(), "too fast to be interrupted"
        servers.stop(1, signal.SIGKILL)
        acknowledged = set(enroller.acknowledged)
        time.sleep(0.2)
        servers.start(1)
        assert acknowledged <= persons(gallery)
    enroller.join()
    assert enroller.process.returncode == 0, enroller.errors
    assert "trying again" in enroller.errors
    assert sorted(enroller.acknowledged) == sorted(names)
    assert persons(gallery) == set(names)


def test_many_at_once(gallery, tmp_path):
    seconds = float(os.environ.get("VELDAN_SOAK_SECONDS", "5"))
    write_photos(tmp_path / "known", [f"known {i}" for i in range(20)], seed=2)
    veldan("enroll", "--gallery", gallery, tmp_path / "known")
    end = time.monotonic() + seconds
    failures, counts, enrolled = [], [0] * 12, set()

    def identify(worker):
        probe = tmp_path / "known" / f"known {worker}" / "bare.tpl"
        while time.monotonic() < end:
            done = subprocess.run([VELDAN, "identify", "--gallery", gallery, "--json", probe], capture_output=True, text=True,
                                  check=False)
            if done.returncode or json.loads(done.stdout)["photos"][0]["faces"][0]["name"] != f"known {worker}":
                failures.append(done.stdout + done.stderr)
            counts[worker] += 1

    def enrol(worker):
        while time.monotonic() < end:
            names = [f"worker {worker} person {counts[worker]}-{i}" for i in range(20)]
            folder = tmp_path / f"{worker}-{counts[worker]}"
            write_photos(folder, names, seed=worker * 1000 + counts[worker])
            done = subprocess.run([VELDAN, "enroll", "--gallery", gallery, folder], capture_output=True, text=True, check=False)
            if done.returncode:
                failures.append(done.stdout + done.stderr)
            enrolled.update(names)
            counts[worker] += 1

    threads = [threading.Thread(target=identify if i < 10 else enrol, args=(i,)) for i in range(12)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print(f"{sum(counts[:10])} identifications, {len(enrolled)} persons enrolled")
    assert not failures
    assert min(counts) > 0
    assert enrolled <= persons(gallery)


def test_copy_is_taken_up_again(gallery, tmp_path):
    file, back = tmp_path / "from.db", tmp_path / "back.db"
    subprocess.run([sys.executable, make_gallery.__file__, VELDAN, str(file), "20000"], check=True)
    copying = subprocess.Popen([VELDAN, "gallery", "copy", str(file), gallery])
    while copying.poll() is None and len(persons(gallery)) < 2000:
        time.sleep(0.02)
    copying.kill()
    assert copying.wait() == -signal.SIGKILL
    assert 2000 <= len(persons(gallery)) < 20000
    summary = json.loads(veldan("gallery", "copy", file, gallery, "--json"))["summary"]
    assert summary["copied"] + summary["unchanged"] == 20000 and summary["unchanged"] >= 2000
    veldan("gallery", "copy", gallery, back)
    assert veldan("gallery", "export", "--gallery", back, "-") == veldan("gallery", "export", "--gallery", file, "-")


def test_matrix_holds_the_features(gallery, tmp_path):
    write_photos(tmp_path / "photos", [f"person {i}" for i in range(7)], seed=3)
    veldan("enroll", "--gallery", gallery, tmp_path / "photos")
    exported = json.loads(veldan("gallery", "export", "--gallery", gallery, "-"))
    whole = {photo["digest"]: (person["name"], photo) for person in exported["persons"] for photo in person["photos"]}
    for kind in TAGS:
        veldan("gallery", "export", "--gallery", gallery, "--format", "npy", "--kind", kind, tmp_path / f"{kind}.npy")
        matrix = np.load(tmp_path / f"{kind}.npy")
        rows = [json.loads(line) for line in (tmp_path / f"{kind}.jsonl").read_text().splitlines()]
        assert matrix.shape == (7, 128) and matrix.dtype == np.float32 and len(rows) == 7
        for feature, row in zip(matrix, rows):
            name, photo = whole[row["digest"]]
            assert row["name"] == name
            assert base64.b64decode(photo[kind])[8:] == feature.tobytes()


def test_answers_are_those_of_the_file(gallery, tmp_path):
    file = tmp_path / "people.db"
    subprocess.run([sys.executable, make_gallery.__file__, VELDAN, str(file), "500"], check=True)
    veldan("gallery", "copy", file, gallery)
    photos = os.path.join(os.path.dirname(__file__), "../../examples/photos")
    answers = []
    for location in (file, gallery):
        faces = json.loads(veldan("identify", "--gallery", location, "-r", photos, "--top", "1000000", "--jobs", "2", "--json"))
        answers.append([photo.get("faces") for photo in faces["photos"]])
    assert answers[0] == answers[1]
    assert any(answers[0])


def test_passwords_are_not_shown():
    for location in ("postgresql://ada:Sesame@127.0.0.1:1/people", "service=x password=Sesame",
                     "postgresql://ada:Ses%zzame@127.0.0.1/people", "postgresql://127.0.0.1:1/people?password=Sesame"):
        done = subprocess.run([VELDAN, "gallery", "list", "--json", "--gallery", location], capture_output=True, text=True,
                              check=False)
        assert done.returncode in (2, 10)
        assert "Ses" not in done.stdout + done.stderr
