/* filedisk.sys: keeps the table of drives that filedisk.exe has mounted, one
   entry per drive letter, behind the control device \\.\FileDiskControl,
   and each drive's CD-ROM device, which serves its image (cdrom.c).
   The table and the devices live while the driver is loaded; unloading frees
   them. */
#include "driver.h"

#include "../common/ControlSecurity.h"
#include "../common/FileDiskControl.h"

#define DRIVE_COUNT 26

static PDRIVER_OBJECT Driver;
static PDEVICE_OBJECT ControlDevice;
/* Guards Table and CdDevices together. Both are indexed by DriveIndex, and a device is only made
   for a drive that has an entry. */
static KMUTEX TableLock;
/* A slot owns its pool block; NULL means that the letter is free. */
static FILEDISK_ENTRY *Table[DRIVE_COUNT];
static PDEVICE_OBJECT CdDevices[DRIVE_COUNT];

DRIVER_INITIALIZE DriverEntry;
static DRIVER_UNLOAD FileDiskUnload;
static DRIVER_DISPATCH FileDiskCreateClose;
static DRIVER_DISPATCH FileDiskDeviceControl;
static DRIVER_DISPATCH FileDiskRead;

/* Documented and exported by ntoskrnl, declared in ntifs.h, which does not go
   with ntddk.h. */
NTKERNELAPI NTSTATUS NTAPI ObOpenObjectByPointer(PVOID object, ULONG attributes, PACCESS_STATE accessState,
                                                 ACCESS_MASK access, POBJECT_TYPE type, KPROCESSOR_MODE mode,
                                                 PHANDLE handle);
NTSYSAPI NTSTATUS NTAPI ZwSetSecurityObject(HANDLE handle, SECURITY_INFORMATION information,
                                            PSECURITY_DESCRIPTOR descriptor);

/* A security descriptor is read as a structure, so its bytes need ULONG alignment, which a plain
   array of unsigned char does not promise. */
static const union {
    unsigned char bytes[FILEDISK_CONTROL_SECURITY_SIZE];
    ULONG align;
} ControlSecurity = {FILEDISK_CONTROL_SECURITY_BYTES};

/* IoCreateDeviceSecure comes in a static library of the driver kit, so the
   device gets its DACL the way that library gives it: through a kernel handle
   of its own. It is done before DriverEntry returns, while the device still
   refuses every open, and before its link exists. */
static NTSTATUS SecureControlDevice(PDEVICE_OBJECT device)
{
    HANDLE handle;
    /* KernelMode skips the access check, and OBJ_KERNEL_HANDLE keeps the handle out of the current
       process's own table. WRITE_DAC is the right that setting a DACL asks for. */
    NTSTATUS status = ObOpenObjectByPointer(device, OBJ_KERNEL_HANDLE, NULL, WRITE_DAC, NULL, KernelMode, &handle);
    if (!NT_SUCCESS(status))
        return status;
    status = ZwSetSecurityObject(handle, DACL_SECURITY_INFORMATION, (PSECURITY_DESCRIPTOR)ControlSecurity.bytes);
    ZwClose(handle);
    return status;
}

/* Maps 'A' to 0 and 'Z' to 25. Lower case gives -1 as well, so callers have to send capitals. The
   letter comes straight from a request, so the result must be checked before it indexes a table. */
static int DriveIndex(wchar_t letter)
{
    if (letter >= L'A' && letter <= L'Z')
        return letter - L'A';
    return -1;
}

/* Looks no further than the field's FILEDISK_TEXT_CHARS characters. A text that fills the field
   without a zero is refused, because later string reads would run on past it. */
static BOOLEAN IsTerminated(const wchar_t *text)
{
    ULONG i;
    for (i = 0; i < FILEDISK_TEXT_CHARS; i++)
        if (text[i] == 0)
            return TRUE;
    return FALSE;
}

static void LockTable(void)
{
    /* The wait has no timeout and is not alertable, so it returns only with the mutex held and its
       status needs no check. A mutex leaves the IRQL as it was, so the holder may still block, as
       opening an image file requires; a spin lock would forbid that. */
    KeWaitForSingleObject(&TableLock, Executive, KernelMode, FALSE, NULL);
}

static void UnlockTable(void)
{
    KeReleaseMutex(&TableLock, FALSE);
}

static NTSTATUS AddEntry(const FILEDISK_ENTRY *request)
{
    FILEDISK_ENTRY *entry;
    NTSTATUS status = STATUS_SUCCESS;
    int index = DriveIndex(request->Letter);

    if (index < 0 || !IsTerminated(request->ImagePath) || !IsTerminated(request->Helper))
        return STATUS_INVALID_PARAMETER;
    /* Allocating and copying come before the lock, which keeps the locked part down to testing and
       filling one slot. */
    entry = ExAllocatePoolWithTag(NonPagedPool, sizeof *entry, FILEDISK_POOL_TAG);
    if (entry == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlCopyMemory(entry, request, sizeof *entry);

    LockTable();
    if (Table[index] != NULL) {
        status = STATUS_OBJECT_NAME_COLLISION;
    } else {
        Table[index] = entry;
        /* The table owns the block now. On a collision entry stays set, and the code after the
           unlock frees it. */
        entry = NULL;
    }
    UnlockTable();

    if (entry != NULL)
        ExFreePoolWithTag(entry, FILEDISK_POOL_TAG);
    return status;
}

static NTSTATUS QueryEntry(wchar_t letter, FILEDISK_ENTRY *answer)
{
    NTSTATUS status = STATUS_SUCCESS;
    int index = DriveIndex(letter);

    if (index < 0)
        return STATUS_INVALID_PARAMETER;
    /* The copy is made with the lock held, since RemoveEntry may free the entry as soon as the
       lock is released. */
    LockTable();
    if (Table[index] == NULL)
        status = STATUS_OBJECT_NAME_NOT_FOUND;
    else
        RtlCopyMemory(answer, Table[index], sizeof *answer);
    UnlockTable();
    return status;
}

static unsigned int UsedLetters(void)
{
    unsigned int mask = 0;
    int index;

    /* With C: and E: in the table the mask is 0x14 (bits 2 and 4). It is a snapshot: a letter may
       be added or removed before the caller reads it. */
    LockTable();
    for (index = 0; index < DRIVE_COUNT; ++index)
        if (Table[index] != NULL)
            mask |= 1u << index;
    UnlockTable();
    return mask;
}

/* The device is made under the table's lock, so that a drive never gets two. */
static NTSTATUS OpenImage(const FILEDISK_IMAGE *request)
{
    NTSTATUS status;
    int index = DriveIndex(request->Letter);

    if (index < 0 || !IsTerminated(request->NtPath))
        return STATUS_INVALID_PARAMETER;
    /* The entry is tested first because the device takes its DeviceNumber from it. CdCreate gets
       the slot itself as its output, so a failed call must leave NULL there, or the drive would
       count as having a device. */
    LockTable();
    if (Table[index] == NULL)
        status = STATUS_OBJECT_NAME_NOT_FOUND;
    else if (CdDevices[index] != NULL)
        status = STATUS_OBJECT_NAME_COLLISION;
    else
        status = CdCreate(Driver, request->Letter, Table[index]->DeviceNumber, request->NtPath, &CdDevices[index]);
    UnlockTable();
    return status;
}

static NTSTATUS RemoveEntry(wchar_t letter)
{
    FILEDISK_ENTRY *entry;
    PDEVICE_OBJECT device;
    int index = DriveIndex(letter);

    if (index < 0)
        return STATUS_INVALID_PARAMETER;
    /* The device goes under the lock, so that its name is free again before
       a new mount of the letter can make it. */
    LockTable();
    entry = Table[index];
    device = CdDevices[index];
    /* Both slots are emptied in one locked step, so no other request finds a device whose entry is
       gone. */
    Table[index] = NULL;
    CdDevices[index] = NULL;
    if (device != NULL)
        CdDelete(device);
    UnlockTable();

    if (entry == NULL)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    /* Freeing after the unlock is enough: the slot is already NULL, and QueryEntry uses an entry
       only while it holds the lock. */
    ExFreePoolWithTag(entry, FILEDISK_POOL_TAG);
    return STATUS_SUCCESS;
}

/* Answers create, cleanup and close for the control device and the CD-ROM devices alike. Nothing
   is tied to a handle, so an entry outlives the handle that added it and goes only by a remove
   request or at unload. */
static NTSTATUS NTAPI FileDiskCreateClose(PDEVICE_OBJECT device, PIRP irp)
{
    UNREFERENCED_PARAMETER(device);
    return Complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI FileDiskDeviceControl(PDEVICE_OBJECT device, PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    /* With buffered control codes, input and output share this one kernel buffer, which is as
       large as the longer of the two lengths. Each case therefore checks its lengths before it
       touches the buffer. */
    void *buffer = irp->AssociatedIrp.SystemBuffer;

    /* The dispatch routines are set per driver, not per device, so requests for the CD-ROM devices
       arrive here too. */
    if (device != ControlDevice)
        return CdDeviceControl(device, irp);
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_FILEDISK_ADD:
        /* The size must match exactly, so a caller built with another layout of the record is
           refused. */
        if (inLength != sizeof(FILEDISK_ENTRY))
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        return Complete(irp, AddEntry((const FILEDISK_ENTRY *)buffer), 0);

    case IOCTL_FILEDISK_QUERY: {
        /* The drive is read before the answer overwrites the shared buffer. */
        wchar_t letter;
        NTSTATUS status;
        if (inLength != sizeof(FILEDISK_DRIVE) || outLength < sizeof(FILEDISK_ENTRY))
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        letter = ((const FILEDISK_DRIVE *)buffer)->Letter;
        status = QueryEntry(letter, (FILEDISK_ENTRY *)buffer);
        /* The information field is the number of bytes copied back to the caller, so a failure
           reports 0. */
        return Complete(irp, status, NT_SUCCESS(status) ? sizeof(FILEDISK_ENTRY) : 0);
    }

    case IOCTL_FILEDISK_LETTERS:
        if (outLength < sizeof(FILEDISK_LETTERS))
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        ((FILEDISK_LETTERS *)buffer)->Mask = UsedLetters();
        return Complete(irp, STATUS_SUCCESS, sizeof(FILEDISK_LETTERS));

    case IOCTL_FILEDISK_REMOVE:
        if (inLength != sizeof(FILEDISK_DRIVE))
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        return Complete(irp, RemoveEntry(((const FILEDISK_DRIVE *)buffer)->Letter), 0);

    case IOCTL_FILEDISK_OPEN_IMAGE:
        if (inLength != sizeof(FILEDISK_IMAGE))
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        return Complete(irp, OpenImage((const FILEDISK_IMAGE *)buffer), 0);

    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

static NTSTATUS NTAPI FileDiskRead(PDEVICE_OBJECT device, PIRP irp)
{
    /* The control device has no data to read; a read of any other device is for a drive's image. */
    if (device == ControlDevice)
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    return CdRead(device, irp);
}

static VOID NTAPI FileDiskUnload(PDRIVER_OBJECT driver)
{
    UNICODE_STRING link;
    int i;
    UNREFERENCED_PARAMETER(driver);

    /* The link goes first, so that the control device can no longer be opened through it while the
       rest is taken down. */
    RtlInitUnicodeString(&link, FILEDISK_LINK_NAME);
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(ControlDevice);
    ControlDevice = NULL;
    for (i = 0; i < DRIVE_COUNT; i++) {
        /* Same order as in RemoveEntry: the device first, then the entry it was made from. */
        if (CdDevices[i] != NULL) {
            CdDelete(CdDevices[i]);
            CdDevices[i] = NULL;
        }
        if (Table[i] != NULL) {
            ExFreePoolWithTag(Table[i], FILEDISK_POOL_TAG);
            Table[i] = NULL;
        }
    }
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    UNICODE_STRING deviceName, link;
    NTSTATUS status;
    UNREFERENCED_PARAMETER(registryPath);

    /* The driver pointer and the lock are set before any device exists, because OpenImage and the
       table functions rely on them. */
    Driver = driver;
    KeInitializeMutex(&TableLock, 0);
    RtlInitUnicodeString(&deviceName, FILEDISK_DEVICE_NAME);
    /* FILE_DEVICE_SECURE_OPEN applies the device's DACL also to opens that add a path after the
       device name. */
    status =
        IoCreateDevice(driver, 0, &deviceName, FILEDISK_DEVICE_TYPE, FILE_DEVICE_SECURE_OPEN, FALSE, &ControlDevice);
    if (!NT_SUCCESS(status))
        return status;
    /* No device that every user could open: none at all. */
    status = SecureControlDevice(ControlDevice);
    if (!NT_SUCCESS(status)) {
        /* Unload is not called for a driver whose DriverEntry fails, so each failure from here on
           deletes the device itself. */
        IoDeleteDevice(ControlDevice);
        ControlDevice = NULL;
        return status;
    }

    RtlInitUnicodeString(&link, FILEDISK_LINK_NAME);
    status = IoCreateSymbolicLink(&link, &deviceName);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(ControlDevice);
        ControlDevice = NULL;
        return status;
    }

    /* These routines also serve the CD-ROM devices made later with this driver object; they tell
       the devices apart by comparing with ControlDevice. */
    driver->MajorFunction[IRP_MJ_CREATE] = FileDiskCreateClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = FileDiskCreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = FileDiskCreateClose;
    driver->MajorFunction[IRP_MJ_READ] = FileDiskRead;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = FileDiskDeviceControl;
    driver->DriverUnload = FileDiskUnload;
    return STATUS_SUCCESS;
}
