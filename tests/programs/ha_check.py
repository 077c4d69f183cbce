#!/usr/bin/env python3
"""Holds what a run published against Home Assistant's rules for MQTT discovery.

Usage: ha_check.py CAPTURE

CAPTURE holds the messages a subscriber to every topic received, in order,
one "topic<TAB>retained<TAB>payload" line each (retained 1 or 0). A capture
taken from before a run is what a Home Assistant running all along sees; one
of the retained messages alone is what it sees right after a restart.

Each config is checked as Home Assistant's MQTT integration reads it: only
known keys, the required ones present, no deprecated key, a unit its device
class takes, enum options, expire_after, a device and an origin block, and
one device block, origin and availability for every config of one node.
Each state message is then rendered through the value template of every
entity configured on its topic at that moment, as the integration does: a
numeric entity must get a number (an empty result is ignored and None
makes it unknown; any other text is the error Home Assistant logs), an enum
one of its options, a binary sensor its payload_on or payload_off.

Prints one line per entity at the end,
  component/object|name|device_class|unit|state_class|category|enabled|state|available
and one "FAULT: ..." line per fault; exits 1 when there is one.
"""
import json
import math
import re
import sys

COMMON_KEYS = {
    "state_topic", "value_template", "unique_id", "name", "default_entity_id", "device_class",
    "expire_after", "force_update", "entity_category", "enabled_by_default", "icon",
    "availability_topic", "availability", "availability_mode", "payload_available",
    "payload_not_available", "json_attributes_topic", "json_attributes_template", "qos",
    "encoding", "device", "origin", "platform",
}
KNOWN_KEYS = {
    "sensor": COMMON_KEYS | {"state_class", "unit_of_measurement", "suggested_display_precision",
                             "options"},
    "binary_sensor": COMMON_KEYS | {"payload_on", "payload_off"},
}
DEPRECATED_KEYS = {"object_id"}
DEVICE_KEYS = {"identifiers", "name", "model", "sw_version", "hw_version", "serial_number",
               "manufacturer", "connections", "suggested_area", "via_device"}
ORIGIN_KEYS = {"name", "sw_version", "support_url"}
PRESSURE_UNITS = {"Pa", "hPa", "kPa", "mbar", "bar", "cbar", "mmHg", "inHg", "inH2O", "psi"}
SENSOR_UNITS = {
    "temperature": {"°C", "°F", "K"},
    "humidity": {"%"},
    "pressure": PRESSURE_UNITS,
    "atmospheric_pressure": PRESSURE_UNITS,
    "absolute_humidity": {"g/m³", "mg/m³"},
}
BINARY_CLASSES = {"problem", "connectivity"}
STATE_CLASSES = {"measurement", "total", "total_increasing", "measurement_angle"}
CATEGORIES = {"diagnostic", "config"}
TEMPLATE = re.compile(r"\{\{ value_json\.([A-Za-z_][A-Za-z0-9_]*) \}\}")
TOPIC = re.compile(r"([^/]+(?:/[^/]+)*)/(sensor|binary_sensor)/([A-Za-z0-9_-]+)/([A-Za-z0-9_-]+)/config")

faults = []


def fault(text):
    faults.append(text)


def check_config(topic, component, config):
    """The faults Home Assistant finds in one config, or would log for it."""
    for key in config:
        if key in DEPRECATED_KEYS:
            fault(f"{topic}: deprecated key {key}")
        elif key not in KNOWN_KEYS[component]:
            fault(f"{topic}: unknown key {key} (Home Assistant drops it)")
    for key in ("state_topic", "unique_id", "device", "origin", "expire_after"):
        if key not in config:
            fault(f"{topic}: no {key}")
    expire = config.get("expire_after")
    if expire is not None and (not isinstance(expire, int) or expire < 60):
        fault(f"{topic}: expire_after {expire!r}, not whole seconds of at least 60")
    device_class = config.get("device_class")
    unit = config.get("unit_of_measurement")
    if component == "binary_sensor":
        if device_class is not None and device_class not in BINARY_CLASSES:
            fault(f"{topic}: binary sensor device class {device_class}")
    elif device_class == "enum":
        options = config.get("options")
        if not isinstance(options, list) or not options:
            fault(f"{topic}: an enum without options")
        for key in ("unit_of_measurement", "state_class", "suggested_display_precision"):
            if key in config:
                fault(f"{topic}: an enum with {key}")
    elif device_class is not None:
        if device_class not in SENSOR_UNITS:
            fault(f"{topic}: device class {device_class} unknown here")
        elif unit not in SENSOR_UNITS[device_class]:
            fault(f"{topic}: unit {unit!r} is not one of device class {device_class}")
    if "options" in config and device_class != "enum":
        fault(f"{topic}: options without device class enum")
    state_class = config.get("state_class")
    if state_class is not None and state_class not in STATE_CLASSES:
        fault(f"{topic}: state_class {state_class}")
    category = config.get("entity_category")
    if category is not None and category not in CATEGORIES:
        fault(f"{topic}: entity_category {category}")
    precision = config.get("suggested_display_precision")
    if precision is not None and (not isinstance(precision, int) or precision < 0):
        fault(f"{topic}: suggested_display_precision {precision!r}")
    entity_id = config.get("default_entity_id")
    if entity_id is not None and not re.fullmatch(component + r"\.[a-z0-9_]+", entity_id):
        fault(f"{topic}: default_entity_id {entity_id} is not {component}.<lower-case id>")
    device = config.get("device", {})
    if not isinstance(device.get("identifiers"), list) or not device.get("identifiers"):
        fault(f"{topic}: device without identifiers")
    for key in device:
        if key not in DEVICE_KEYS:
            fault(f"{topic}: unknown device key {key}")
    if "manufacturer" in device:
        fault(f"{topic}: the device names a manufacturer")
    origin = config.get("origin", {})
    if "name" not in origin:
        fault(f"{topic}: origin without name")
    for key in origin:
        if key not in ORIGIN_KEYS:
            fault(f"{topic}: unknown origin key {key}")
    if "value_template" in config and not TEMPLATE.fullmatch(config["value_template"]):
        fault(f"{topic}: value template {config['value_template']!r} is more than value_json.MEMBER")


def numeric(component, config):
    return component == "sensor" and config.get("device_class") != "enum" and any(
        k in config for k in ("device_class", "state_class", "unit_of_measurement",
                              "suggested_display_precision"))


def rendered(config, payload, where):
    """What the value template makes of a payload: text, or None for a fault."""
    template = config.get("value_template")
    if template is None:
        return payload
    match = TEMPLATE.fullmatch(template)
    if not match:
        return None
    try:
        value_json = json.loads(payload)
    except ValueError:
        fault(f"{where}: payload is not JSON: {payload[:60]!r}")
        return None
    member = match.group(1)
    if not isinstance(value_json, dict) or member not in value_json:
        fault(f"{where}: the payload has no member {member} (the template renders nothing)")
        return None
    value = value_json[member]
    if value is None:
        return "None"
    if isinstance(value, bool):
        return str(value)
    return str(value) if not isinstance(value, str) else value


class Entity:
    def __init__(self, topic, component, config):
        self.topic = topic
        self.component = component
        self.config = config
        self.state = "unknown"

    def take(self, payload, where):
        """A state message on the entity's topic, as Home Assistant takes it."""
        config = self.config
        text = rendered(config, payload, where)
        if text is None:
            return
        if numeric(self.component, config):
            if text == "":
                return
            if text == "None":
                self.state = "unknown"
                return
            try:
                number = float(text)
            except ValueError:
                number = math.nan
            if not math.isfinite(number):
                fault(f"{where}: {config.get('name')} has the non-numeric value {text!r}")
                return
            self.state = text
        elif self.component == "binary_sensor":
            on, off = config.get("payload_on", "ON"), config.get("payload_off", "OFF")
            if text not in (on, off):
                fault(f"{where}: {config.get('name')}: no matching payload for {text!r}")
                return
            self.state = "on" if text == on else "off"
        elif config.get("device_class") == "enum":
            if text not in config.get("options", []):
                fault(f"{where}: {config.get('name')}: {text!r} is not among the options")
                return
            self.state = text
        else:
            self.state = text


def check_nodes(entities):
    """One device block, origin and availability per node; unique ids used once."""
    by_node = {}
    for e in entities.values():
        node = TOPIC.fullmatch(e.topic).group(3)
        by_node.setdefault(node, []).append(e)
    unique_ids = {}
    for node, group in by_node.items():
        for key in ("device", "origin", "availability_topic", "payload_available",
                    "payload_not_available"):
            shown = {json.dumps(e.config.get(key), sort_keys=True) for e in group}
            if len(shown) > 1:
                fault(f"node {node}: configs differ in {key}: {sorted(shown)}")
        # A unique id taken is refused; an entity id taken gets a suffix.
        for e in group:
            value = e.config.get("unique_id")
            if value is not None and value in unique_ids:
                fault(f"{e.topic}: unique_id {value} also in {unique_ids[value]}")
            unique_ids[value] = e.topic
    identifiers = {}
    for node, group in by_node.items():
        for ident in group[0].config.get("device", {}).get("identifiers", []):
            if ident in identifiers and identifiers[ident] != node:
                fault(f"nodes {identifiers[ident]} and {node} share the device {ident}")
            identifiers[ident] = node


def main():
    entities = {}
    last_on = {}
    for number, line in enumerate(open(sys.argv[1], encoding="utf-8").read().splitlines(), 1):
        topic, _retained, payload = line.split("\t", 2)
        where = f"message {number} on {topic}"
        config_topic = TOPIC.fullmatch(topic)
        if config_topic:
            entities.pop(topic, None)
            if payload == "":
                continue
            try:
                config = json.loads(payload)
            except ValueError:
                fault(f"{topic}: config is not JSON")
                continue
            component = config_topic.group(2)
            check_config(topic, component, config)
            entity = Entity(topic, component, config)
            entities[topic] = entity
            # Subscribing, the entity gets the retained state of its topic.
            state = last_on.get(config.get("state_topic"))
            if state:
                entity.take(state, where + " (retained state at subscription)")
            continue
        last_on[topic] = payload
        for entity in entities.values():
            if entity.config.get("state_topic") == topic and payload != "":
                entity.take(payload, where)
    check_nodes(entities)
    # The measurements before the diagnostics, each in the order they came:
    # when a diagnostic config goes out beside the first records is timing.
    shown = sorted(entities.items(),
                   key=lambda item: item[1].config.get("entity_category") == "diagnostic")
    for topic, e in shown:
        c = e.config
        available = last_on.get(c.get("availability_topic"), "") == c.get("payload_available",
                                                                              "online")
        parts = TOPIC.fullmatch(topic)
        print("|".join([f"{parts.group(2)}/{parts.group(4)}", c.get("name", "-"),
                        c.get("device_class", "-"), c.get("unit_of_measurement", "-"),
                        c.get("state_class", "-"), c.get("entity_category", "-"),
                        "disabled" if c.get("enabled_by_default") is False else "enabled",
                        e.state, "available" if available else "unavailable"]))
    for f in faults:
        print("FAULT: " + f)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
