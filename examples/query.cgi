#!/usr/bin/env python3
# Echoes the query string; saved on Windows with CR LF line ends.
import os

print("Content-Type: text/plain")
print()
print("Query:", os.environ.get("QUERY_STRING", ""))
