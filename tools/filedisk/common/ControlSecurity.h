/* Who may open the control device: the system and the administrators, with
   all access ("D:P(A;;GA;;;SY)(A;;GA;;;BA)", SDDL_DEVOBJ_SYS_ALL_ADM_ALL).
   Without it any user could unmount another session's drives. Shared by the
   driver (C), which applies it as the device is made, and the tests. */
#ifndef FILEDISK_CONTROL_SECURITY_H
#define FILEDISK_CONTROL_SECURITY_H

#define FILEDISK_CONTROL_SDDL L"D:P(A;;GA;;;SY)(A;;GA;;;BA)"

/* The same as a self-relative security descriptor: the header, then the
   protected DACL with its two access-allowed entries of GENERIC_ALL. An array
   of it must be aligned on 4 bytes. */
#define FILEDISK_CONTROL_SECURITY_SIZE 72
/* clang-format off */
#define FILEDISK_CONTROL_SECURITY_BYTES                                                                 \
    {                                                                                                   \
        /* revision 1; SE_SELF_RELATIVE | SE_DACL_PROTECTED | SE_DACL_PRESENT; no owner, group or SACL; \
           the DACL at 20 */                                                                            \
        0x01, 0x00, 0x04, 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0,                        \
        /* ACL revision 2, 52 bytes, 2 entries */                                                       \
        0x02, 0x00, 52, 0, 2, 0, 0, 0,                                                                  \
        /* allow, 20 bytes, GENERIC_ALL, S-1-5-18 (LocalSystem) */                                      \
        0x00, 0x00, 20, 0, 0x00, 0x00, 0x00, 0x10, 1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0,                 \
        /* allow, 24 bytes, GENERIC_ALL, S-1-5-32-544 (Administrators) */                               \
        0x00, 0x00, 24, 0, 0x00, 0x00, 0x00, 0x10, 1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0 \
    }
/* clang-format on */

#endif
