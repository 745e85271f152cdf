/* The CD-ROM device of a mounted drive: a read-only, removable-media device
   whose 2048-byte sectors are those of the image file. It answers what a
   CD file system and the mount manager ask of a CD-ROM drive. */
#include "driver.h"

#include <ntdddisk.h>
#include <ntddcdrm.h>
#include <ntddstor.h>
#include <ddk/mountdev.h>

#include "../common/FileDiskControl.h"

/* Size of each name buffer in characters, terminating zero included. */
#define NAME_CHARS 40
/* The geometry a CD-ROM drive reports; only the sector size is real. */
#define TRACKS_PER_CYLINDER 64
#define SECTORS_PER_TRACK 32
/* Frames before LBA 0 in MSF addresses. */
#define MSF_LEAD_IN 150

/* The state of one drive, kept in its device extension. CdCreate fills it in; afterwards Image is
   the only field describing the drive that changes, when CdDelete closes it under Lock. The three
   names point into the buffers beside them, so the structure must not be copied elsewhere. */
typedef struct CD_EXTENSION {
    KMUTEX Lock;  /* held while the image is read or closed */
    HANDLE Image; /* NULL once the drive is removed */
    /* Counted once, when the image is opened. The reported sizes and the limit for reads are
       computed from it. */
    ULONGLONG Sectors;
    USHORT DeviceNumber;
    UNICODE_STRING Name;
    UNICODE_STRING Link;
    UNICODE_STRING SuggestedLink;
    wchar_t NameBuffer[NAME_CHARS];
    wchar_t LinkBuffer[NAME_CHARS];
    wchar_t SuggestedLinkBuffer[NAME_CHARS];
} CD_EXTENSION;

/* Joins prefix, letter and suffix in buffer, which must hold NAME_CHARS characters and live as
   long as name is used. The loop limits keep room for the letter and the terminating zero, so a
   text that is too long is cut. \Device\FileDiskCd with E gives 19 characters and a Length of 38
   bytes. */
static void MakeName(UNICODE_STRING *name, wchar_t *buffer, const wchar_t *prefix, wchar_t letter,
                     const wchar_t *suffix)
{
    USHORT n = 0;
    while (*prefix && n < NAME_CHARS - 3)
        buffer[n++] = *prefix++;
    buffer[n++] = letter;
    while (*suffix && n < NAME_CHARS - 1)
        buffer[n++] = *suffix++;
    buffer[n] = 0;
    name->Buffer = buffer;
    name->Length = (USHORT)(n * sizeof(wchar_t));
    name->MaximumLength = (USHORT)(NAME_CHARS * sizeof(wchar_t));
}

/* On success the caller owns the handle in image; on failure nothing is left open. */
static NTSTATUS OpenImage(const wchar_t *ntImagePath, HANDLE *image, ULONGLONG *sectors)
{
    UNICODE_STRING path;
    OBJECT_ATTRIBUTES attributes;
    IO_STATUS_BLOCK io;
    FILE_STANDARD_INFORMATION info;
    NTSTATUS status;

    RtlInitUnicodeString(&path, ntImagePath);
    /* A kernel handle serves reads from any process; the access check is the
       caller's, so nobody reads through us what they could not read. */
    InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE | OBJ_FORCE_ACCESS_CHECK,
                               NULL, NULL);
    /* Sharing for reading only keeps others from opening the image for writing while it is
       mounted, so the sector count stays true. Synchronous I/O makes ZwReadFile return only when
       the data is there, and ReadNow relies on that. */
    status = ZwCreateFile(image, GENERIC_READ | SYNCHRONIZE, &attributes, &io, NULL, FILE_ATTRIBUTE_NORMAL,
                          FILE_SHARE_READ, FILE_OPEN,
                          FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_RANDOM_ACCESS, NULL, 0);
    if (!NT_SUCCESS(status))
        return status;
    status = ZwQueryInformationFile(*image, &io, &info, sizeof info, FileStandardInformation);
    /* A file of fewer than 2048 bytes would give a device with no sectors at all. */
    if (NT_SUCCESS(status) && info.EndOfFile.QuadPart < FILEDISK_SECTOR_SIZE)
        status = STATUS_UNRECOGNIZED_MEDIA;
    if (!NT_SUCCESS(status)) {
        ZwClose(*image);
        *image = NULL;
        return status;
    }
    /* A piece of a sector at the end is no sector. */
    *sectors = (ULONGLONG)info.EndOfFile.QuadPart / FILEDISK_SECTOR_SIZE;
    return STATUS_SUCCESS;
}

/* Opens the image first, so that a bad path or a refused access fails before a device exists. It
   has to run in the context of the caller whose access is to be checked. Each later failure undoes
   the steps before it; on success the device owns the image handle until CdDelete. */
NTSTATUS CdCreate(PDRIVER_OBJECT driver, wchar_t letter, USHORT deviceNumber, const wchar_t *ntImagePath,
                  PDEVICE_OBJECT *device)
{
    HANDLE image;
    ULONGLONG sectors;
    UNICODE_STRING name;
    wchar_t nameBuffer[NAME_CHARS];
    CD_EXTENSION *ext;
    NTSTATUS status;

    status = OpenImage(ntImagePath, &image, &sectors);
    if (!NT_SUCCESS(status))
        return status;

    /* The extension does not exist before IoCreateDevice, so the name is built on the stack here
       and once more in the extension below. */
    MakeName(&name, nameBuffer, FILEDISK_CD_DEVICE_PREFIX, letter, L"");
    status = IoCreateDevice(driver, sizeof(CD_EXTENSION), &name, FILE_DEVICE_CD_ROM,
                            FILE_REMOVABLE_MEDIA | FILE_READ_ONLY_DEVICE | FILE_DEVICE_SECURE_OPEN, FALSE, device);
    if (!NT_SUCCESS(status)) {
        ZwClose(image);
        return status;
    }
    ext = (*device)->DeviceExtension;
    RtlZeroMemory(ext, sizeof *ext);
    KeInitializeMutex(&ext->Lock, 0);
    ext->Image = image;
    ext->Sectors = sectors;
    ext->DeviceNumber = deviceNumber;
    MakeName(&ext->Name, ext->NameBuffer, FILEDISK_CD_DEVICE_PREFIX, letter, L"");
    MakeName(&ext->Link, ext->LinkBuffer, FILEDISK_CD_LINK_PREFIX, letter, L"");
    /* This link is not created here. It is only handed to the mount manager when that asks for a
       suggestion (\DosDevices\E:). */
    MakeName(&ext->SuggestedLink, ext->SuggestedLinkBuffer, L"\\DosDevices\\", letter, L":");

    status = IoCreateSymbolicLink(&ext->Link, &ext->Name);
    if (!NT_SUCCESS(status)) {
        ZwClose(image);
        IoDeleteDevice(*device);
        *device = NULL;
        return status;
    }
    (*device)->Flags |= DO_DIRECT_IO;
    (*device)->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

/* Taking the lock waits for a read in progress. Clearing Image under it makes reads still queued,
   and later requests on open handles, find no media. IoDeleteDevice puts off freeing the device
   while references to it remain, so those late requests can still use the extension. Call it once
   for a device, at PASSIVE_LEVEL. */
void CdDelete(PDEVICE_OBJECT device)
{
    CD_EXTENSION *ext = device->DeviceExtension;
    KeWaitForSingleObject(&ext->Lock, Executive, KernelMode, FALSE, NULL);
    ZwClose(ext->Image);
    ext->Image = NULL;
    KeReleaseMutex(&ext->Lock, FALSE);
    IoDeleteSymbolicLink(&ext->Link);
    IoDeleteDevice(device);
}

/* The device asks for direct I/O, so a read from the I/O manager brings an MDL; mapping it into
   system space gives an address that also works in the worker thread. The result is null when the
   mapping fails, which ReadNow reports as insufficient resources. */
static void *ReadBuffer(PDEVICE_OBJECT device, PIRP irp)
{
    if (irp->MdlAddress != NULL)
        return MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority);
    if (device->Flags & DO_BUFFERED_IO)
        return irp->AssociatedIrp.SystemBuffer;
    return irp->UserBuffer;
}

/* Whole sectors only. A read that starts past the last sector fails with
   "end of file"; one that runs past it gives the sectors up to the end.
   Completes the request. */
static void ReadNow(PDEVICE_OBJECT device, PIRP irp)
{
    CD_EXTENSION *ext = device->DeviceExtension;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    LARGE_INTEGER offset = stack->Parameters.Read.ByteOffset;
    ULONG length = stack->Parameters.Read.Length;
    ULONGLONG size;
    IO_STATUS_BLOCK io;
    NTSTATUS status;
    void *buffer;

    /* A negative offset has to be refused here, because the casts to unsigned below would turn it
       into a huge one. */
    if (offset.QuadPart < 0 || offset.QuadPart % FILEDISK_SECTOR_SIZE != 0 || length % FILEDISK_SECTOR_SIZE != 0) {
        Complete(irp, STATUS_INVALID_PARAMETER, 0);
        return;
    }
    /* Answered before the buffer is looked up, since a read of no bytes need not carry an MDL. */
    if (length == 0) {
        Complete(irp, STATUS_SUCCESS, 0);
        return;
    }
    buffer = ReadBuffer(device, irp);
    if (buffer == NULL) {
        Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
        return;
    }

    /* Until the release CdDelete cannot close the image, and the reads of this device run one at a
       time. */
    KeWaitForSingleObject(&ext->Lock, Executive, KernelMode, FALSE, NULL);
    size = ext->Sectors * FILEDISK_SECTOR_SIZE;
    io.Information = 0;
    if (ext->Image == NULL) {
        status = STATUS_NO_MEDIA_IN_DEVICE;
    } else if ((ULONGLONG)offset.QuadPart >= size) {
        status = STATUS_END_OF_FILE;
    } else {
        /* An image of 10 sectors ends at byte 20480, so a read of 8192 bytes at 16384 is cut to
           4096. */
        if ((ULONGLONG)offset.QuadPart + length > size)
            length = (ULONG)(size - (ULONGLONG)offset.QuadPart);
        status = ZwReadFile(ext->Image, NULL, NULL, NULL, &io, buffer, length, &offset, NULL);
    }
    /* Released before the request is completed, so that completion routines of other drivers do
       not run under the lock. */
    KeReleaseMutex(&ext->Lock, FALSE);
    Complete(irp, status, NT_SUCCESS(status) ? io.Information : 0);
}

static VOID NTAPI ReadWorker(PDEVICE_OBJECT device, PVOID context)
{
    PIRP irp = context;
    /* Fetched before ReadNow, which completes the request; after that irp may be gone and must not
       be touched. */
    PIO_WORKITEM item = irp->Tail.Overlay.DriverContext[0];
    ReadNow(device, irp);
    IoFreeWorkItem(item);
}

/* The image is read in a system worker thread: a file system's paging reads
   come above PASSIVE_LEVEL, where ZwReadFile may not be called. */
NTSTATUS CdRead(PDEVICE_OBJECT device, PIRP irp)
{
    PIO_WORKITEM item = IoAllocateWorkItem(device);
    /* No work item means nobody to finish the request later, so it is completed here with the
       error. */
    if (item == NULL)
        return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    /* Carries the work item to ReadWorker, which frees it. */
    irp->Tail.Overlay.DriverContext[0] = item;
    /* Has to come before the queueing: the worker may complete the request before this function
       returns. For the same reason irp is not used after IoQueueWorkItem. */
    IoMarkIrpPending(irp);
    IoQueueWorkItem(item, ReadWorker, DelayedWorkQueue, irp);
    return STATUS_PENDING;
}

/* The answer holds only for the moment of the lock, as the drive may be removed right after.
   ReadNow therefore does not use it but tests Image under the same lock that covers its read. */
static BOOLEAN HasMedia(CD_EXTENSION *ext)
{
    BOOLEAN present;
    KeWaitForSingleObject(&ext->Lock, Executive, KernelMode, FALSE, NULL);
    present = ext->Image != NULL;
    KeReleaseMutex(&ext->Lock, FALSE);
    return present;
}

/* Sends a fixed-size answer whole or not at all. The length check is what bounds the copy into the
   system buffer. */
static NTSTATUS Reply(PIRP irp, ULONG outLength, const void *data, ULONG size)
{
    if (outLength < size)
        return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
    RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, data, size);
    return Complete(irp, STATUS_SUCCESS, size);
}

static void Geometry(const CD_EXTENSION *ext, DISK_GEOMETRY *geometry)
{
    RtlZeroMemory(geometry, sizeof *geometry);
    /* A cylinder is 64 * 32 = 2048 sectors and the division rounds down: 300000 sectors give 146
       cylinders, and the remaining 992 do not show. Callers that need the exact size get it from
       the length and partition replies. */
    geometry->Cylinders.QuadPart = (LONGLONG)(ext->Sectors / (TRACKS_PER_CYLINDER * SECTORS_PER_TRACK));
    geometry->MediaType = RemovableMedia;
    geometry->TracksPerCylinder = TRACKS_PER_CYLINDER;
    geometry->SectorsPerTrack = SECTORS_PER_TRACK;
    geometry->BytesPerSector = FILEDISK_SECTOR_SIZE;
}

/* Writes a sector number either as 0, minute, second, frame with 75 frames to the second, or as
   four bytes, highest first. In MSF form sector 0 is frame 150, thus 0:02:00, and sector 10000 is
   frame 10150, thus 2:15:25. */
static void SetAddress(UCHAR address[4], ULONG lba, BOOLEAN msf)
{
    if (msf) {
        ULONG frames = lba + MSF_LEAD_IN;
        address[0] = 0;
        address[1] = (UCHAR)(frames / (75 * 60));
        address[2] = (UCHAR)(frames / 75 % 60);
        address[3] = (UCHAR)(frames % 75);
    } else {
        address[0] = (UCHAR)(lba >> 24);
        address[1] = (UCHAR)(lba >> 16);
        address[2] = (UCHAR)(lba >> 8);
        address[3] = (UCHAR)lba;
    }
}

static void SetTrack(TRACK_DATA *track, UCHAR number, ULONG lba, BOOLEAN msf)
{
    /* The entry lies in the request's system buffer, so reserved bytes left alone would return
       whatever was there. */
    RtlZeroMemory(track, sizeof *track);
    track->Control = 4; /* data track */
    track->Adr = 1;
    track->TrackNumber = number;
    SetAddress(track->Address, lba, msf);
}

/* One session with one data track from sector 0, then the lead-out. */
static NTSTATUS ReplyToc(PIRP irp, ULONG outLength, const CD_EXTENSION *ext, BOOLEAN msf)
{
    CDROM_TOC *toc = irp->AssociatedIrp.SystemBuffer;
    /* Counts the two entries in use, not the full array that CDROM_TOC declares: 4 + 2 * 8 = 20
       bytes, so a caller with a short buffer is served too. */
    ULONG size = FIELD_OFFSET(CDROM_TOC, TrackData) + 2 * sizeof(TRACK_DATA);
    if (outLength < size)
        return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
    /* The length leaves out its own two bytes and is stored high byte first: 20 - 2 = 18 gives 0
       and 18. */
    toc->Length[0] = (UCHAR)((size - 2) >> 8);
    toc->Length[1] = (UCHAR)(size - 2);
    toc->FirstTrack = 1;
    toc->LastTrack = 1;
    SetTrack(&toc->TrackData[0], 1, 0, msf);
    /* 0xAA is the track number of the lead-out. It starts right after the last sector, which tells
       the reader where the data track ends. */
    SetTrack(&toc->TrackData[1], 0xAA, (ULONG)ext->Sectors, msf);
    return Complete(irp, STATUS_SUCCESS, size);
}

/* The only session is both first and last, so the track reported is the one at sector 0. */
static NTSTATUS ReplySession(PIRP irp, ULONG outLength, BOOLEAN msf)
{
    CDROM_TOC_SESSION_DATA *session = irp->AssociatedIrp.SystemBuffer;
    ULONG size = sizeof(CDROM_TOC_SESSION_DATA);
    if (outLength < size)
        return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
    session->Length[0] = 0;
    session->Length[1] = (UCHAR)(size - 2);
    session->FirstCompleteSession = 1;
    session->LastCompleteSession = 1;
    SetTrack(&session->TrackData[0], 1, 0, msf);
    return Complete(irp, STATUS_SUCCESS, size);
}

static NTSTATUS ReplyTocEx(PIRP irp, ULONG inLength, ULONG outLength, const CD_EXTENSION *ext)
{
    CDROM_READ_TOC_EX request;
    if (inLength < sizeof request)
        return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    /* Copied out first, because the reply is written into the same system buffer the request came
       in. */
    RtlCopyMemory(&request, irp->AssociatedIrp.SystemBuffer, sizeof request);
    switch (request.Format) {
    case CDROM_READ_TOC_EX_FORMAT_TOC:
        return ReplyToc(irp, outLength, ext, request.Msf);
    case CDROM_READ_TOC_EX_FORMAT_SESSION:
        return ReplySession(irp, outLength, request.Msf);
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

/* A counted text: the whole when it fits, otherwise only its length and
   "buffer overflow", so the caller can ask again with room for it. */
static NTSTATUS ReplyCounted(PIRP irp, ULONG outLength, ULONG lengthOffset, const void *data, USHORT bytes)
{
    UCHAR *out = irp->AssociatedIrp.SystemBuffer;
    ULONG header = lengthOffset + sizeof(USHORT);
    /* Asks for room for one character of text as well, as the mount manager's name structures
       declare. A device name of 38 bytes has a header of 2: with fewer than 4 bytes the caller
       gets "too small", with 4 to 39 the length alone, from 40 on the whole. */
    ULONG least = header + sizeof(wchar_t);
    if (outLength < least)
        return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
    /* Also clears what stands in front of the length; in the suggested link reply that is the flag
       UseOnlyIfThereAreOtherLinks, which becomes FALSE. */
    RtlZeroMemory(out, least);
    RtlCopyMemory(out + lengthOffset, &bytes, sizeof bytes);
    /* "Buffer overflow" is a warning and not an error, so the I/O manager still copies these first
       bytes, with the length in them, to the caller. */
    if (outLength < header + bytes)
        return Complete(irp, STATUS_BUFFER_OVERFLOW, least);
    RtlCopyMemory(out + header, data, bytes);
    return Complete(irp, STATUS_SUCCESS, header + bytes);
}

/* Works in two rounds: the first switch takes the codes that do not need the image, HasMedia then
   turns the others away once the drive is removed, and the second switch answers from the sector
   count and fixed values. Every path completes the request and returns the status it was completed
   with, so the caller must not touch irp afterwards. */
NTSTATUS CdDeviceControl(PDEVICE_OBJECT device, PIRP irp)
{
    CD_EXTENSION *ext = device->DeviceExtension;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;

    /* What names the device is answered even when its image is gone, so
       that the mount manager can let go of it. */
    switch (code) {
    case IOCTL_MOUNTDEV_QUERY_DEVICE_NAME:
        return ReplyCounted(irp, outLength, FIELD_OFFSET(MOUNTDEV_NAME, NameLength), ext->Name.Buffer,
                            ext->Name.Length);
    /* The device name doubles as the unique ID, so a drive letter keeps the same ID whichever
       image it holds. */
    case IOCTL_MOUNTDEV_QUERY_UNIQUE_ID:
        return ReplyCounted(irp, outLength, FIELD_OFFSET(MOUNTDEV_UNIQUE_ID, UniqueIdLength), ext->Name.Buffer,
                            ext->Name.Length);
    case IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME:
        return ReplyCounted(irp, outLength, FIELD_OFFSET(MOUNTDEV_SUGGESTED_LINK_NAME, NameLength),
                            ext->SuggestedLink.Buffer, ext->SuggestedLink.Length);
    /* No record of links is kept; the notice is merely acknowledged. */
    case IOCTL_MOUNTDEV_LINK_CREATED:
    case IOCTL_MOUNTDEV_LINK_DELETED:
        return Complete(irp, STATUS_SUCCESS, 0);
    case IOCTL_STORAGE_GET_DEVICE_NUMBER: {
        STORAGE_DEVICE_NUMBER number;
        number.DeviceType = FILE_DEVICE_CD_ROM;
        number.DeviceNumber = ext->DeviceNumber;
        /* Partition number -1 stands for a device that cannot be partitioned. */
        number.PartitionNumber = (ULONG)-1;
        return Reply(irp, outLength, &number, sizeof number);
    }
    case IOCTL_STORAGE_GET_HOTPLUG_INFO: {
        STORAGE_HOTPLUG_INFO hotplug;
        RtlZeroMemory(&hotplug, sizeof hotplug);
        hotplug.Size = sizeof hotplug;
        hotplug.MediaRemovable = TRUE;
        hotplug.DeviceHotplug = TRUE;
        return Reply(irp, outLength, &hotplug, sizeof hotplug);
    }
    /* The wish to lock or release the media is accepted but not recorded, so it does not hold up
       CdDelete. */
    case IOCTL_STORAGE_MEDIA_REMOVAL:
    case IOCTL_DISK_MEDIA_REMOVAL:
    case IOCTL_STORAGE_EJECTION_CONTROL:
        if (inLength < sizeof(PREVENT_MEDIA_REMOVAL))
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        return Complete(irp, STATUS_SUCCESS, 0);
    default:
        break;
    }

    if (!HasMedia(ext))
        return Complete(irp, STATUS_NO_MEDIA_IN_DEVICE, 0);

    switch (code) {
    case IOCTL_DISK_CHECK_VERIFY:
    case IOCTL_STORAGE_CHECK_VERIFY:
    case IOCTL_STORAGE_CHECK_VERIFY2:
    case IOCTL_CDROM_CHECK_VERIFY: {
        /* The media never changes while the device lives. */
        ULONG changes = 0;
        /* The change count is optional: a caller that leaves no room for it still learns that
           media is present. */
        if (outLength >= sizeof changes)
            return Reply(irp, outLength, &changes, sizeof changes);
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    case IOCTL_CDROM_GET_DRIVE_GEOMETRY:
    case IOCTL_DISK_GET_DRIVE_GEOMETRY:
    /* The media type codes return a list of geometries; this reply is a list of one. */
    case IOCTL_DISK_GET_MEDIA_TYPES:
    case IOCTL_STORAGE_GET_MEDIA_TYPES: {
        DISK_GEOMETRY geometry;
        Geometry(ext, &geometry);
        return Reply(irp, outLength, &geometry, sizeof geometry);
    }
    case IOCTL_CDROM_GET_DRIVE_GEOMETRY_EX:
    case IOCTL_DISK_GET_DRIVE_GEOMETRY_EX: {
        DISK_GEOMETRY_EX geometry;
        RtlZeroMemory(&geometry, sizeof geometry);
        Geometry(ext, &geometry.Geometry);
        geometry.DiskSize.QuadPart = (LONGLONG)(ext->Sectors * FILEDISK_SECTOR_SIZE);
        /* Ends before Data, as no partition or detection details follow, so a buffer without room
           for them is enough. */
        return Reply(irp, outLength, &geometry, FIELD_OFFSET(DISK_GEOMETRY_EX, Data));
    }
    case IOCTL_DISK_GET_LENGTH_INFO: {
        GET_LENGTH_INFORMATION length;
        length.Length.QuadPart = (LONGLONG)(ext->Sectors * FILEDISK_SECTOR_SIZE);
        return Reply(irp, outLength, &length, sizeof length);
    }
    /* The whole image is shown as one partition. Its starting offset is 0 because the structure
       was cleared. */
    case IOCTL_DISK_GET_PARTITION_INFO: {
        PARTITION_INFORMATION partition;
        RtlZeroMemory(&partition, sizeof partition);
        partition.PartitionLength.QuadPart = (LONGLONG)(ext->Sectors * FILEDISK_SECTOR_SIZE);
        partition.RecognizedPartition = TRUE;
        return Reply(irp, outLength, &partition, sizeof partition);
    }
    case IOCTL_DISK_GET_PARTITION_INFO_EX: {
        PARTITION_INFORMATION_EX partition;
        RtlZeroMemory(&partition, sizeof partition);
        partition.PartitionStyle = PARTITION_STYLE_MBR;
        partition.PartitionLength.QuadPart = (LONGLONG)(ext->Sectors * FILEDISK_SECTOR_SIZE);
        partition.Mbr.RecognizedPartition = TRUE;
        return Reply(irp, outLength, &partition, sizeof partition);
    }
    /* The error is the answer: success would mean that the media can be written. */
    case IOCTL_DISK_IS_WRITABLE:
        return Complete(irp, STATUS_MEDIA_WRITE_PROTECTED, 0);
    /* This code has no input to choose the address form, so the reply uses MSF; the extended one
       lets the caller choose. */
    case IOCTL_CDROM_READ_TOC:
        return ReplyToc(irp, outLength, ext, TRUE);
    case IOCTL_CDROM_READ_TOC_EX:
        return ReplyTocEx(irp, inLength, outLength, ext);
    case IOCTL_CDROM_GET_LAST_SESSION:
        /* Logical addresses: a CD file system takes the first session's start as is. */
        return ReplySession(irp, outLength, FALSE);
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}
