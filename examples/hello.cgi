#!/bin/sh
# Already converted: every line ends with LF, and converting it changes nothing.
echo "Content-Type: text/plain"
echo
echo "Hello from a Unix script"
