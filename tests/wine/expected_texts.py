"""Texts kavrolt shows, exactly as the user must see them."""

USAGE = (
    "This utility is used to extract the contents of an ISO image to a directory on your hard drive\r\n"
    "\r\n"
    "Usage:  kavrolt <source.iso> <destination folder> <drive letter to use>\r\n"
    "\r\n"
    "If * is specified as the drive letter then the next available drive letter will be used\r\n"
    "If * is specified as the destination folder then the directory where it's running from will be used\r\n"
    'If the path/filename for the source iso image contains spaces then it must be encapsulated in '
    '"double qoutes"\r\n'
    'If the path/filename for the destination folder contains spaces then it must be encapsulated in '
    '"double qoutes"\r\n'
    "\r\n"
    "kavrolt /?  ---  displays this help message"
)
