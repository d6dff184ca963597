"""run_orca.py PREFS_DIR DEBUG_FILE: Orca, as /usr/bin/orca starts it, with its preferences in
PREFS_DIR and its full debug output in DEBUG_FILE, but without its "one Orca for each user"
check: that check (pgrep for a process named orca) would make this one refuse to start beside
a user's Orca or another test's, and the launcher's --replace would kill theirs."""

import sys


from orca import debug  # noqa: E402

debug.debugLevel = debug.LEVEL_ALL
debug.eventDebugLevel = debug.LEVEL_OFF
debug.debugFile = open(sys.argv[2], "w", buffering=1)

from orca import orca  # noqa: E402

manager = orca.getSettingsManager()
manager.activate(sys.argv[1], {})
sys.path.insert(0, manager.getPrefsDir())
sys.exit(orca.main())
