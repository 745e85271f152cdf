/* What the parts of filedisk.sys share. */
#ifndef FILEDISK_DRIVER_H
#define FILEDISK_DRIVER_H

#include <ddk/ntddk.h>

#define FILEDISK_POOL_TAG 0x6B446C46u /* "FlDk" */

static inline NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

/* The CD-ROM device of one drive, serving the sectors of its image (cdrom.c). */
NTSTATUS CdCreate(PDRIVER_OBJECT driver, wchar_t letter, USHORT deviceNumber, const wchar_t *ntImagePath,
                  PDEVICE_OBJECT *device);
/* Closes the image and deletes the device; a handle still open on it gets
   "no media" from then on. */
void CdDelete(PDEVICE_OBJECT device);
NTSTATUS CdRead(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS CdDeviceControl(PDEVICE_OBJECT device, PIRP irp);

#endif
