#!/usr/bin/env python3
"""Frees the places of dead JACK servers in JACK's registry (/dev/shm/jack-shm-registry).

The registry has room for eight servers. A server that was killed keeps its place for good, and once
eight places are taken no server starts ("Too many servers already active"): the tests, which start a
server each, would then fail for what other programs left behind. A place whose process is gone is
freed here; the places of live servers are left as they are.
"""

import mmap
import os
import struct

REGISTRY = "/dev/shm/jack-shm-registry"
MAGIC = 0x4A41434B  # "JACK"
SERVERS = 8
# the header: magic, protocol (and padding), type, size, header length, entry length; then the servers,
# each a pid and a name of up to 256 bytes with its null, padded to 264 bytes
FIRST_SERVER = 24
SERVER_BYTES = 264


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def main():
    try:
        fd = os.open(REGISTRY, os.O_RDWR)
    except OSError:
        return 0  # no registry, or not ours: nothing to free
    try:
        size = os.fstat(fd).st_size
        if size < FIRST_SERVER + SERVERS * SERVER_BYTES:
            return 0
        with mmap.mmap(fd, FIRST_SERVER + SERVERS * SERVER_BYTES) as registry:
            if struct.unpack_from("<I", registry, 0)[0] != MAGIC:
                return 0
            hdr_len = struct.unpack_from("<I", registry, 16)[0]
            if hdr_len != FIRST_SERVER + SERVERS * SERVER_BYTES:
                return 0  # a layout this does not know
            for k in range(SERVERS):
                at = FIRST_SERVER + k * SERVER_BYTES
                pid = struct.unpack_from("<i", registry, at)[0]
                if pid > 0 and not alive(pid):
                    struct.pack_into("<i", registry, at, 0)
                    registry[at + 4] = 0
    finally:
        os.close(fd)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
