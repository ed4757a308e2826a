#!/usr/bin/python3
"""Prints the fields of a run's report (--report) that a run through the kernel must share
with the same run in process, one "name=value" line each; "device" is left out, as it is
the node there and "emulated" here. Usage: report_fields.py REPORT"""
import json
import sys

FIELDS = [
    ("outcome",),
    ("exit_status",),
    ("revision_after",),
    ("failure", "stage"),
    ("failure", "step_text"),
    ("failure", "command", "name"),
    ("failure", "command", "cdb"),
    ("failure", "command", "end"),
    ("failure", "command", "answer"),
    ("failure", "command", "delivery"),
    ("failure", "leave_sent"),
    ("failure", "leave_completed"),
    ("failure", "leave_delivery"),
    ("failure", "drive_state"),
]


def main(path):
    try:
        with open(path, encoding="utf-8") as f:
            report = json.load(f)
    except (OSError, ValueError) as e:
        print(f"report=unreadable ({e.__class__.__name__})")
        return 1
    for field in FIELDS:
        value = report
        for key in field:
            value = value.get(key) if isinstance(value, dict) else None
        print(f"{'.'.join(field)}={json.dumps(value)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
