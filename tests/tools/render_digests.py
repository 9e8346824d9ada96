#!/usr/bin/env python3
"""Nothing a user hears changes by accident: a few renders of the factory rhythms, kits, a preset's
step pattern and the bare engine's hits, at three rates, compared byte for byte (SHA-256 of the whole
WAV file) with the digests stored below. A change of sound that is meant stores new digests in the
same commit and says so.

    render_digests.py ZELTO_RENDER            check every case
    render_digests.py ZELTO_RENDER --print    print the digests of this build, for the table
"""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PRESET = os.path.join(HERE, "..", "..", "fuzz", "corpus", "preset_file_fuzzer", "preset.zeltopreset")

# name, arguments, SHA-256 of the file
CASES = [
    ("Rock1 Factory Zelto 48k", ["--style", "Rock1", "--kit", "Factory Zelto", "--bars", "2", "--rate", "48000"], "459ffab2f8cec378fc562de993b5c85d6c17cbd900e7a9869837e59e03fab2d6"),
    ("Bossa over Disco1 B, Bossa Night 44.1k", ["--style", "Bossa", "--style2", "Disco1", "--variation", "B",
                                                 "--kit", "Bossa Night", "--bars", "2", "--rate", "44100"], "e1f191e0bfff825e27bb2f6bb800fc36ed263fca5c3f9562e0c31f44eb204295"),
    ("Swing Tape Disco 96k", ["--style", "Swing", "--kit", "Tape Disco", "--bpm", "97", "--rate", "96000"], "1fcba3ef71c74f768ba44717dc3c53d4b05eb0ae6cdb8602a695f5ed8e22dc07"),
    ("preset's step pattern, Iron Rhythm 48k", ["--preset", PRESET, "--kit", "Iron Rhythm", "--bars", "2",
                                                "--rate", "48000"], "246dd923af2c3732a28b56f7adada12fc791195fc5ae0fab00bffb3eff37bb64"),
    ("preset's step pattern, Dry Room 44.1k", ["--preset", PRESET, "--kit", "Dry Room", "--bars", "1"], "287d4eb8f3f26a5e9a172a01b0e47f953acc07491bc280b61f0b5f344715d8c0"),
    ("every voice once on the bare engine", ["--set", "bd_decay=100", "--set", "dly_time=1/16"], "5edc1b5be37146d9bbb136b22ecc1a5698cf28b79e18c8b9f8ed6da23c313d04"),
]


def render(tool, args, folder):
    out = os.path.join(folder, "take.wav")
    done = subprocess.run([tool] + args + ["-o", out], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    if done.returncode != 0:
        raise RuntimeError(f"zelto-render {' '.join(args)} failed:\n{done.stdout.decode(errors='replace')}")
    with open(out, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    os.remove(out)
    return digest


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    tool, printing = sys.argv[1], "--print" in sys.argv[2:]
    folder = tempfile.mkdtemp(prefix="zelto-digests-")
    failed = 0
    try:
        for name, args, stored in CASES:
            digest = render(tool, args, folder)
            if printing:
                print(f"{name}: {digest}")
            elif digest == stored:
                print(f"PASS  {name}")
            else:
                print(f"FAIL  {name}: the render's digest is {digest}, stored {stored or '(none)'}")
                failed += 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
