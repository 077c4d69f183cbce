#!/usr/bin/env python3
"""Reads Home Assistant MQTT discovery configs as Home Assistant would.

Usage: ha_config_check.py CONFIGS STATE
CONFIGS holds one "topic<TAB>payload" line per retained config, STATE the
retained state record. Every config must parse as JSON and name what a
sensor entity needs; each one's value template is rendered against the
state record. Prints one line per entity:
  object|name|device_class|unit|value|device name|model|sw_version
and exits 1 with the reason on the first config that fails.
"""
import json
import re
import sys

NEEDED = ["name", "unique_id", "state_topic", "value_template", "unit_of_measurement",
          "state_class", "availability_topic", "device"]
DEVICE_NEEDED = ["identifiers", "name", "model", "sw_version"]


def render(template, state):
    """The value Home Assistant's template gives for this state record."""
    step = re.fullmatch(r"\{% if value_json\.step == (\d+) %\}\{\{ value_json\.(\w+) \}\}"
                        r"\{% else %\}\{\{ this\.state \}\}\{% endif %\}", template)
    if step:
        if state.get("step") != int(step.group(1)):
            return "kept"
        member = step.group(2)
    else:
        plain = re.fullmatch(r"\{\{ value_json\.(\w+) \}\}", template)
        if not plain:
            raise ValueError("template not understood: " + template)
        member = plain.group(1)
    if member not in state:
        raise ValueError("the state has no member " + member)
    return "None" if state[member] is None else repr(state[member])


def main():
    configs_path, state_path = sys.argv[1], sys.argv[2]
    with open(state_path, encoding="utf-8") as f:
        state = json.load(f)
    unique_ids = set()
    for line in open(configs_path, encoding="utf-8").read().splitlines():
        topic, payload = line.split("\t", 1)
        config = json.loads(payload)
        missing = [k for k in NEEDED if k not in config]
        if missing:
            sys.exit(f"{topic}: no {missing}")
        device = config["device"]
        missing = [k for k in DEVICE_NEEDED if k not in device]
        if missing or "manufacturer" in device:
            sys.exit(f"{topic}: device block {device}")
        if config["state_class"] != "measurement":
            sys.exit(f"{topic}: state_class {config['state_class']}")
        if config["unique_id"] in unique_ids:
            sys.exit(f"{topic}: unique_id {config['unique_id']} twice")
        unique_ids.add(config["unique_id"])
        parts = topic.split("/")
        if len(parts) != 5 or parts[1] != "sensor" or parts[4] != "config":
            sys.exit(f"{topic}: not PREFIX/sensor/NODE/OBJECT/config")
        if not all(re.fullmatch(r"[A-Za-z0-9_-]+", p) for p in parts[2:4]):
            sys.exit(f"{topic}: node or object id Home Assistant refuses")
        print("|".join([parts[3], config["name"], config.get("device_class", "-"),
                        config["unit_of_measurement"], render(config["value_template"], state),
                        device["name"], device["model"], device["sw_version"]]))


if __name__ == "__main__":
    main()
