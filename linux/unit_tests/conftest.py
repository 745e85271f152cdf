import sys
from pathlib import Path

# The package is imported from the source tree, as the installed launcher imports it.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
