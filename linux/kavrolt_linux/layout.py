"""Where the installed command's parts are, and where a run's prefix holds the programs."""

from pathlib import Path

# The package is installed as <prefix>/lib/kavrolt/python/kavrolt_linux, beside the programs.
LIBDIR = Path(__file__).resolve().parent.parent.parent
PROGRAM_FOLDER = "kavrolt"  # C:\kavrolt in the prefix
RELAY_FOLDER = "kavrolt-relay"
