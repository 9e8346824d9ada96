#!/usr/bin/env python3
"""Reads a Standard MIDI File with mido and prints it as JSON: the file type, the ticks per quarter
note, and per track every message with its absolute tick. The MIDI tests use it as a reader that
shares no code with the program."""

import json
import sys

import mido


def dump(path):
    midi = mido.MidiFile(path)
    tracks = []
    for track in midi.tracks:
        tick = 0
        events = []
        for message in track:
            tick += message.time
            event = message.dict()
            event["tick"] = tick
            del event["time"]
            if not message.is_meta:
                event["status"] = message.bytes()[0]
            events.append(event)
        tracks.append(events)
    return {"type": midi.type, "ticks_per_beat": midi.ticks_per_beat, "tracks": tracks}


if __name__ == "__main__":
    json.dump(dump(sys.argv[1]), sys.stdout)
