#!/bin/sh
# Prints the server's date: saved on Windows, so /bin/sh^M is not found.
echo "Content-Type: text/plain"
echo
date -u
