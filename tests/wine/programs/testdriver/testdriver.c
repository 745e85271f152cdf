/* The smallest kernel driver a service can start and stop: it loads, sets an
   unload routine and does nothing else. */
#include <ddk/wdm.h>

static void NTAPI DriverUnload(PDRIVER_OBJECT driver) { (void)driver; }

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    (void)registryPath;
    driver->DriverUnload = DriverUnload;
    return STATUS_SUCCESS;
}
