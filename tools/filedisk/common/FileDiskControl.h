/* The control device of filedisk.sys: its names, control codes and the record
   of one mounted drive. Shared by the driver (C) and the control tool (C++). */
#ifndef FILEDISK_CONTROL_H
#define FILEDISK_CONTROL_H

#include <stddef.h>

#define FILEDISK_DEVICE_NAME L"\\Device\\FileDiskControl"
/* \??\ rather than \DosDevices\: Wine knows only the former, Windows both. */
#define FILEDISK_LINK_NAME L"\\??\\FileDiskControl"
#define FILEDISK_USER_NAME L"\\\\.\\FileDiskControl"

#define FILEDISK_DEVICE_TYPE 0x8000u
#define FILEDISK_CTL(function) \
    ((FILEDISK_DEVICE_TYPE << 16) | (0u /* any access */ << 14) | ((function) << 2) | 0u /* buffered */)

/* in: FILEDISK_ENTRY. Fails with "object name collision" when the drive has an entry. */
#define IOCTL_FILEDISK_ADD FILEDISK_CTL(0x800u)
/* in: FILEDISK_DRIVE, out: FILEDISK_ENTRY. Fails with "object name not found". */
#define IOCTL_FILEDISK_QUERY FILEDISK_CTL(0x801u)
/* in: FILEDISK_DRIVE. Fails with "object name not found". Removes the
   drive's CD-ROM device too, and closes its image. */
#define IOCTL_FILEDISK_REMOVE FILEDISK_CTL(0x802u)
/* in: FILEDISK_IMAGE. Opens the image of the drive's entry and makes the
   drive's CD-ROM device. Fails with "object name not found" when the drive
   has no entry, "object name collision" when it has a device already. */
#define IOCTL_FILEDISK_OPEN_IMAGE FILEDISK_CTL(0x803u)
/* out: FILEDISK_LETTERS, the drives with an entry: one request for the whole
   table, where a query of each letter costs a round trip to the driver. */
#define IOCTL_FILEDISK_LETTERS FILEDISK_CTL(0x804u)

/* The CD-ROM device of a drive: the prefix followed by the drive's letter
   (\Device\FileDiskCdE, \\.\FileDiskCdE). */
#define FILEDISK_CD_DEVICE_PREFIX L"\\Device\\FileDiskCd"
#define FILEDISK_CD_LINK_PREFIX   L"\\??\\FileDiskCd"
#define FILEDISK_CD_USER_PREFIX   L"\\\\.\\FileDiskCd"
#define FILEDISK_SECTOR_SIZE      2048u

/* Characters, terminating zero included, of each text in an entry. */
#define FILEDISK_TEXT_CHARS 1024

typedef struct FILEDISK_DRIVE {
    wchar_t Letter; /* 'A'..'Z' */
    wchar_t Reserved;
} FILEDISK_DRIVE;

typedef struct FILEDISK_ENTRY {
    wchar_t Letter; /* 'A'..'Z' */
    unsigned short DeviceNumber;
    /* The image file as the user named it, made absolute. */
    wchar_t ImagePath[FILEDISK_TEXT_CHARS];
    /* What the attaching side needs to find its work again at unmount
       (under Wine: the unix mount point that serves the image's tree). */
    wchar_t Helper[FILEDISK_TEXT_CHARS];
} FILEDISK_ENTRY;

typedef struct FILEDISK_LETTERS {
    unsigned int Mask; /* bit 0: A:, bit 25: Z: */
} FILEDISK_LETTERS;

typedef struct FILEDISK_IMAGE {
    wchar_t Letter; /* 'A'..'Z', a drive with an entry */
    wchar_t Reserved;
    /* The image file's native name (\??\C:\...), opened read-only. */
    wchar_t NtPath[FILEDISK_TEXT_CHARS];
} FILEDISK_IMAGE;

#endif
