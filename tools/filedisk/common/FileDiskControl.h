/* The control device of filedisk.sys: its names, control codes and the record
   of one mounted drive. Shared by the driver (C) and the control tool (C++). */
#ifndef FILEDISK_CONTROL_H
#define FILEDISK_CONTROL_H

#include <stddef.h>

#define FILEDISK_DEVICE_NAME   L"\\Device\\FileDiskControl"
/* \??\ rather than \DosDevices\: Wine knows only the former, Windows both. */
#define FILEDISK_LINK_NAME     L"\\??\\FileDiskControl"
#define FILEDISK_USER_NAME     L"\\\\.\\FileDiskControl"

#define FILEDISK_DEVICE_TYPE   0x8000u
#define FILEDISK_CTL(function) \
    ((FILEDISK_DEVICE_TYPE << 16) | (0u /* any access */ << 14) | ((function) << 2) | 0u /* buffered */)

/* in: FILEDISK_ENTRY. Fails with "object name collision" when the drive has an entry. */
#define IOCTL_FILEDISK_ADD     FILEDISK_CTL(0x800u)
/* in: FILEDISK_DRIVE, out: FILEDISK_ENTRY. Fails with "object name not found". */
#define IOCTL_FILEDISK_QUERY   FILEDISK_CTL(0x801u)
/* in: FILEDISK_DRIVE. Fails with "object name not found". */
#define IOCTL_FILEDISK_REMOVE  FILEDISK_CTL(0x802u)

/* Characters, terminating zero included, of each text in an entry. */
#define FILEDISK_TEXT_CHARS    1024

typedef struct FILEDISK_DRIVE {
    wchar_t Letter;                 /* 'A'..'Z' */
    wchar_t Reserved;
} FILEDISK_DRIVE;

typedef struct FILEDISK_ENTRY {
    wchar_t Letter;                 /* 'A'..'Z' */
    unsigned short DeviceNumber;
    /* The image file as the user named it, made absolute. */
    wchar_t ImagePath[FILEDISK_TEXT_CHARS];
    /* What the attaching side needs to find its work again at unmount
       (under Wine: the unix mount point that serves the image's tree). */
    wchar_t Helper[FILEDISK_TEXT_CHARS];
} FILEDISK_ENTRY;

#endif
