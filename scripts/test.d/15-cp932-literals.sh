#!/usr/bin/env bash
# The build step that encodes the texts in CP932, on its own tricky cases.
source "$(dirname "$0")/../prelude.sh"
python3 cmake/cp932_literals_test.py
