// The block-device interface the FAT driver drives a volume through.
//
// A volume (FATFS) carries its block device as a constant table of operations plus an opaque
// handle; the driver passes the handle back on every call, so any number of devices of any
// kind can be mounted at once and nothing here is a global. Sectors are 512 bytes and are
// addressed from the start of the device (the driver adds the partition offset itself).
//
// Device initialisation and status travel through disk_ioctl (IOCTL_INIT, IOCTL_STATUS), which
// store a DSTATUS into *buff; the block-device layer therefore provides exactly three calls.
#pragma once

#include <cstdint>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef unsigned int UINT;
typedef uint16_t WCHAR;
typedef DWORD LBA_t;

// Device status bits (DSTATUS).
typedef BYTE DSTATUS;
#define STA_NOINIT 0x01  // the device is not initialised (or has been replaced)
#define STA_NODISK 0x02  // no medium
#define STA_PROTECT 0x04 // the medium refuses writes

// Results of the block-device operations.
enum DRESULT {
    RES_OK = 0, // success
    RES_ERROR,  // read or write error
    RES_WRPRT,  // write-protected
    RES_NOTRDY, // not ready
    RES_PARERR, // invalid parameter (for example a null handle or an unknown request)
};

// disk_ioctl requests.
#define CTRL_SYNC 0        // finish pending writes; buff unused
#define GET_SECTOR_COUNT 1 // *(LBA_t *)buff = sectors on the device
#define GET_SECTOR_SIZE 2  // *(WORD *)buff = bytes per sector (must be 512)
#define GET_BLOCK_SIZE 3   // *(DWORD *)buff = erase block size in sectors (1 if unknown)
#define CTRL_TRIM 4        // buff = LBA_t[2] {first, last}: sectors no longer in use
#define IOCTL_INIT 5       // initialise; *(DSTATUS *)buff = resulting status
#define IOCTL_STATUS 6     // *(DSTATUS *)buff = current status

// The operations of one kind of block device. `drv` is the handle stored in the volume.
struct FF_DISK_OPS {
    DRESULT (*disk_read)(void *drv, BYTE *buff, LBA_t sector, UINT count);
    DRESULT (*disk_write)(void *drv, const BYTE *buff, LBA_t sector, UINT count);
    DRESULT (*disk_ioctl)(void *drv, BYTE cmd, void *buff);
};
