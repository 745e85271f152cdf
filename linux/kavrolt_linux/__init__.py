"""The kavrolt command for Linux: runs kavrolt.exe under Wine with Linux paths."""
